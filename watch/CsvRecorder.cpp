#include "CsvRecorder.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "File.h"
#include "OsError.h"
#include "SpeedTraceCore.h"

namespace korvane {

namespace {

// Rows gather this long after a wake-up, so a steady stream costs a few writes a second.
constexpr auto gatherTime = std::chrono::milliseconds(50);

// Seconds with a dot and three decimals whatever the locale: integer arithmetic only.
std::string secondsText(std::int64_t ns)
{
    long long ms = (ns + 500'000) / 1'000'000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
    return text;
}

// The system's words, kept to one field: a translated text may hold a comma.
std::string lossEvent(int osError)
{
    std::string why = lossReason(osError);
    std::replace_if(why.begin(), why.end(), [](char c) { return c == ',' || c == '\r' || c == '\n'; }, ' ');
    return "lost: " + why;
}

std::string openFailure(const std::string& path, int err)
{
    return "Cannot record to \"" + path + "\": " + osErrorText(err) + ".";
}

std::string writeFailure(const std::string& path, int err)
{
    return "Cannot write the recording \"" + path + "\": " + osErrorText(err) + ". The recording has stopped.";
}

std::string stallText(const std::string& path, std::uint64_t unwritten)
{
    return "The recording \"" + path + "\" stopped taking rows: " + std::to_string(unwritten) +
           (unwritten == 1 ? " row was" : " rows were") + " not written.";
}

}  // namespace

std::string csvRow(const TracePoint& point, std::int64_t startNs, std::optional<int> setPoint)
{
    std::string row = secondsText(point.atNs - startNs) + ',';
    if (point.event == TraceEvent::Report)
        row += std::to_string(point.value);
    row += ',';
    if (setPoint)
        row += std::to_string(*setPoint);
    row += ',';
    switch (point.event) {
    case TraceEvent::Report: row += "report"; break;
    case TraceEvent::Set: row += "set"; break;
    case TraceEvent::Reset: row += "reset"; break;
    case TraceEvent::Open: row += "open"; break;
    case TraceEvent::Stop: row += "stop"; break;
    case TraceEvent::Lost: row += lossEvent(point.value); break;
    }
    return row + "\r\n";
}

std::string csvDroppedRow(std::int64_t atNs, std::int64_t startNs, std::uint64_t dropped)
{
    return secondsText(atNs - startNs) + ",,,dropped " + std::to_string(dropped) + " rows\r\n";
}

// Everything the writer thread touches: it holds this alive itself, so that a thread
// left in a write that never returns outlives the recorder, the trace and the window.
struct CsvRecorder::Writer {
    Writer(std::shared_ptr<RecordFeed> feed, std::string path, Changed changed, std::optional<int> setPoint)
        : feed(std::move(feed)), path(std::move(path)), changed(std::move(changed)), setPoint(setPoint)
    {
    }

    void run();
    bool openFile();
    void record();
    bool takeRows();
    bool writeOut(std::string& text, bool rows);
    void fail(const std::string& message);
    void tell();
    std::uint64_t dropped() const { return feed->queue.dropped(); }

    const std::shared_ptr<RecordFeed> feed;  // this recording's alone
    const std::string path;
    const Changed changed;
    std::int64_t startNs = 0;
    std::optional<int> setPoint;  // the writer's alone once it runs

    std::atomic<State> state{State::Opening};
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    Wake done;  // interrupted when the thread ends
    std::atomic<std::uint64_t> rowsTaken{0};
    std::atomic<std::uint64_t> rowsWritten{0};  // whole rows in the file

    // Held by the writer while it takes rows from the trace or tells of a change; taken
    // by whoever gives up on it, after which it does neither again.
    mutable std::mutex lease;
    bool givenUp = false;
    std::string failure;

