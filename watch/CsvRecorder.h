#pragma once
// Records the trace to a CSV file on a writer thread of its own: one row per report, set
// point sent and reset, times in seconds since the recording started. Rows the queue had
// no room for are counted and named in the file's last row. A failed write ends the
// recording and says why; the panel goes on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace korvane {

class SpeedTrace;
struct TracePoint;

inline constexpr const char* csvHeader = "time_s,speed_rpm,set_point_rpm,event\r\n";

// One row as the file has it, CRLF included; `setPoint` is what applies at that moment.
std::string csvRow(const TracePoint& point, std::int64_t startNs, std::optional<int> setPoint);
// The row that ends a recording which lost rows.
std::string csvDroppedRow(std::int64_t atNs, std::int64_t startNs, std::uint64_t dropped);

class CsvRecorder {
public:
    using Failed = std::function<void(const std::string& message)>;  // runs on the writer thread

    // Opens `path` and starts recording; on failure returns null and sets `error`.
    static std::unique_ptr<CsvRecorder> start(SpeedTrace& trace, const std::string& path, Failed failed,
                                              std::string& error);
    ~CsvRecorder();  // stops

    // Writes what is queued, the dropped-rows row if rows were lost, and closes the file.
    // The message of a failure, or empty. Safe to call again.
    std::string stop();

    const std::string& path() const { return path_; }
    std::uint64_t rows() const { return rows_.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const;

private:
    CsvRecorder(SpeedTrace& trace, std::string path, int fd, Failed failed);
    void run();
    bool writeOut(std::string& text);
    void fail(int err);

    SpeedTrace& trace_;
    const std::string path_;
    int fd_;
    Failed failed_;
    std::int64_t startNs_;
    std::uint64_t droppedAtStart_;
    std::optional<int> setPoint_;  // the writer's alone once it runs
    std::atomic<std::uint64_t> rows_{0};
    std::mutex mutex_;
    std::condition_variable stopAsked_;
    bool stopping_ = false;
    std::string failure_;
    std::thread writer_;
};

}  // namespace korvane
