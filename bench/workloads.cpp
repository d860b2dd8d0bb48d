#include "workloads.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "latency_run.h"
#include "proc_stats.h"
#include "Messages.h"
#include "Programme.h"
#include "PseudoTerminal.h"
#include "reader_under_test.h"

namespace korvane::bench {

namespace {

using Clock = std::chrono::steady_clock;

// From the write to the text in the display, with the floor beside it.
int latency(PseudoTerminal& far, ReaderUnderTest& reader, const std::string& p)
{
    LatencyRun run(far);
    std::vector<double> samples;
    samples.reserve(latencyReports + latencyWarmup);
    QObject::connect(&reader.display(), &QLineEdit::textChanged, &reader.display(), [&](const QString& text) {
        std::int64_t now = nowNs();
        bool ok = false;
        int value = text.toInt(&ok);
        if (auto us = ok ? run.took(value, now) : std::nullopt)
            samples.push_back(*us);
    });
    reader.open();
    runEventsFor(200ms);
    run.sendAll();
    runEventsFor(settle);
    run.emitFloor(p, emitLatency(p, std::move(samples)));
    return 0;
}

int idle(ReaderUnderTest& reader, const std::string& p)
{
    reader.open();
    int tid = reader.readerThread();  // asking may wake it: before the count starts
    runEventsFor(500ms);
    long thread0 = taskSwitches(tid);
    long ui0 = taskSwitches(currentTid());
    long process0 = processSwitches();
    double cpu0 = processCpuSeconds();
    auto wall0 = Clock::now();
    runEventsFor(std::chrono::duration_cast<std::chrono::milliseconds>(idleTime));
    // The rates divide by the time that really passed, as the event loop may run somewhat longer
    // than idleTime.
    double seconds = std::chrono::duration<double>(Clock::now() - wall0).count();
    long thread1 = taskSwitches(tid);
    long ui1 = taskSwitches(currentTid());
    long process1 = processSwitches();
    double cpu1 = processCpuSeconds();
    // A tid of 0 means open() found no new thread, and a negative count at either end means its
    // switches could not be read; a rate made from either would be meaningless.
    if (tid == 0 || thread0 < 0 || thread1 < 0) {
        std::fprintf(stderr, "%sidle: the reading thread was not found\n", p.c_str());
        return 1;
    }
    emitFigure(p + "idle_monitor_wakeups_per_s", static_cast<double>(thread1 - thread0) / seconds);
    emitFigure(p + "idle_process_wakeups_per_s", static_cast<double>(process1 - process0) / seconds);
    emitFigure(p + "idle_ui_wakeups_per_s", static_cast<double>(ui1 - ui0) / seconds);
    // Every thread's wake-ups but the one that ends the wait itself: the UI thread blocks
    // once for the whole wait, which the kernel counts as a switch.
    emitFigure(p + "idle_wakeups_per_s", static_cast<double>(std::max(0L, process1 - process0 - 1)) / seconds);
    emitFigure(p + "idle_cpu_s", cpu1 - cpu0);
    emitFigure(p + "idle_threads", static_cast<double>(taskIds().size()));
    return 0;
}

// What steps the set point while the line-rate workload runs.
enum class Steps {
    None,
    SetButton,  // Set pressed every two seconds
    Programme,  // a programme stepping every two seconds, as "Run programme..." runs one
};

// A programme of `count` steps `spacing` s apart from `first` s, the set point going
// between 100 and 400 RPM.
Programme alternatingProgramme(int count, double first, double spacing)
{
    Programme programme;
    for (int i = 0; i < count; ++i) {
        const int value = i % 2 == 0 ? 400 : 100;
        programme.steps.push_back({first + spacing * i, std::to_string(value), value, i + 1});
    }
    return programme;
}

// Writes a report at the line's rate until `stop`, from its own thread.
class LineRateWriter {
public:
    LineRateWriter(PseudoTerminal& far, std::function<bool(int written)> stop, std::function<void()> done)
        : thread_([&far, stop = std::move(stop), done = std::move(done), this] {
              const double own0 = threadCpuSeconds();
              const auto start = Clock::now();
              for (int i = 0; !stop(i); ++i) {
                  far.writeAll(encodeSpeedReport(i % 512));
                  std::this_thread::sleep_until(start + std::chrono::nanoseconds(1'000'000'000LL * (i + 1) / lineRate));
              }
              cpu_ = threadCpuSeconds() - own0;
              done();
          })
    {
    }
    ~LineRateWriter()
    {
        if (thread_.joinable())
            thread_.join();
    }
    LineRateWriter(const LineRateWriter&) = delete;
    LineRateWriter& operator=(const LineRateWriter&) = delete;

    std::thread& thread() { return thread_; }
    double cpuSeconds() const { return cpu_; }  // once joined

private:
    double cpu_ = 0;
    std::thread thread_;
};

int rate(PseudoTerminal& far, ReaderUnderTest& reader, const std::string& p, Steps steps)
{
    reader.open();
    runEventsFor(300ms);
    // With the chart open, Set is pressed every two seconds, so that its step figures work
    // on every report as they would in a lab: at 2, 4, 6 and 8 s, each step within the time
    // measured (a fifth at 10 s would come as the writer ends, or after).
    const int stepCount = static_cast<int>(std::chrono::seconds(lineRateTime).count() / 2) - 1;
    QTimer setter;
    setter.setTimerType(Qt::PreciseTimer);
    int setPoint = 100;
    int presses = 0;
    QObject::connect(&setter, &QTimer::timeout, [&] {
        setPoint = setPoint == 100 ? 400 : 100;
        reader.sendSetPoint(setPoint);
        if (++presses == stepCount)
            setter.stop();
    });
    const int reports = lineRate * static_cast<int>(std::chrono::seconds(lineRateTime).count());
    UiWait wait;
    double cpu0 = processCpuSeconds();
    auto wall0 = Clock::now();
    if (steps == Steps::SetButton)
        setter.start(2000);
    // The programme's steps at the times of Set's presses; its timer, marks and status are
    // the window's own.
    Programme programme = alternatingProgramme(stepCount, 2, 2);
    const std::size_t programmeLength = programme.steps.size();
    if (steps == Steps::Programme && !reader.runProgramme(std::move(programme))) {
        std::fprintf(stderr, "%srate: the programme did not start\n", p.c_str());
        return 1;
    }
    LineRateWriter writer(far, [&](int i) { return i >= reports; }, [&] { wait.finish(); });
    wait.runUntilFinished(writer.thread());
    setter.stop();
    runEventsFor(settle);
    double cpu = processCpuSeconds() - cpu0 - writer.cpuSeconds();  // the far side is not the reader's cost
    double seconds = std::chrono::duration<double>(Clock::now() - wall0).count();
    emitFigure(p + "cpu_s_per_1000_reports", cpu / (reports / 1000.0));
    emitFigure(p + "rate_reader_cpu_s", cpu);
    emitFigure(p + "rate_writer_cpu_s", writer.cpuSeconds());
    emitFigure(p + "rate_seconds", seconds);
    if (steps != Steps::None)  // within the time measured: four, unless the machine held one back
        emitFigure(p + "rate_steps", steps == Steps::SetButton ? presses : static_cast<double>(reader.programmeStepsSent()));
    if (steps == Steps::Programme)  // under load its last step may come after the time measured
        runEventsUntil([&] { return !reader.programmeRunning(); }, 5000ms);
    if (steps == Steps::Programme && (reader.programmeRunning() || reader.programmeStepsSent() != programmeLength)) {
        std::fprintf(stderr, "%srate: the programme sent %zu of its %zu steps within the workload\n", p.c_str(),
                     reader.programmeStepsSent(), programmeLength);
        return 1;
    }
    return 0;
}

// A programme run on the window's own timer while reports stream at the line's rate to
// the open chart: for each step, from its time (the programme's start and the step's
// time) to its first byte handed to the device.
int programmeTiming(PseudoTerminal& far, ReaderUnderTest& reader)
{
    reader.open();
    runEventsFor(300ms);
    std::atomic<bool> stop{false};
    LineRateWriter writer(far, [&](int) { return stop.load(); }, [] {});
    runEventsFor(1000ms);  // the chart has a second of reports before the first step
    const Programme programme = alternatingProgramme(programmeSteps, 0, programmeSpacing);
    const auto bytesBefore = reader.sendStamps().size();
    // The programme's clock starts inside the call: what is measured from here is at most
    // the call's length more than the lateness itself, which is reported beside it.
    const std::int64_t before = nowNs();
    const bool started = reader.runProgramme(programme);
    const std::int64_t after = nowNs();
    if (!started) {
        std::fprintf(stderr, "programme timing: the programme did not start\n");
        stop = true;
        return 1;
    }
    QEventLoop loop;
    QTimer check;  // a tenth of a second apart: the steps' own timer is the one that counts
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!reader.programmeRunning())
            loop.quit();
    });
    check.start(100);
    QTimer::singleShot(std::chrono::milliseconds(static_cast<int>(programmeSteps * programmeSpacing * 1000) + 10000),
                       &loop, &QEventLoop::quit);
    loop.exec();
    check.stop();
    stop = true;
    writer.thread().join();
    runEventsFor(settle);
    const std::vector<std::int64_t> stamps = reader.sendStamps();
    const std::size_t bytesPerStep = 4;  // Set's message: two pairs with its pause between
    if (reader.programmeRunning() || reader.programmeStepsSent() != programme.steps.size() ||
        stamps.size() - bytesBefore != bytesPerStep * programme.steps.size()) {
        std::fprintf(stderr, "programme timing: %zu bytes went out for %zu steps%s\n", stamps.size() - bytesBefore,
                     programme.steps.size(), reader.programmeRunning() ? ", and it had not ended" : "");
        return 1;
    }
    std::vector<double> late;
    for (std::size_t i = 0; i < programme.steps.size(); ++i) {
        const std::int64_t due = before + static_cast<std::int64_t>(std::llround(programme.steps[i].at * 1e9));
        late.push_back(static_cast<double>(stamps[bytesBefore + bytesPerStep * i] - due) / 1e6);
    }
    emitFigure("programme_step_late_p50_ms", percentile(late, 50));
    emitFigure("programme_step_late_p99_ms", percentile(late, 99));
    emitFigure("programme_step_late_max_ms", maxOf(late));
    emitFigure("programme_step_late_min_ms", *std::min_element(late.begin(), late.end()));
    emitFigure("programme_steps", static_cast<double>(late.size()));
    emitFigure("programme_start_call_us", static_cast<double>(after - before) / 1e3);
    return 0;
}

// Cycles through reports 0..511 as one stream; partial writes keep the framing.
class ReportStream {
public:
    ReportStream()
    {
        for (int v = 0; v < 512; ++v)
            pattern_ += encodeSpeedReport(v);
        // One turn is 512 reports of two bytes, 1024 bytes; doubled it holds 2048, so a 1024-byte
        // window starting as late as offset 1023 still fits.
        pattern_ += pattern_;  // a window of any offset stays contiguous
    }
    // Writes what the line takes now; bytes written.
    std::size_t writeSome(PseudoTerminal& far)
    {
        std::size_t n = far.writeSome(std::string_view(pattern_).substr(offset_, pattern_.size() / 2));
        // Advances by the bytes really taken, wrapping at one turn: 3 bytes from offset 1023 lead
        // to 2. After an odd count the next write starts with the second byte of the split report.
        offset_ = (offset_ + n) % (pattern_.size() / 2);
        return n;
    }

private:
    std::string pattern_;
    std::size_t offset_ = 0;
};

int flood(PseudoTerminal& far, ReaderUnderTest& reader, const std::string& p)
{
    reader.open();
    runEventsFor(200ms);
    long rssStart = statusKib("VmRSS");
    long rssMax = rssStart;
    std::atomic<bool> stop{false};
    // A plain bool will do, as the sampler's handler and the code below both run on the UI thread;
    // stop is atomic because the writer reads it.
    bool capped = false;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    sampler.setInterval(20);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        long rss = statusKib("VmRSS");
        rssMax = std::max(rssMax, rss);
        // Going over the cap ends the writer early, and the run still finishes and emits its
        // figures, marked by flood_capped. Testing stop keeps this from acting twice.
        if (rss > floodRssCapKib && !stop) {
            capped = true;
            stop = true;
        }
    });
    sampler.start();

    UiWait wait;
    std::atomic<std::uint64_t> written{0};
    std::uint64_t decoded0 = reader.decoded();
    auto wall0 = Clock::now();
    double seconds = 0;
    std::thread writer([&] {
        ReportStream stream;
        auto until = Clock::now() + floodTime;
        while (!stop && Clock::now() < until) {
            std::size_t n = stream.writeSome(far);
            written += n;
            // Nothing was taken, so the writer waits for room instead of spinning, and wakes
            // within about 10 ms to look at stop and the deadline again.
            if (n == 0)
                far.waitForRoom(10ms);
        }
        wait.finish();
    });
    wait.runUntilFinished(writer);
    seconds = std::chrono::duration<double>(Clock::now() - wall0).count();
    // Read before the extra 200 ms of events, so reports decoded from the backlog after the timed
    // stretch do not raise the rate.
    std::uint64_t decodedAtEnd = reader.decoded();
    runEventsFor(200ms);
    sampler.stop();
    long rssEnd = statusKib("VmRSS");
    emitFigure(p + "flood_reports_per_s", static_cast<double>(decodedAtEnd - decoded0) / seconds);
    emitFigure(p + "flood_offered_reports_per_s", static_cast<double>(written.load()) / 2.0 / seconds);
    emitFigure(p + "flood_seconds", seconds);
    // VmHWM is the peak of the whole process since it started, whereas flood_rss_max_kib comes
    // from samples taken during this workload.
    emitFigure(p + "flood_peak_rss_kib", static_cast<double>(statusKib("VmHWM")));
    emitFigure(p + "flood_rss_start_kib", static_cast<double>(rssStart));
    emitFigure(p + "flood_rss_max_kib", static_cast<double>(std::max(rssMax, rssEnd)));
    emitFigure(p + "flood_rss_end_kib", static_cast<double>(rssEnd));
    emitFigure(p + "flood_backlog_bytes_after", static_cast<double>(reader.backlogBytes()));
    emitFigure(p + "flood_capped", capped ? 1 : 0);
    if (int most = reader.mostQueuedUpdates(); most >= 0)
        emitFigure(p + "flood_max_pending_updates", most);
    return 0;
}

