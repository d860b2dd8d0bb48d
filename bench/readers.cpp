// Both readers behind the one interface. Ours is the window itself, its link opened
// directly rather than through the activation, which would pulse DTR on a line that has none.

#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Entry.h"
#include "Form1.h"
#include "SpeedWatch.h"
#include "bench_support.h"
#include "peer_reader.h"
#include "proc_stats.h"
#include "reader_under_test.h"

namespace korvane::bench {

namespace {

class OurReader final : public ReaderUnderTest {
public:
    OurReader(const std::string& slavePath, bool countDecodes, bool withChart)
        : panel_(makePosixDevice(), Com1Choice{}), form_(panel_.form())
    {
        form_.ComPort1->Port = slavePath;
        form_.installEventFilter(&blocker_);
        if (countDecodes) {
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
        try {
            form_.BitBtn4Click(form_.BitBtn4);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ours: Set failed: %s\n", e.what());
            return false;
        }
        return true;
    }

private:
    ActivationBlocker blocker_;  // outlives the window it filters
    Panel panel_;
    TForm1& form_;
    std::atomic<std::uint64_t> decoded_{0};
    int monitorTid_ = 0;
};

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

std::unique_ptr<ReaderUnderTest> makeOurReader(const std::string& slavePath, bool countDecodes, bool withChart)
{
    return std::make_unique<OurReader>(slavePath, countDecodes, withChart);
}

std::unique_ptr<ReaderUnderTest> makePeerReader(const std::string& slavePath)
{
    return std::make_unique<PeerAdapter>(slavePath);
}

}  // namespace korvane::bench
