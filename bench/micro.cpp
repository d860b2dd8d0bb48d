// Micro benchmarks of the two message functions the panel runs per report and per Set.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "Messages.h"

namespace {

void decodeSpeedReportBench(benchmark::State& state)
{
    // Reports of every speed, so the branch on the flag byte is not always the same.
    std::array<std::string, 512> reports;
    for (int v = 0; v < 512; ++v)
        reports[static_cast<std::size_t>(v)] = korvane::encodeSpeedReport(v);
    std::size_t i = 0;
    for (auto _ : state) {
        int speed = korvane::decodeSpeedReport(reports[i++ & 511]);
        benchmark::DoNotOptimize(speed);
    }
}

void textToIntBench(benchmark::State& state)
{
    // What a user types into the set point, bad characters and hexadecimal included.
    static constexpr std::array<std::string_view, 8> texts = {"300", "0", "511", " 42", "-7", "$1FF", "0x100", "12ab"};
    std::size_t i = 0;
    for (auto _ : state) {
        auto value = korvane::textToInt(texts[i++ & 7]);
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

BENCHMARK(decodeSpeedReportBench)->Name("decodeSpeedReport");
BENCHMARK(textToIntBench)->Name("textToInt");

BENCHMARK_MAIN();
