#pragma once
// Records the trace to a CSV file on a writer thread of its own: one row per report, set
// point sent, reset, open, stop and loss of the link, times in seconds since the
// recording started. The writer opens the file as well, so a FIFO without a reader or a
// disk that hangs never holds the window. Rows reach the file whole: a write that fails
// half-way is cut back to the last whole row. Rows the queue had no room for are counted
// in the file's last row. A failure ends the recording and says why; the panel goes on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace korvane {

class SpeedTraceCore;
struct TracePoint;

inline constexpr const char* csvHeader = "time_s,speed_rpm,set_point_rpm,event\r\n";

// One row as the file has it, CRLF included; `setPoint` is what applies at that moment.
std::string csvRow(const TracePoint& point, std::int64_t startNs, std::optional<int> setPoint);
// The row that ends a recording which lost rows.
std::string csvDroppedRow(std::int64_t atNs, std::int64_t startNs, std::uint64_t dropped);

class CsvRecorder {
public:
    enum class State { Opening, WaitingForReader, Recording, Ended };
    // Runs on the writer thread each time the state changes or the recording fails.
    using Changed = std::function<void()>;
    // How long stop() waits for a file that takes nothing more before it gives up on it.
    static constexpr std::chrono::milliseconds stopLimit{1500};

    // Starts recording to `path` at once; the writer thread opens the file. Throws
    // std::system_error when the system has no thread or descriptor to give.
    static std::unique_ptr<CsvRecorder> start(SpeedTraceCore& trace, const std::string& path, Changed changed);
    ~CsvRecorder();  // stops
    CsvRecorder(const CsvRecorder&) = delete;
    CsvRecorder& operator=(const CsvRecorder&) = delete;

    // Writes every row it has, the dropped-rows row if rows were lost, and closes the
    // file; a FIFO still waiting for its reader is let go. Returns what went wrong, or
    // empty: a failed open or write, or a file that took nothing for `limit`, whose
    // unwritten rows are counted and whose writer is left behind, to close the file
    // once its write returns. Safe to call again.
    std::string stop(std::chrono::milliseconds limit = stopLimit);

    const std::string& path() const;
    State state() const;
    std::string failure() const;  // what ended it early, or empty
    std::uint64_t rows() const;   // rows taken from the trace
    std::uint64_t dropped() const;

private:
    struct Writer;
    CsvRecorder(SpeedTraceCore& trace, std::shared_ptr<Writer> writer);
    std::string giveUp();

    SpeedTraceCore& trace_;
    std::shared_ptr<Writer> writer_;  // shared with its thread, which may outlive us
    std::thread thread_;
    bool stopped_ = false;
    std::string ending_;
};

}  // namespace korvane