int burst(PseudoTerminal& far, ReaderUnderTest& reader, const std::string& p)
{
    reader.open();
    runEventsFor(200ms);
    std::uint64_t decoded0 = reader.decoded();
    UiWait wait;
    int sent = 0;
    std::thread writer([&] {
        auto start = Clock::now();
        for (int chunk = 0; chunk < burstChunks; ++chunk) {
            std::string bytes;
            // 16 bytes make 8 reports per chunk; 600 chunks carry 4800 over about 10 s.
            for (int i = 0; i < burstBytes / 2; ++i)
                bytes += encodeSpeedReport(++sent % 512);  // a running count; 1 first, unlike the starting 0
            far.writeAll(bytes);
            std::this_thread::sleep_until(start + (chunk + 1) * burstPeriod);
        }
        wait.finish();
    });
    wait.runUntilFinished(writer);
    runEventsFor(settle);
    std::size_t backlog = reader.backlogBytes();
    int shown = reader.display().text().toInt();
    // Adding 512 before the remainder handles the wrap: with 3 as the last value sent and 510
    // shown, 3 - 510 + 512 gives a lag of 5.
    int lagShown = ((sent % 512) - shown + 512) % 512;
    // If 4800 were sent and 4280 decoded, the lag is 520, or 8 mod 512; it is believed if the
    // display, at 184 against 192, is also 8 behind. If the two disagree, or more decodes than
    // reports were counted, burst_lag_reports falls back to the shown lag.
    auto decodeLag = static_cast<long>(sent) - static_cast<long>(reader.decoded() - decoded0);
    // The shown value is known only mod 512; the count of decodes says which turn it is.
    bool consistent = decodeLag >= 0 && decodeLag % 512 == lagShown;
    emitFigure(p + "burst_backlog_bytes", static_cast<double>(backlog));
    emitFigure(p + "burst_lag_reports", consistent ? static_cast<double>(decodeLag) : lagShown);
    emitFigure(p + "burst_lag_shown_mod512", lagShown);
    emitFigure(p + "burst_decode_lag_reports", static_cast<double>(decodeLag));
    emitFigure(p + "burst_reports_sent", sent);
    return 0;
}

