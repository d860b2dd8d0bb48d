#include "PathBytes.h"

namespace korvane {

namespace {

constexpr char16_t escapeBase = 0xdc00;  // + a byte of 0x80..0xff

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there starts none.
std::size_t sequenceLength(const std::string& s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;  // no overlong forms
        if (lead == 0xed)
            high = 0x9f;  // no encoded surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > s.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf)
            return 0;
    }
    return length;
}

bool isEscape(char16_t c)
{
    return c >= escapeBase + 0x80 && c <= escapeBase + 0xff;
}

}  // namespace

QString pathText(const std::string& bytes)
{
    QString text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (std::size_t length = sequenceLength(bytes, i)) {
            text += QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(length));
            i += length;
        } else {
            text += QChar(char16_t(escapeBase + static_cast<unsigned char>(bytes[i])));
            ++i;
        }
    }
    return text;
}

std::string pathBytes(const QString& text)
{
    std::string bytes;
    qsizetype start = 0;  // of the run of ordinary text not yet written
    const auto flush = [&](qsizetype end) { bytes += text.mid(start, end - start).toStdString(); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A low surrogate after a high one is half of a character, not an escape.
        if (isEscape(c) && !(i > 0 && text[i - 1].isHighSurrogate())) {
            flush(i);
            bytes += static_cast<char>(c - escapeBase);
            start = i + 1;
        }
    }
    flush(text.size());
    return bytes;
}

}  // namespace korvane
