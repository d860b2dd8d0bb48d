// textToInt against a slow reference written straight from the conversion rules, and
// the set-point message built from its value.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Messages.h"

namespace {

bool isHexLetter(char c, char lowest, char highest) { return c >= lowest && c <= highest; }

// The value of `c` as a digit of `base`, or -1. Only ASCII digits and letters count.
int digitOf(char c, int base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && isHexLetter(c, 'a', 'f'))
        return c - 'a' + 10;
    if (base == 16 && isHexLetter(c, 'A', 'F'))
        return c - 'A' + 10;
    return -1;
}

std::int32_t reference(const std::string& text)
{
    std::size_t at = 0;
    // 1. Leading blanks, the space character only.
    while (at < text.size() && text[at] == ' ')
        ++at;
    // 2. An optional sign.
    char sign = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        sign = text[at++];
    // 3. Without a sign: "$", "x", "X", "0x" or "0X" selects hexadecimal.
    int base = 10;
    if (sign == 0) {
        if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
            base = 16;
            at += 2;
        } else if (at < text.size() && (text[at] == '$' || text[at] == 'x' || text[at] == 'X')) {
            base = 16;
            at += 1;
        }
    }
    // 4. and 7. Digits until the end, a character that is no digit, or the limit.
    const long long limit = base == 10 ? 214748364LL : 0x0FFFFFFFLL;
    long long value = 0;  // never above 0xFFFFFFFF: the limit is checked before each digit
    bool stoppedEarly = false;
    for (; at < text.size(); ++at) {
        int digit = digitOf(text[at], base);
        if (digit < 0 || value > limit) {
            stoppedEarly = true;
            break;
        }
        value = value * base + digit;
    }
    // The last digit may carry the value past the signed range: it wraps in 32 bits.
    auto bits = static_cast<std::uint32_t>(value);
    // 5. To its end: the value, negated after "-". 6. Stopped early: no sign.
    if (!stoppedEarly && sign == '-')
        bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

void check(bool holds, const char* what, const std::string& text)
{
    if (holds)
        return;
    std::fprintf(stderr, "%s for text of %zu bytes:", what, text.size());
    for (unsigned char c : text)
        std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::int32_t value = korvane::textToInt(text);
    check(value == reference(text), "textToInt differs from the rules", text);

    const auto message = korvane::encodeSetPoint(value);
    check(message.first[0] == 'J' && message.second[0] == 'K', "set-point tags", text);
    check(message.first[1] == (static_cast<std::uint32_t>(value) & 0xFFu), "set-point low byte", text);
    check(message.second[1] == (value > 255 ? 1 : 0), "set-point flag", text);
    return 0;
}
