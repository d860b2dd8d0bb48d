#pragma once
// Reads a speed recording (the CSV the recorder writes) row by row, in constant memory,
// and says exactly which line is wrong and how when the file is not one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "File.h"

namespace korvane {

class StepResponse;

enum class RecordedEvent : std::uint8_t { Report, Set, Reset, Stop, Open, Lost, Dropped };

struct RecordedRow {
    long line = 0;
    double time = 0;                 // seconds since the recording started
    std::optional<double> speed;     // RPM; always there on a report
    std::optional<double> setPoint;  // RPM; always there on a set
    RecordedEvent event = RecordedEvent::Report;
    std::string_view detail;         // a lost link's reason; valid until the next row
    std::uint64_t dropped = 0;       // the rows a "dropped <n> rows" row counts
};

class RecordingReader {
public:
    static constexpr std::size_t longestLine = 4096;

    // Opens `path`; a failure shows in error() and next() gives nothing.
    explicit RecordingReader(const std::string& path);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // The next row, or nullopt at the end of the file or at the first error.
    std::optional<RecordedRow> next();
    // Empty, or what is wrong, beginning with its line: "line 7: ...", or about the file
    // as a whole: "cannot open it: ...", "it is a FIFO, not a recording", "it holds no rows".
    const std::string& error() const { return error_; }
    long line() const { return line_; }
    std::uint64_t rows() const { return rows_; }  // the rows given so far
    std::optional<double> lastTime() const { return lastTime_; }  // of the last row given
    std::uint64_t size() const { return size_; }  // the file's bytes when it was opened
    // The bytes read so far; may be asked from another thread, to show the progress.
    std::uint64_t bytesRead() const { return bytes_.load(std::memory_order_relaxed); }

private:
    bool readLine(std::string_view& text, bool& ended);
    bool fill();
    bool fail(std::string message);
    bool parse(std::string_view text, RecordedRow& row);
    bool number(std::string_view field, const char* column, std::optional<double>& value);
    bool rpm(std::string_view field, const char* column, std::optional<double>& value);
    static std::string tooLong();

    File file_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    bool headerSeen_ = false;
    long line_ = 0;
    std::uint64_t rows_ = 0;
    std::uint64_t size_ = 0;
    std::atomic<std::uint64_t> bytes_{0};
    std::optional<double> lastTime_;
    std::string lastTimeText_;
    std::string error_;
};

// Feeds every row of `reader` into `analysis` and ends it at the recording's last time.
// Returns the reader's error, or empty. `dropped` gets the rows the recording says it lost
// (at most the largest count it holds). `goOn`, asked before each row, can stop it early.
std::string analyseRecording(RecordingReader& reader, StepResponse& analysis, std::uint64_t* dropped = nullptr,
                             const std::function<bool()>& goOn = {});

}  // namespace korvane
