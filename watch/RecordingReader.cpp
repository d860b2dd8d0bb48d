/*
 * Reads a CSV speed recording as a stream of checked rows and feeds them to an analysis. next()
 * asks readLine for a line, which calls fill when the buffer holds no whole one; the first line
 * must be the header, and parse turns each later one into a row. The first error is kept in error_
 * and ends the reading for good, so callers loop until next() gives nothing and then look at
 * error(). Rows hand out views into the shared buffer, which the following call may move.
 * analyseRecording is such a loop: it passes each row on by its event.
 */
#include "RecordingReader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "OsError.h"
#include "StepResponse.h"

namespace korvane {

namespace {

constexpr std::string_view header = "time_s,speed_rpm,set_point_rpm,event";
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t bufferSize = 64 * 1024;

// A piece of a bad line, safe to print: at most 40 characters, anything unprintable as "?".
std::string shown(std::string_view text)
{
    constexpr std::size_t most = 40;
    std::string out;
    for (char c : text.substr(0, most)) {
        auto u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7f ? c : '?';
    }
    if (text.size() > most)
        out += "...";
    return '"' + out + '"';
}

bool startsWith(std::string_view text, std::string_view start)
{
    // substr stops at the end of a shorter text, which then compares unequal.
    return text.substr(0, start.size()) == start;
}

// Why a file that is not a regular one is refused; empty for a regular file.
std::string notARecording(const FileInfo& info)
{
    if (info.regular)
        return {};
    return "it is " + (info.kind.empty() ? std::string("no regular file") : info.kind) + ", not a recording";
}

}  // namespace

RecordingReader::RecordingReader(const std::string& path) : buffer_(bufferSize)
{
    // Stays true on each early return below, so a reader that failed to open has nothing to read.
    // These errors go straight into error_, since fail() would put a line number in front.
    eof_ = true;
    // Looked at before the open: opening a FIFO waits for a writer, and opening a serial
    // device raises its DTR. Looked at again after it, in case the name changed hands.
    int err = 0;
    FileInfo before;
    if (!fileInfoAt(path, before, err)) {
        error_ = "cannot open it: " + osErrorText(err);
        return;
    }
    if (std::string why = notARecording(before); !why.empty()) {
        error_ = std::move(why);
        return;
    }
    file_ = File::openToRead(path, File::Open::NoWait, err);
    if (!file_) {
        error_ = "cannot open it: " + osErrorText(err);
        return;
    }
    FileInfo opened;
    if (!file_.info(opened, err)) {
        error_ = "cannot open it: " + osErrorText(err);
        return;
    }
    if (std::string why = notARecording(opened); !why.empty()) {
        error_ = std::move(why);
        return;
    }
    size_ = opened.size;
    eof_ = false;
}

RecordingReader::~RecordingReader() = default;

// Keeps the first error, drops what is buffered and returns false, so that a check can end with
// `return fail(...)`.
bool RecordingReader::fail(std::string message)
{
    if (error_.empty())
        error_ = "line " + std::to_string(line_) + ": " + std::move(message);
    eof_ = true;
    begin_ = end_ = 0;
    return false;
}

bool RecordingReader::fill()
{
    // The unread start of a line moves to the front to make room behind it. This overwrites the
    // bytes that views from earlier lines point to, which is why a row's detail lasts only until
    // the next row.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    int err = 0;
    // There is room here each time: readLine calls only with at most 4097 unread bytes in a buffer
    // of 65536. With no room, a read of 0 bytes would pass for the end of the file.
    std::ptrdiff_t n = file_.read(buffer_.data() + end_, buffer_.size() - end_, err);
    if (n < 0)
        return fail("cannot read it: " + osErrorText(err));
    if (n == 0)
        eof_ = true;
    end_ += static_cast<std::size_t>(n);
    // A separate load and store will do because only the reading thread writes the count; relaxed
    // order is enough for a progress figure that guards no other data.
    bytes_.store(bytes_.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    return true;
}

// False means either the end of the file or an error, and next() tells them apart by error_.
// `ended` says whether a line feed closed the line.
bool RecordingReader::readLine(std::string_view& text, bool& ended)
{
    for (;;) {
        const char* from = buffer_.data() + begin_;
        if (const void* nl = std::memchr(from, '\n', end_ - begin_)) {
            std::size_t length = static_cast<const char*>(nl) - from;
            text = std::string_view(from, length);
            begin_ += length + 1;
            ended = true;
            // 4096 characters, a CR and no LF yet make 4097 unread bytes, which may still become a
            // valid line; 4098 may not.
            break;
        }
        // A line this long cannot end within the limit, even with a CR before its LF.
        if (end_ - begin_ > longestLine + 1)
            return fail(tooLong());
        if (eof_) {
            if (begin_ == end_)
                return false;
            text = std::string_view(from, end_ - begin_);
            begin_ = end_;
            ended = false;
            break;
        }
        if (!fill())
            return false;
    }
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    // Needed besides the check in the loop: a line whose LF is already in the buffer can be far
    // over the limit without reaching that check.
    if (text.size() > longestLine)
        return fail(tooLong());
    return true;
}

std::string RecordingReader::tooLong()
{
    return "longer than " + std::to_string(longestLine) + " characters: not a row of a recording";
}

std::optional<RecordedRow> RecordingReader::next()
{
    // An error is final: calling again reads nothing more.
    if (!error_.empty())
        return std::nullopt;
    for (;;) {
        std::string_view text;
        bool ended = false;
        ++line_;
        if (!readLine(text, ended)) {
            if (error_.empty() && !headerSeen_)
                fail("the file is empty: a recording begins with the line " + std::string(header));
            else if (error_.empty() && rows_ == 0)
                error_ = "it holds no rows";  // a header alone: nothing to show or to work out
            return std::nullopt;
        }
        // Refused even if it would parse: "9.5,,,lost: time" may be the front part of a longer
        // reason.
        if (!ended) {
            fail("the last row has no line end: the recording was cut off there");
            return std::nullopt;
        }
        if (!headerSeen_) {
            // Only the first line can carry the mark, and it has to go before the exact comparison
            // with the header.
            if (startsWith(text, byteOrderMark))
                text.remove_prefix(byteOrderMark.size());
            if (text != header) {
                fail("not a Korvane speed recording: the first line is " + shown(text) + " where " +
                     std::string(header) + " was expected");
                return std::nullopt;
            }
            headerSeen_ = true;
            continue;
        }
        RecordedRow row;
        row.line = line_;
        if (!parse(text, row))
            return std::nullopt;
        ++rows_;
        return row;
    }
}

bool RecordingReader::number(std::string_view field, const char* column, std::optional<double>& value)
{
    // An empty field is valid here and leaves `value` unset; parse decides which events need one.
    if (field.empty())
        return true;
    double v = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    // from_chars also reads "inf" and "nan", so those are refused by isfinite. The test on `end`
    // refuses trailing text, as in "12x".
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(v))
        return fail(std::string(column) + " is " + shown(field) + ", which is not a number");
    value = v;
    return true;
}

// Speeds and set points are what the board and the message carry: nine bits, whole.
bool RecordingReader::rpm(std::string_view field, const char* column, std::optional<double>& value)
{
    if (!number(field, column, value))
        return false;
    // The value counts, not the spelling: "300.0" passes and "300.5" does not.
    if (value && (*value < 0 || *value > 511 || *value != std::floor(*value)))
        return fail(std::string(column) + " is " + shown(field) + ", which is not a whole number from 0 to 511");
    return true;
}

bool RecordingReader::parse(std::string_view text, RecordedRow& row)
{
    // Three commas part the four fields; an event's own text may hold more.
    std::string_view fields[4];
    std::size_t found = 0;
    std::string_view rest = text;
    // "2.5,,,lost: a, b" gives "2.5", two empty fields and, as the rest, "lost: a, b".
    for (; found < 3; ++found) {
        std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos)
            break;
        fields[found] = rest.substr(0, comma);
        rest.remove_prefix(comma + 1);
    }
    if (found < 3) {
        if (text.empty())
            return fail("an empty line where a row was expected");
        return fail("a short row: " + std::to_string(found + 1) + " of the 4 fields " + std::string(header) +
                    " in " + shown(text));
    }
    fields[3] = rest;

