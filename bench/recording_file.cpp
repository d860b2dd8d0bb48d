/*
 * Simulates a motor's step responses report by report and writes them as CSV through the
 * recorder's own header and row functions, so the rows keep its format.
 */
#include "recording_file.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "CsvRecorder.h"
#include "SpeedTrace.h"
#include "workloads.h"

namespace korvane::bench {

long writeRecording(const std::string& path, int seconds)
{
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        return -1;
    std::fputs(csvHeader, out);
    constexpr double tau = 0.3;
    const long reports = static_cast<long>(seconds) * lineRate;
    long rows = 0;
    double level = 100, from = 100, setAt = 0;
    std::optional<int> setPoint;
    unsigned noise = 12345;
    for (long k = 0; k < reports; ++k) {
        // Computed from k each time, so rounding does not add up over a long file.
        std::int64_t atNs = k * 1'000'000'000LL / lineRate;
        double t = static_cast<double>(atNs) / 1e9;
        if (k % (10L * lineRate) == lineRate / 2) {  // half a second into every ten
            setPoint = setPoint == 400 ? 100 : 400;
            // Starting from the present level keeps the curve continuous: at the Set itself exp(0)
            // is 1, so level equals from.
            from = level;
            setAt = t;
            std::fputs(csvRow({atNs, static_cast<std::int16_t>(*setPoint), TraceEvent::Set}, 0, setPoint).c_str(), out);
            ++rows;
        }
        if (setPoint)
            level = *setPoint + (from - *setPoint) * std::exp(-(t - setAt) / tau);
        // The fixed seed makes each run's noise the same; the remainder 0..2 less 1 gives -1..1.
        noise = noise * 1103515245u + 12345u;
        int speed = static_cast<int>(std::lround(level)) + static_cast<int>((noise >> 16) % 3) - 1;
        std::fputs(csvRow({atNs, static_cast<std::int16_t>(speed), TraceEvent::Report}, 0, setPoint).c_str(), out);
        ++rows;
    }
    return std::fclose(out) == 0 ? rows : -1;
}

}  // namespace korvane::bench
