// The speed-report decoder on any bytes, read the way the handler reads them: up to two
// at a time, with the first input byte choosing where the reads are cut short.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Messages.h"

namespace {

void check(bool holds, const char* what, std::string_view report)
{
    if (holds)
        return;
    std::fprintf(stderr, "%s for the report", what);
    for (unsigned char c : report)
        std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned cuts = data[0];  // bit i set: read i takes a single byte
    const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t at = 0;
    for (unsigned read = 0; at < line.size(); ++read) {
        const std::size_t take = ((cuts >> (read % 8)) & 1u) ? 1 : 2;
        const std::string_view report = line.substr(at, take);
        at += report.size();

        const int speed = korvane::decodeSpeedReport(report);
        const int low = static_cast<unsigned char>(report[0]);
        const bool high = report.size() == 2 && static_cast<unsigned char>(report[1]) == 1;
        check(speed == low + (high ? 256 : 0), "decoded speed differs", report);
        check(speed >= 0 && speed <= 511, "speed out of range", report);

        // The board's encoder gives back the same speed, and the same bytes for a clean report.
        const std::string encoded = korvane::encodeSpeedReport(speed);
        check(korvane::decodeSpeedReport(encoded) == speed, "encoder and decoder disagree", report);
        if (report.size() == 2 && static_cast<unsigned char>(report[1]) <= 1)
            check(encoded == report, "a clean report does not encode back to itself", report);
    }
    return 0;
}
