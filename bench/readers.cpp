// Both readers behind the one interface. Ours is the window itself, its link opened
// directly rather than through the activation, which would pulse DTR on a line that has none.

#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Entry.h"
#include "Form1.h"
#include "ProgrammeRun.h"
#include "SerialDevice.h"
#include "SpeedWatch.h"
#include "bench_support.h"
#include "peer_reader.h"
#include "proc_stats.h"
#include "reader_under_test.h"

namespace korvane::bench {

namespace {

// The POSIX device, each byte stamped as it is handed over: the moment Set's bytes reach
// the line, whichever thread sends them.
class StampingDevice final : public SerialDevice {
public:
    explicit StampingDevice(std::unique_ptr<SerialDevice> inner) : inner_(std::move(inner)) {}

    // Hands back a copy made under the mutex, so a caller can walk the stamps while another thread
    // is still sending.
    std::vector<std::int64_t> stamps() const
    {
        std::lock_guard lock(mutex_);
        return stamps_;
    }

    int open(const std::string& path) override { return inner_->open(path); }
    int setQueueSizes(std::size_t input, std::size_t output) override { return inner_->setQueueSizes(input, output); }
    int configureLine(const LineSettings& line) override { return inner_->configureLine(line); }
    int setTimeouts(const TComTimeouts& timeouts) override { return inner_->setTimeouts(timeouts); }
    int purge() override { return inner_->purge(); }
    int setDtr(bool on) override { return inner_->setDtr(on); }
    int setRts(bool on) override { return inner_->setRts(on); }
    int modemLines(unsigned& lines) override { return inner_->modemLines(lines); }
    int bytesWaiting(std::size_t& count) override { return inner_->bytesWaiting(count); }
    int read(unsigned char* buffer, std::size_t size, std::size_t& got) override { return inner_->read(buffer, size, got); }
    int transmitByte(unsigned char byte) override
    {
        // The clock is read before the lock and before the inner call, so neither a wait for the
        // mutex nor the device's own write time gets into the stamp. A byte the device then
        // refuses keeps its stamp.
        const std::int64_t at = nowNs();
        {
            // The lock covers the append alone and is gone before the inner call, so stamps() does
            // not wait for a write to the line.
            std::lock_guard lock(mutex_);
            stamps_.push_back(at);
        }
        return inner_->transmitByte(byte);
    }
    WaitResult wait(int& err) override { return inner_->wait(err); }
    void wake() override { inner_->wake(); }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<SerialDevice> inner_;
    mutable std::mutex mutex_;
    std::vector<std::int64_t> stamps_;
};

// Drives a whole Panel inside the benchmark's process: Set goes through Edit2 and BitBtn4Click,
// the link through ComPort1, so a workload runs the window's own handlers. The constructor shows
// the window but leaves the link closed until open().
class OurReader final : public ReaderUnderTest {
public:
    OurReader(const std::string& slavePath, bool countDecodes, bool withChart, bool stampSends)
        : panel_(device(stampSends, stamping_), Com1Choice{}), form_(panel_.form())
    {
        form_.ComPort1->Port = slavePath;
        // The filter has to be in place before show(), or the activation would reach the window
        // and open the link ahead of open().
        form_.installEventFilter(&blocker_);
        if (countDecodes) {
            // The window's handler runs first and the count rises once it has returned. One call
            // adds one, whatever `count` holds. Relaxed order is enough, because the number is a
            // bare tally and publishes no other data.
            form_.ComPort1->OnRxChar = [this](TObject* sender, int count) {
                form_.ComPort1RxChar(sender, count);
                decoded_.fetch_add(1, std::memory_order_relaxed);
            };
        }
        form_.show();
        if (withChart)
            panel_.watch().openChart();
        runEventsFor(std::chrono::milliseconds(50));
    }

    QLineEdit& display() override { return *form_.Edit1; }

    void open() override
    {
        // The reading thread is found by difference: the threads listed before the link opens
        // against those listed after. With {100, 101} before and {100, 101, 105} after,
        // monitorTid_ becomes 105. Should several new threads appear, the last one listed wins;
        // with none, the old value stays.
        auto before = taskIds();
        try {
            form_.ComPort1->SetConnected(true);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ours: cannot open the link: %s\n", e.what());
            std::abort();
        }
        for (int tid : taskIds())
            if (std::find(before.begin(), before.end(), tid) == before.end())
                monitorTid_ = tid;
    }

