/*
 * Converts paths and arguments between UTF-16 and bytes with its own encoder and decoder, which
 * carry a lone surrogate through both ways. commandLineBytes() hands the process's line to
 * splitCommandLine(), whose pieces go through argumentBytes() to pathBytes(). widePath() is the
 * way back, used when a path is opened.
 */
#include "NativePath.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>

namespace korvane {

namespace {

bool isHigh(wchar_t c)
{
    return c >= 0xd800 && c <= 0xdbff;
}

bool isLow(wchar_t c)
{
    return c >= 0xdc00 && c <= 0xdfff;
}

// Takes surrogates like any other value below 0x10000: 0xd800 becomes ED A0 80.
void appendUtf8(std::string& bytes, char32_t c)
{
    const auto put = [&](unsigned value) { bytes += static_cast<char>(value); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xc0 | (c >> 6));
        put(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        put(0xe0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3f));
        put(0x80 | (c & 0x3f));
    } else {
        put(0xf0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3f));
        put(0x80 | ((c >> 6) & 0x3f));
        put(0x80 | (c & 0x3f));
    }
}

void appendUtf16(std::wstring& wide, char32_t c)
{
    if (c < 0x10000) {
        wide += static_cast<wchar_t>(c);
    } else {
        // Leaves 20 bits, ten for each unit: U+1F600 becomes 0xf600, which gives D83D and DE00.
        c -= 0x10000;
        wide += static_cast<wchar_t>(0xd800 + (c >> 10));
        wide += static_cast<wchar_t>(0xdc00 + (c & 0x3ff));
    }
}

}  // namespace

std::string pathBytes(std::wstring_view wide)
{
    std::string bytes;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const wchar_t c = wide[i];
        if (isHigh(c) && i + 1 < wide.size() && isLow(wide[i + 1])) {
            appendUtf8(bytes, 0x10000 + ((char32_t(c) - 0xd800) << 10) + (char32_t(wide[i + 1]) - 0xdc00));
            // The low half is already in the code point; without this step it would be encoded
            // again as a lone one.
            ++i;
        } else {
            appendUtf8(bytes, char32_t(c));  // a lone surrogate as its own three bytes
        }
    }
    return bytes;
}

std::wstring widePath(std::string_view bytes)
{
    std::wstring wide;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Checks the bounds first, so a sequence cut off at the end of the bytes reads nothing past
    // it.
    const auto continues = [&](std::size_t k) { return k < bytes.size() && (byte(k) & 0xc0) == 0x80; };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t c = 0, least = 0;
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2, c = lead & 0x1f, least = 0x80;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3, c = lead & 0x0f, least = 0x800;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4, c = lead & 0x07, least = 0x10000;
        }
        // A lead that fits no branch (0x80 to 0xc1, or above 0xf4) has left length at 0 and is
        // malformed.
        bool whole = length > 0;
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = continues(i + k);
            if (whole)
                c = (c << 6) | (byte(i + k) & 0x3f);
        }
        // A value below least was written in more bytes than it needs: E0 80 80 decodes to 0,
        // under 0x800. F4 90 80 80 decodes to 0x110000, past the last code point.
        if (!whole || c < least || c > 0x10ffff) {
            wide += wchar_t(0xfffd);
            // Steps over one byte only, so that what follows is still read: E2 41 gives U+FFFD and
            // then "A".
            ++i;
            continue;
        }
        appendUtf16(wide, c);  // an encoded surrogate comes back as that one unit
        i += length;
    }
    return wide;
}

std::vector<std::string> argumentBytes(int argc, wchar_t* argv[])
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(pathBytes(argv[i]));
    return arguments;
}

std::vector<std::string> splitCommandLine(const std::wstring& line)
{
    int count = 0;
    // The pointers and their strings are one block, freed by LocalFree on return, after
    // argumentBytes() has copied them.
    std::unique_ptr<wchar_t*, decltype(&LocalFree)> argv(CommandLineToArgvW(line.c_str(), &count), &LocalFree);
    if (!argv)
        return {};
    return argumentBytes(count, argv.get());
}

std::vector<std::string> commandLineBytes()
{
    return splitCommandLine(GetCommandLineW());
}

}  // namespace korvane
