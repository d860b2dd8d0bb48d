/*
 * Turns speeds and set points into byte pairs and back, and reads integers from text. Both
 * decoders go through nineBitValue, so they agree on what a flag byte means. No state is kept, and
 * out-of-range input is cut down rather than reported.
 */
#include "Messages.h"

namespace korvane {

int nineBitValue(unsigned char low, unsigned char flag)
{
    return low + (flag == 1 ? 256 : 0);
}

int decodeSpeedReport(std::string_view bytes)
{
    // Missing bytes count as 0, so empty input gives 0. The cast stops bytes above 127 turning
    // negative where char is signed.
    unsigned char low = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
    unsigned char flag = bytes.size() > 1 ? static_cast<unsigned char>(bytes[1]) : 0;
    return nineBitValue(low, flag);
}

std::string encodeSpeedReport(int speed)
{
    return {static_cast<char>(speed & 0xFF), static_cast<char>(speed >= 256 ? 1 : 0)};
}

SetPointMessage encodeSetPoint(std::int32_t value)
{
    // A negative value keeps just its low byte and gets flag 0: -1 goes out as 255.
    auto low = static_cast<unsigned char>(static_cast<std::uint32_t>(value) & 0xFFu);
    unsigned char flag = value > 255 ? 1 : 0;
    return {{'J', low}, {'K', flag}};
}

int setPointCarried(const SetPointMessage& message)
{
    return nineBitValue(message.first[1], message.second[1]);
}

namespace {

int digitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::int32_t textToInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    bool sign = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        sign = true;
        ++i;
    }
    bool hex = false;
    // After a sign no hex prefix is looked for: "-0x10" stops at the x and gives 0.
    if (!sign && i < text.size()) {
        if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
            hex = true;
            ++i;
        } else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            hex = true;
            i += 2;
        }
    }
    // Accumulate in 32 unsigned bits: the last digit that the limit lets through may carry
    // the value past the signed range, and it wraps there as two's complement.
    const std::uint32_t limit = hex ? 0x0FFFFFFFu : 214748364u;
    const std::uint32_t base = hex ? 16u : 10u;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        int digit = digitValue(text[i], hex);
        // The limit is tested before the digit goes in: 2147483649 passes and wraps to
        // -2147483647, while 2147483650 stops at 214748365.
        if (digit < 0 || value > limit)
            return static_cast<std::int32_t>(value);  // stopped early: no sign
        value = value * base + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

}  // namespace korvane