    std::optional<double> time;
    // Checked from left to right, so the message is about the first bad field.
    if (!number(fields[0], "time_s", time) || !rpm(fields[1], "speed_rpm", row.speed) ||
        !rpm(fields[2], "set_point_rpm", row.setPoint))
        return false;
    if (!time)
        return fail("time_s is empty");
    if (*time < 0)
        return fail("time_s is " + shown(fields[0]) + ", which is before the recording began");
    // Rows may share a time; only a step back is an error.
    if (lastTime_ && *time < *lastTime_)
        return fail("the time goes back: " + std::string(fields[0]) + " s after " + lastTimeText_ +
                    " s on the line before");
    row.time = *time;

    std::string_view event = fields[3];
    if (event == "report") {
        row.event = RecordedEvent::Report;
        if (!row.speed)
            return fail("a report row without speed_rpm");
    } else if (event == "set") {
        row.event = RecordedEvent::Set;
        if (!row.setPoint)
            return fail("a set row without set_point_rpm");
    } else if (event == "reset") {
        row.event = RecordedEvent::Reset;
    } else if (event == "stop") {
        row.event = RecordedEvent::Stop;
    } else if (event == "open") {
        row.event = RecordedEvent::Open;
    } else if (event == "lost" || startsWith(event, "lost:")) {
        row.event = RecordedEvent::Lost;
        // "lost" has 4 characters, and substr(5) on it would throw; the minimum makes it
        // substr(4), an empty reason.
        row.detail = event.substr(std::min<std::size_t>(event.size(), 5));
        while (!row.detail.empty() && row.detail.front() == ' ')
            row.detail.remove_prefix(1);
    } else if (startsWith(event, "dropped ") && event.size() > 13 && event.substr(event.size() - 5) == " rows") {
        row.event = RecordedEvent::Dropped;
        // The words around the count take 8 and 5 characters, 13 in all: "dropped 12 rows" has 15,
        // which leaves the 2 of "12".
        std::string_view count = event.substr(8, event.size() - 13);
        auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), row.dropped);
        // Tells a count that is too large from one that is no number, so that each gets its own
        // message.
        bool digits = !count.empty() && count.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits && ec == std::errc::result_out_of_range)
            return fail("the event " + shown(event) + " counts more rows than " +
                        std::to_string(std::numeric_limits<std::uint64_t>::max()));
        if (ec != std::errc() || end != count.data() + count.size())
            return fail("the event " + shown(event) + " does not count its rows in digits");
    } else {
        return fail("the event " + shown(event) +
                    " is none of report, set, reset, stop, open, lost or dropped <n> rows");
    }
    // Set only once the whole row is good. The text is copied because the field points into the
    // buffer.
    lastTime_ = *time;
    lastTimeText_.assign(fields[0]);
    return true;
}