int closeUnderLoad(PseudoTerminal& far, ReaderUnderTest& reader, const std::string& p)
{
    std::atomic<bool> stop{false};
    // One writer floods through all the cycles. While the reader has the slave closed its writes
    // take nothing, and it idles in waitForRoom() until the next open.
    std::thread writer([&] {
        ReportStream stream;
        while (!stop) {
            if (stream.writeSome(far) == 0)
                far.waitForRoom(10ms);
        }
    });
    Watchdog watchdog(p + "close while the far side floods", closeLimit);
    std::vector<double> samples;
    int quiet = 0;
    for (int cycle = 0; cycle < closeCycles; ++cycle) {
        // The decode count runs on from one cycle to the next, so traffic is recognised by 200
        // more than before this open. A cycle that does not get there in 500 ms is still closed
        // and timed, but counted as quiet.
        std::uint64_t before = reader.decoded();
        reader.open();
        // Close once the reader is busy with the flood, not before it has begun.
        if (!runEventsUntil([&] { return reader.decoded() >= before + 200; }, 500ms))
            ++quiet;
        // Armed around the close alone, so the wait for traffic does not use up closeLimit.
        watchdog.arm();
        samples.push_back(reader.timedCloseSeconds() * 1000.0);
        watchdog.disarm();
    }
    // Has to come before the join, since the writer's loop has no other way to end.
    stop = true;
    writer.join();
    runEventsFor(settle);
    emitFigure(p + "close_p50_ms", percentile(samples, 50));
    emitFigure(p + "close_p99_ms", percentile(samples, 99));
    emitFigure(p + "close_max_ms", maxOf(samples));
    emitFigure(p + "close_cycles", static_cast<double>(samples.size()));
    emitFigure(p + "close_cycles_without_traffic", quiet);
    return 0;
}

}  // namespace

