#include "CsvRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "Retry.h"
#include "SpeedTrace.h"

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

std::string osError(int err)
{
    return std::error_code(err, std::generic_category()).message() + " (error " + std::to_string(err) + ")";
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
    switch (point.event) {
    case TraceEvent::Report:
        row += ",report\r\n";
        break;
    case TraceEvent::Set:
        row += ",set\r\n";
        break;
    case TraceEvent::Reset:
        row += ",reset\r\n";
        break;
    }
    return row;
}

std::string csvDroppedRow(std::int64_t atNs, std::int64_t startNs, std::uint64_t dropped)
{
    return secondsText(atNs - startNs) + ",,,dropped " + std::to_string(dropped) + " rows\r\n";
}

std::unique_ptr<CsvRecorder> CsvRecorder::start(SpeedTrace& trace, const std::string& path, Failed failed,
                                                std::string& error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "Cannot record to \"" + path + "\": " + osError(errno) + ".";
        return nullptr;
    }
    std::unique_ptr<CsvRecorder> recorder(new CsvRecorder(trace, path, fd, std::move(failed)));
    trace.startRecording();
    return recorder;
}

CsvRecorder::CsvRecorder(SpeedTrace& trace, std::string path, int fd, Failed failed)
    : trace_(trace), path_(std::move(path)), fd_(fd), failed_(std::move(failed))
{
    // Whatever an earlier recording left in the queue is not this one's.
    trace_.recordQueue().drain([](const TracePoint&) {});
    startNs_ = traceNowNs();
    droppedAtStart_ = trace_.recordQueue().dropped();
    setPoint_ = trace_.setPoint();
    writer_ = std::thread([this] { run(); });
}

CsvRecorder::~CsvRecorder()
{
    stop();
}

std::uint64_t CsvRecorder::dropped() const
{
    return trace_.recordQueue().dropped() - droppedAtStart_;
}

std::string CsvRecorder::stop()
{
    trace_.stopRecording();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopAsked_.notify_one();
    trace_.recordBell().ring();
    if (writer_.joinable())
        writer_.join();
    std::lock_guard lock(mutex_);
    return failure_;
}

void CsvRecorder::run()
{
    auto& queue = trace_.recordQueue();
    auto& bell = trace_.recordBell();
    auto isStopping = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    std::string out = csvHeader;
    for (;;) {
        std::uint32_t seen = bell.rings();
        bool last = isStopping();
        // At most a queue's worth each time: a flood never keeps the writer from the disk.
        queue.drain([&](const TracePoint& p) {
            if (p.atNs < startNs_)
                return;  // queued before this recording began
            if (p.event == TraceEvent::Set)
                setPoint_ = p.value;
            out += csvRow(p, startNs_, setPoint_);
            rows_.fetch_add(1, std::memory_order_relaxed);
        });
        if (!out.empty() && !writeOut(out))
            return;
        if (last)
            break;
        bell.waitUnless(seen, [&] { return queue.size() > 0 || isStopping(); });
        std::unique_lock lock(mutex_);
        stopAsked_.wait_for(lock, gatherTime, [this] { return stopping_; });
    }
    if (std::uint64_t lost = dropped()) {
        out = csvDroppedRow(traceNowNs(), startNs_, lost);
        if (!writeOut(out))
            return;
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) < 0)
        fail(errno);
}

bool CsvRecorder::writeOut(std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = retryOnEintr([&] { return ::write(fd_, text.data() + done, text.size() - done); });
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    text.clear();
    return true;
}

void CsvRecorder::fail(int err)
{
    std::string message = "Cannot write the recording \"" + path_ + "\": " + osError(err) + ". The recording has stopped.";
    {
        std::lock_guard lock(mutex_);
        failure_ = message;
    }
    if (failed_)
        failed_(message);
}

}  // namespace korvane