    File file;
    std::uint64_t fileSize = 0;  // where the next row starts, for cutting back a failed write
    std::string out;
};

void CsvRecorder::Writer::run()
{
    // A reader that went away or a file-size limit makes the write fail with its reason
    // instead of ending the process; both signals are aimed at this thread alone. The stop
    // signals are for the window's thread: taken here, in a write that a stalled file holds,
    // one may never be handled (a sanitizer's runtime keeps it until the write returns).
    keepSignalsOffWriterThread();
    if (openFile())
        record();
    // Whichever way the recording ended, given up on included, the file is let go: a
    // FIFO's reader sees its end.
    file = File();
    finished.store(true, std::memory_order_seq_cst);
    done.interrupt();
}

bool CsvRecorder::Writer::openFile()
{
    int err = 0;
    bool waitsForReader = false;
    File opened = File::createToWrite(path, err, waitsForReader);
    if (waitsForReader) {
        // A FIFO with nobody reading yet: say so, then wait for a reader. Whoever stops us
        // meanwhile takes the waiting state away and opens a reading end to end the wait.
        State expected = State::Opening;
        state.compare_exchange_strong(expected, State::WaitingForReader, std::memory_order_seq_cst);
        tell();
        if (stopping.load(std::memory_order_seq_cst)) {
            expected = State::WaitingForReader;
            state.compare_exchange_strong(expected, State::Ended, std::memory_order_seq_cst);
            return false;
        }
        opened = File::openFifoToWrite(path, err);
        expected = State::WaitingForReader;
        if (!state.compare_exchange_strong(expected, State::Recording, std::memory_order_seq_cst))
            return false;
    }
    if (!opened) {
        fail(openFailure(path, err));
        return false;
    }
    file = std::move(opened);
    state.store(State::Recording, std::memory_order_seq_cst);
    tell();
    return true;
}

void CsvRecorder::Writer::record()
{
    std::string header = csvHeader;
    if (!writeOut(header, false))
        return;
    for (;;) {
        std::uint32_t seen = feed->wake.rings();
        bool last = stopping.load(std::memory_order_seq_cst);
        if (!takeRows())
            return;
        if (!out.empty() && !writeOut(out, true))
            return;
        if (last)
            break;
        feed->wake.wait(seen);
        if (!stopping.load(std::memory_order_seq_cst))
            feed->wake.pause(gatherTime);
    }
    if (std::uint64_t lost = dropped()) {
        std::string trailer = csvDroppedRow(traceNowNs(), startNs, lost);
        if (!writeOut(trailer, false))
            return;
    }
    int err = 0;
    if (!file.close(err))
        fail(writeFailure(path, err));
}

// At most a queue's worth each time: a flood never keeps the writer from the disk.
bool CsvRecorder::Writer::takeRows()
{
    std::lock_guard lock(lease);
    if (givenUp)
        return false;
    feed->queue.drain([&](const TracePoint& p) {
        if (p.event == TraceEvent::Set)
            setPoint = p.value;
        out += csvRow(p, startNs, setPoint);
        rowsTaken.fetch_add(1, std::memory_order_relaxed);
    });
    return true;
}

// Writes `text`, whole rows only: a write that fails after part of a row reached the
// file cuts the file back to the last whole row. A pipe cannot be cut; a write of a row
// or less to it is whole anyway. `rows`: its lines count as rows written (the header
// and the trailer do not).
bool CsvRecorder::Writer::writeOut(std::string& text, bool rows)
{
    std::size_t done = 0;
    std::size_t wholeEnd = 0;  // end of the last whole row among the bytes written
    std::uint64_t wholeRows = 0;
    auto countWhole = [&] {
        for (std::size_t at = text.find('\n', wholeEnd); at != std::string::npos && at < done;
             at = text.find('\n', wholeEnd)) {
            wholeEnd = at + 1;
            ++wholeRows;
        }
    };
    const std::uint64_t rowsBefore = rowsWritten.load(std::memory_order_relaxed);
    while (done < text.size()) {
        int err = 0;
        std::ptrdiff_t n = file.write(text.data() + done, text.size() - done, err);
        if (n < 0) {
            countWhole();
            std::string message = writeFailure(path, err);
            // A pipe cannot be cut; a file that cannot be is said to end mid-row.
            if (int cutErr = 0; wholeEnd < done && !file.cutTo(fileSize + wholeEnd, cutErr))
                message += " Its last row stays cut: " + osErrorText(cutErr) + ".";
            fail(message);
            file = File();
            return false;
        }
        done += static_cast<std::size_t>(n);
        countWhole();
        if (rows)
            rowsWritten.store(rowsBefore + wholeRows, std::memory_order_relaxed);
    }
    fileSize += text.size();
    text.clear();
    return true;
}

void CsvRecorder::Writer::fail(const std::string& message)
{
    std::lock_guard lock(lease);
    failure = message;
    state.store(State::Ended, std::memory_order_seq_cst);
    if (!givenUp && changed)
        changed();
}

void CsvRecorder::Writer::tell()
{
    std::lock_guard lock(lease);
    if (!givenUp && changed)
        changed();
}

std::unique_ptr<CsvRecorder> CsvRecorder::start(SpeedTraceCore& trace, const std::string& path, Changed changed)
{
    auto writer = std::make_shared<Writer>(std::make_shared<RecordFeed>(), path, std::move(changed), trace.setPoint());
    std::unique_ptr<CsvRecorder> recorder(new CsvRecorder(trace, std::move(writer)));
    // After the start time: every point of the feed is timed after it.
    trace.startRecording(recorder->writer_->feed);
    return recorder;
}

CsvRecorder::CsvRecorder(SpeedTraceCore& trace, std::shared_ptr<Writer> writer) : trace_(trace), writer_(std::move(writer))
{
    writer_->startNs = traceNowNs();
    thread_ = std::thread([w = writer_] { w->run(); });
}

CsvRecorder::~CsvRecorder()
{
    stop();
}

const std::string& CsvRecorder::path() const
{
    return writer_->path;
}

CsvRecorder::State CsvRecorder::state() const
{
    return writer_->state.load(std::memory_order_seq_cst);
}

std::string CsvRecorder::failure() const
{
    std::lock_guard lock(writer_->lease);
    return writer_->failure;
}

std::uint64_t CsvRecorder::rows() const
{
    return writer_->rowsTaken.load(std::memory_order_relaxed);
}

std::uint64_t CsvRecorder::dropped() const
{
    return writer_->dropped();
}

std::string CsvRecorder::stop(std::chrono::milliseconds limit)
{
    if (stopped_)
        return ending_;
    stopped_ = true;
    Writer& w = *writer_;
    trace_.stopRecording(*w.feed);
    w.stopping.store(true, std::memory_order_seq_cst);
    w.feed->wake.interrupt();

    const auto until = std::chrono::steady_clock::now() + limit;
    File reader;  // our own reading end, for a FIFO still waiting for one
    for (;;) {
        std::uint32_t seen = w.done.rings();
        if (w.finished.load(std::memory_order_seq_cst))
            break;
        State waiting = State::WaitingForReader;
        if (int err = 0; !reader && w.state.compare_exchange_strong(waiting, State::Ended, std::memory_order_seq_cst))
            reader = File::openToRead(w.path, File::Open::NoWait, err);
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !w.done.wait(seen, left)) {
            if (!w.finished.load(std::memory_order_seq_cst))
                break;
        }
    }
    if (w.finished.load(std::memory_order_seq_cst)) {
        thread_.join();
        ending_ = failure();
    } else {
        ending_ = giveUp();
        thread_.detach();
    }
    return ending_;
}

// The file has not taken everything within the wait: the writer is left in its write with
// what it holds, and the rows it never wrote are counted.
std::string CsvRecorder::giveUp()
{
    Writer& w = *writer_;
    std::lock_guard lock(w.lease);
    w.givenUp = true;
    std::uint64_t unwritten = w.rowsTaken.load() - w.rowsWritten.load();
    // The queue is ours now, and nothing is added to it any more: what is still in it was
    // never written either.
    w.feed->queue.drain([&](const TracePoint&) { ++unwritten; });
    unwritten += w.dropped();
    if (!w.failure.empty())
        return w.failure;
    return stallText(w.path, unwritten);
}

}  // namespace korvane