int runLinkWorkload(const std::string& side, const std::string& workload)
{
    failOnModalBox();
    PseudoTerminal far;  // outlives the reader, so the reader never sees its line hang up
    bool ours = side == "ours";
    if (!ours && side != "peer") {
        std::fprintf(stderr, "unknown side %s\n", side.c_str());
        return 2;
    }
    // "chart_<workload>": ours with the speed chart open, its figures prefixed "chart_";
    // "chart_still_rate" with no steps, "chart_programme_rate" with a programme's.
    const std::string chartPrefix = "chart_";
    bool withChart = workload.rfind(chartPrefix, 0) == 0;
    if (withChart && !ours) {
        std::fprintf(stderr, "the peer has no chart\n");
        return 2;
    }
    const std::string base = withChart ? workload.substr(chartPrefix.size()) : workload;
    // Only where a workload counts decodes is our handler wrapped to count them.
    bool countDecodes = base == "flood" || base == "burst" || base == "close";
    bool stampSends = base == "programme_timing";
    auto reader = ours ? makeOurReader(far.slavePath(), countDecodes, withChart, stampSends)
                       : makePeerReader(far.slavePath());
    std::string p = withChart ? chartPrefix : ours ? "" : "peer_";
    if (base == "latency")
        return latency(far, *reader, p);
    if (base == "idle")
        return idle(*reader, p);
    if (base == "rate")
        return rate(far, *reader, p, withChart ? Steps::SetButton : Steps::None);
    if (withChart && base == "still_rate")
        return rate(far, *reader, "chart_still_", Steps::None);
    if (withChart && base == "programme_rate")
        return rate(far, *reader, "chart_programme_", Steps::Programme);
    if (withChart && base == "programme_timing")
        return programmeTiming(far, *reader);
    if (base == "flood")
        return flood(far, *reader, p);
    if (base == "burst")
        return burst(far, *reader, p);
    if (base == "close")
        return closeUnderLoad(far, *reader, p);
    std::fprintf(stderr, "unknown workload %s\n", workload.c_str());
    return 2;
}

}  // namespace korvane::bench
