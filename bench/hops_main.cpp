// korvane-bench-hops: one report's way from the write to Edit1's textChanged, hop by hop,
// under the latency workload. The window is the benchmark's own build of it with the hop
// marks compiled in; a device around the POSIX one marks the monitoring thread's wake-up
// and its read. Prints the median of each hop as "@hop_<name>_us", and the bare reader's
// beside it; and how many allocations a report costs the monitoring and the UI thread.

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "Form1.h"
#include "HopMarks.h"
#include "PseudoTerminal.h"
#include "SerialDevice.h"
#include "SpeedTrace.h"
#include "bench_support.h"
#include "latency_run.h"
#include "workloads.h"

namespace {

// The hops in the order a report takes them; each ends at its mark.
enum Stage { Wake, Read, Decode, Post, Dispatch, SetText, TextChanged, stageCount };
constexpr int allocationReports = 250;
constexpr const char* stageNames[stageCount] = {"wake", "read", "decode", "post", "dispatch", "settext", "textchanged"};

// Allocations counted by the thread that made them: every malloc of this program goes
// through here, Qt's and the C++ library's included. Counted in a pass of their own,
// after the timed one, which the counting would slow.
std::atomic<bool> counting{false};
enum Role { Other, Monitor, Ui, roleCount };
thread_local Role role = Other;
// A cache line each, so that counting on one thread does not slow another.
struct alignas(64) Count {
    std::atomic<std::uint64_t> value{0};
    void add() { value.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t load() const { return value.load(std::memory_order_relaxed); }
};
std::array<Count, roleCount> allocations{};

}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations[role].add();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations[role].add();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations[role].add();
    return __libc_realloc(p, size);
}
}

namespace {

// The UI thread's count at the newest dispatch.
std::uint64_t dispatchAllocations = 0;

// The newest time each mark was passed. Reports come 20 ms apart and take well under
// that, so one report's marks are not mixed with the next one's; the order check in
// the sampler throws out those that are.
std::array<std::atomic<std::int64_t>, stageCount> marks{};

void mark(Stage stage)
{
    marks[stage].store(korvane::bench::nowNs(), std::memory_order_relaxed);
}

// The POSIX device with two marks: its wait came back readable, its read took bytes.
class MarkingDevice final : public korvane::SerialDevice {
public:
    explicit MarkingDevice(std::unique_ptr<SerialDevice> inner) : inner_(std::move(inner)) {}

    int open(const std::string& path) override { return inner_->open(path); }
    int setQueueSizes(std::size_t input, std::size_t output) override { return inner_->setQueueSizes(input, output); }
    int configureLine(const korvane::LineSettings& line) override { return inner_->configureLine(line); }
    int setTimeouts(const TComTimeouts& timeouts) override { return inner_->setTimeouts(timeouts); }
    int purge() override { return inner_->purge(); }
    int setDtr(bool on) override { return inner_->setDtr(on); }
    int setRts(bool on) override { return inner_->setRts(on); }
    int modemLines(unsigned& lines) override { return inner_->modemLines(lines); }
    int bytesWaiting(std::size_t& count) override { return inner_->bytesWaiting(count); }
    int read(unsigned char* buffer, std::size_t size, std::size_t& got) override
    {
        int err = inner_->read(buffer, size, got);
        if (err == 0 && got > 0)
            mark(Read);
        return err;
    }
    int transmitByte(unsigned char byte) override { return inner_->transmitByte(byte); }
    korvane::WaitResult wait(int& err) override
    {
        role = Monitor;  // only the monitoring thread waits
        korvane::WaitResult result = inner_->wait(err);
        if (result == korvane::WaitResult::Readable)
            mark(Wake);
        return result;
    }
    void wake() override { inner_->wake(); }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<SerialDevice> inner_;
};

}  // namespace

namespace korvane {

void markHop(Hop hop)
{
    switch (hop) {
    case Hop::Decoded: return mark(Decode);
    case Hop::Posted: return mark(Post);
    case Hop::Dispatched:
        dispatchAllocations = allocations[Ui].load();
        return mark(Dispatch);
    case Hop::SetText: return mark(SetText);
    }
}

}  // namespace korvane

int main(int argc, char* argv[])
{
    using namespace korvane;
    using namespace korvane::bench;
    QApplication app(argc, argv);
    failOnModalBox();
    PseudoTerminal far;
    ActivationBlocker blocker;
    SpeedTrace trace;  // the window's listener, as in the panel: it takes each report first
    TForm1 form(std::make_unique<MarkingDevice>(makePosixDevice()), &trace);
    form.ComPort1->Port = far.slavePath();
    form.installEventFilter(&blocker);
    form.show();
    runEventsFor(std::chrono::milliseconds(50));

    LatencyRun run(far);
    std::array<std::vector<double>, stageCount> hops;
    std::vector<double> total;
    int shown = 0;
    int mixed = 0;
    std::uint64_t allocationsToShow = 0;  // the UI thread's, from each dispatch to its textChanged
    QObject::connect(form.Edit1, &QLineEdit::textChanged, form.Edit1, [&](const QString& text) {
        mark(TextChanged);
        if (counting)
            allocationsToShow += allocations[Ui].load() - dispatchAllocations;
        std::array<std::int64_t, stageCount> at{};
        for (int s = 0; s < stageCount; ++s)
            at[s] = marks[s].exchange(0, std::memory_order_relaxed);
        bool ok = false;
        auto sent = run.takeSent(text.toInt(&ok));
        if (!ok || !sent)
            return;
        if (++shown <= latencyWarmup)
            return;
        std::int64_t from = *sent;
        for (std::int64_t t : at) {
            if (t == 0 || t < from) {
                ++mixed;
                return;
            }
            from = t;
        }
        total.push_back(static_cast<double>(at[TextChanged] - *sent) / 1000.0);
        from = *sent;
        for (int s = 0; s < stageCount; ++s) {
            hops[s].push_back(static_cast<double>(at[s] - from) / 1000.0);
            from = at[s];
        }
    });
    try {
        form.ComPort1->SetConnected(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hops: cannot open the link: %s\n", e.what());
        return 1;
    }
    runEventsFor(std::chrono::milliseconds(200));
    run.sendAll();
    runEventsFor(settle);

    // The counted pass: the same reports again, after everything has been used once.
    role = Ui;
    counting = true;
    {
        LatencyRun counted(far, false);  // the UI thread does the window's work alone
        counted.sendAll(allocationReports);
        runEventsFor(settle);
    }
    counting = false;
    role = Other;
    form.ComPort1->SetConnected(false);

    for (int s = 0; s < stageCount; ++s) {
        emitFigure(std::string("hop_") + stageNames[s] + "_us", percentile(hops[s], 50));
        emitFigure(std::string("hop_") + stageNames[s] + "_p99_us", percentile(hops[s], 99));
    }
    emitFigure("hops_latency_p50_us", percentile(total, 50));
    run.emitFloor("hops_", {percentile(total, 50), percentile(total, 99)});
    emitFigure("hops_samples", static_cast<double>(total.size()));
    // Per report written; painting included, as Edit1 repaints for each report it shows.
    const double reports = allocationReports;
    emitFigure("monitor_allocs_per_report", static_cast<double>(allocations[Monitor].load()) / reports);
    emitFigure("ui_allocs_per_report", static_cast<double>(allocations[Ui].load()) / reports);
    emitFigure("ui_allocs_to_text_changed_per_report", static_cast<double>(allocationsToShow) / reports);
    emitFigure("hops_mixed", mixed);
    return total.empty() ? 1 : 0;
}