std::string analyseRecording(RecordingReader& reader, StepResponse& analysis, std::uint64_t* dropped,
                             const std::function<bool()>& goOn)
{
    std::optional<double> last;
    while (auto row = reader.next()) {
        // Stopping here leaves out finish(), and the error returned is empty, as at a normal end;
        // a caller that must know the difference has to remember what `goOn` answered.
        if (goOn && !goOn())
            return reader.error();
        last = row->time;
        switch (row->event) {
        case RecordedEvent::Report:
            // parse has refused a report without a speed and a set without a set point, so both
            // values can be read unchecked here.
            analysis.speed(row->time, *row->speed);
            break;
        case RecordedEvent::Set:
            analysis.setPoint(row->time, static_cast<int>(std::lround(*row->setPoint)));
            break;
        case RecordedEvent::Reset:
            analysis.reset(row->time);
            break;
        case RecordedEvent::Stop:
            analysis.stopped(row->time);
            break;
        case RecordedEvent::Open:
            analysis.opened(row->time);
            break;
        case RecordedEvent::Lost:
            analysis.lost(row->time, std::string(row->detail));
            break;
        case RecordedEvent::Dropped:
            // Adds to what `*dropped` already holds, so the caller sets its starting value.
            if (dropped)  // held at the most it can count rather than wrapping
                *dropped = row->dropped > std::numeric_limits<std::uint64_t>::max() - *dropped
                               ? std::numeric_limits<std::uint64_t>::max()
                               : *dropped + row->dropped;
            break;
        }
    }
    // What came before a bad line still counts; its last window ends where the good rows do.
    if (last)
        analysis.finish(*last);
    return reader.error();
}

}  // namespace korvane