    double timedCloseSeconds() override
    {
        // Timed on the calling thread, so the figure holds all that SetConnected(false) does
        // before it returns.
        auto start = std::chrono::steady_clock::now();
        form_.ComPort1->SetConnected(false);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::size_t backlogBytes() override { return static_cast<std::size_t>(form_.ComPort1->InputCount()); }
    std::uint64_t decoded() const override { return decoded_.load(std::memory_order_relaxed); }
    int readerThread() override { return monitorTid_; }
    int mostQueuedUpdates() const override { return form_.eventLoop().mostAtOnce(); }
    bool sendSetPoint(int value) override
    {
        form_.Edit2->setText(QString::number(value));
        // A failed Set comes back as false instead of unwinding into the workload; the text stays
        // in Edit2.
        try {
            form_.BitBtn4Click(form_.BitBtn4);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ours: Set failed: %s\n", e.what());
            return false;
        }
        return true;
    }
    bool runProgramme(Programme programme) override
    {
        panel_.watch().runProgramme(std::move(programme), "bench.txt", false);
        // Asks the watch after the start, so false means that no programme is running at this
        // moment.
        return panel_.watch().programmeRunning();
    }
    bool programmeRunning() const override { return panel_.watch().programmeRunning(); }
    std::size_t programmeStepsSent() const override
    {
        // The watch may hold no programme yet, hence the null test before sent().
        return panel_.watch().programme() ? panel_.watch().programme()->sent() : 0;
    }
    std::vector<std::int64_t> sendStamps() const override { return stamping_ ? stamping_->stamps() : std::vector<std::int64_t>{}; }

private:
    static std::unique_ptr<SerialDevice> device(bool stampSends, StampingDevice*& stamping)
    {
        if (!stampSends)
            return makePosixDevice();
        // The raw pointer is taken before ownership moves to the caller. It stays usable only as
        // long as the port keeps the device alive.
        auto wrapped = std::make_unique<StampingDevice>(makePosixDevice());
        stamping = wrapped.get();
        return wrapped;
    }

    // Must stay declared before panel_. Members are initialised in declaration order, and device()
    // sets this pointer while panel_ is being built; declared later, its nullptr initialiser would
    // run afterwards and wipe it, and sendStamps() would come back empty.
    StampingDevice* stamping_ = nullptr;  // owned by the window's port; set as the panel is made
    ActivationBlocker blocker_;  // outlives the window it filters
    Panel panel_;
    TForm1& form_;
    std::atomic<std::uint64_t> decoded_{0};
    int monitorTid_ = 0;
};

// Forwards to PeerReader and keeps the interface's defaults for what the peer lacks:
// sendSetPoint() gives false, mostQueuedUpdates() -1 and sendStamps() an empty list.
class PeerAdapter final : public ReaderUnderTest {
public:
    explicit PeerAdapter(const std::string& slavePath) : peer_(QString::fromStdString(slavePath))
    {
        peer_.display().show();
        runEventsFor(std::chrono::milliseconds(50));
    }

    QLineEdit& display() override { return peer_.display(); }
    void open() override
    {
        // PeerReader::open() has already put the reason on stderr.
        if (!peer_.open())
            std::abort();
    }
    double timedCloseSeconds() override { return peer_.timedCloseSeconds(); }
    std::size_t backlogBytes() override { return peer_.backlogBytes(); }
    std::uint64_t decoded() const override { return peer_.decoded(); }
    int readerThread() override { return peer_.workerTid(); }

private:
    PeerReader peer_;
};

}  // namespace

std::unique_ptr<ReaderUnderTest> makeOurReader(const std::string& slavePath, bool countDecodes, bool withChart,
                                               bool stampSends)
{
    return std::make_unique<OurReader>(slavePath, countDecodes, withChart, stampSends);
}

std::unique_ptr<ReaderUnderTest> makePeerReader(const std::string& slavePath)
{
    return std::make_unique<PeerAdapter>(slavePath);
}

}  // namespace korvane::bench
