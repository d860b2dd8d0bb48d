/*
 * Turns the text of a set-point programme into time-ordered steps, or into one error message and
 * no steps. readProgramme loads the file in chunks up to a size limit and hands the text to
 * parseProgramme, which walks it line by line, cuts comments and blanks, and checks first the
 * time, then the set point. The first bad line ends the parse. A set point has to pass
 * convertsWhole before its value from textToInt becomes a step, so text that is only partly a
 * number is refused.
 */
#include "Programme.h"

#include <charconv>
#include <cmath>

#include "File.h"
#include "Messages.h"
#include "OsError.h"

namespace korvane {

namespace {

std::string_view trimmed(std::string_view text)
{
    // The CR counts as a blank so that lines ending in CRLF read like those ending in LF.
    const char* blanks = " \t\r";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A number of seconds as a person writes it: digits with an optional fraction, a dot
// whatever the locale.
bool secondsOf(std::string_view text, double& seconds)
{
    // from_chars would also take "-4", "inf" and "nan", so the characters are checked first.
    // "1.2.3" gets past this check but stops from_chars at the second dot, and the test on `end`
    // refuses it.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(seconds);
}

bool digitOf(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return true;
    return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Whether Set's conversion takes `text` to its end: a sign or a hexadecimal mark, then
// digits of its base and nothing else.
bool convertsWhole(std::string_view text)
{
    // A sign and a hexadecimal mark exclude each other: "-12" and "$1F" pass, while "-0x10" fails
    // at the x. "-12" is refused later, by the range check in parseProgramme.
    std::size_t i = 0;
    bool hex = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        ++i;
    } else if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        i = 2;
    }
    // A mark alone, such as "-" or "0x", has no digits, and neither has an empty text.
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!digitOf(text[i], hex))
            return false;
    return true;
}

// Built up piece by piece: MinGW-w64's g++ 12 takes "\"" + text + "\"" for an overlapping copy
// (-Wrestrict).
std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

}  // namespace

ProgrammeRead parseProgramme(std::string_view text)
{
    ProgrammeRead read;
    int number = 0;
    std::string beforeTime;  // as written
    auto fail = [&](const std::string& why) {
        // The steps read so far go too, so a caller cannot run the part before the bad line.
        read.programme.steps.clear();
        read.error = "line " + std::to_string(number) + ": " + why;
        return read;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        // Blank and comment lines count as well, so the number matches what an editor shows.
        ++number;
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trimmed(line);
        if (line.empty())
            continue;
        std::size_t comma = line.find(',');
        if (comma == std::string_view::npos || line.find(',', comma + 1) != std::string_view::npos)
            return fail(quoted(line) + " is not two numbers: a time in seconds and a set point, with a comma between");
        std::string_view time = trimmed(line.substr(0, comma));
        std::string_view setPoint = trimmed(line.substr(comma + 1));
        double seconds = 0;
        if (!secondsOf(time, seconds))
            return fail("the time " + quoted(time) + " is not a number of seconds such as 4 or 2.5");
        // Equal times are allowed and keep the file's order.
        if (!read.programme.steps.empty() && seconds < read.programme.steps.back().at)
            return fail("the time goes back: " + std::string(time) + " s after " + beforeTime + " s on line " +
                        std::to_string(read.programme.steps.back().line));
        if (!convertsWhole(setPoint))
            return fail("the set point " + quoted(setPoint) + " is not a whole number as Set reads one (Set would send " +
                        std::to_string(textToInt(setPoint)) + ")");
        const int value = textToInt(setPoint);
        if (value < 0 || value > maxCarriedSpeed)
            return fail("the set point " + quoted(setPoint) + " is not one the board carries: 0 to " +
                        std::to_string(maxCarriedSpeed) + " RPM");
        read.programme.steps.push_back({seconds, std::string(setPoint), value, number});
        beforeTime = time;
    }
    if (read.programme.steps.empty())
        read.error = "it has no steps: each line is a time in seconds and a set point, such as \"4, 100\"";
    return read;
}

ProgrammeRead readProgramme(const std::string& path)
{
    ProgrammeRead read;
    int err = 0;
    File file = File::openToRead(path, File::Open::Plain, err);
    if (!file) {
        read.error = "cannot open it: " + osErrorText(err);
        return read;
    }
    std::string text;
    char buffer[8192];
    std::ptrdiff_t got;
    while ((got = file.read(buffer, sizeof buffer, err)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each chunk, so `text` never passes the limit by more than one buffer of
        // 8192 bytes; a file of exactly the limit is still read.
        if (text.size() > longestProgramme) {
            read.error = "it is longer than a programme can be (" + std::to_string(longestProgramme) + " bytes)";
            return read;
        }
    }
    if (got < 0) {
        read.error = "cannot read it: " + osErrorText(err);
        return read;
    }
    return parseProgramme(text);
}

}  // namespace korvane
