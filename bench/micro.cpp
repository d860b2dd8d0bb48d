// Micro benchmarks of the two message functions the panel runs per report and per Set,
// and of what a report costs the link while a recording runs.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "CsvRecorder.h"
#include "Messages.h"
#include "SpeedTrace.h"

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

// The monitoring thread's side of a recording to /dev/null, as fast as it can call: the
// queue refuses what the writer has no room for, and no call waits on the writer.
void recordReportBench(benchmark::State& state)
{
    korvane::SpeedTrace trace;
    auto recorder = korvane::CsvRecorder::start(trace, "/dev/null", nullptr);
    int speed = 0;
    for (auto _ : state)
        trace.report(speed++ & 511);
    std::uint64_t dropped = recorder->dropped();
    recorder->stop();
    state.counters["written_share"] = 1.0 - static_cast<double>(dropped) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(recordReportBench)->Name("recordReport");
BENCHMARK(decodeSpeedReportBench)->Name("decodeSpeedReport");
BENCHMARK(textToIntBench)->Name("textToInt");

BENCHMARK_MAIN();
