// Micro benchmarks of the two message functions the panel runs per report and per Set,
// of what a report costs the link while a recording runs, and of the model fitted to a
// step when its window ends.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>
#include <string>
#include <string_view>

#include "CsvRecorder.h"
#include "Messages.h"
#include "SpeedTrace.h"
#include "StepModel.h"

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

// A whole 10 s window at the line's 480 reports a second, whole RPM of a step from 100 to
// 400 with tau 0.3 s and theta 50 ms: what the UI thread spends once per step.
void fitStepModelBench(benchmark::State& state)
{
    std::vector<korvane::ModelSample> samples{{0, 100, 1}};
    for (int k = 1; k <= 4800; ++k) {
        double t = k / 480.0;
        double level = t <= 0.05 ? 100 : 400 - 300 * std::exp(-(t - 0.05) / 0.3);
        samples.push_back({t, std::round(level), 1});
    }
    for (auto _ : state) {
        auto fit = korvane::fitFirstOrderDeadTime(samples, 0.001, 10);
        benchmark::DoNotOptimize(fit);
    }
}

}  // namespace

BENCHMARK(fitStepModelBench)->Name("fitStepModel")->Unit(benchmark::kMillisecond);
BENCHMARK(recordReportBench)->Name("recordReport");
BENCHMARK(decodeSpeedReportBench)->Name("decodeSpeedReport");
BENCHMARK(textToIntBench)->Name("textToInt");

BENCHMARK_MAIN();
