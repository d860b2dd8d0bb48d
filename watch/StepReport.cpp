/*
 * Turns step figures into text and writes a recording's steps out in that form. The columns from
 * figureColumns() and the values from StepFigures::figures() are paired by index, so header, rows
 * and notes agree as long as both keep one order. stepRow collects a step's strings through
 * cellsOf, then pads them for the table or joins them with a separator for CSV and tabs, while
 * stepNotes words the reasons for absent figures. analyseRecordingTo ties this together: a
 * StepResponse calls back at the end of each step, and the row is written at once.
 */
#include "StepReport.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "RecordingReader.h"

namespace korvane {

namespace {

// The aligned table's columns around the figures: what the step was and how it ended.
constexpr int stepWidth = 4;
constexpr int numberWidth = 9;

// Characters as a terminal shows them: UTF-8 continuation bytes take no place.
std::size_t shownWidth(const std::string& text)
{
    std::size_t n = 0;
    // A byte whose top two bits are 10 continues a character, so "τ s" is four bytes but counts as
    // three, and the dash for no figure counts as one.
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string padLeft(const std::string& text, std::size_t width)
{
    std::size_t w = shownWidth(text);
    // Text already wide enough goes out uncut; testing this first also keeps the unsigned width -
    // w from wrapping round.
    return w >= width ? text : std::string(width - w, ' ') + text;
}

// RFC 4180: a field with a comma, quote or line end goes in quotes, its quotes doubled.
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

// The columns of every format, in order; the figures' own sit between "to" and "window".
struct Cells {
    std::string step, setAt, from, to;
    std::array<std::string, StepFigures::count> figures;
    std::string window, ended, notes;
};

Cells cellsOf(const StepFigures& s, bool emptyForNone)
{
    Cells c;
    c.step = std::to_string(s.number);
    c.setAt = numberText(s.setAt, 3);
    c.from = s.from ? numberText(*s.from, 0) : emptyForNone ? std::string() : std::string(noFigure);
    c.to = std::to_string(s.to);
    const auto& columns = figureColumns();
    auto figures = s.figures();
    for (std::size_t i = 0; i < figures.size(); ++i)
        c.figures[i] = emptyForNone && !figures[i]->value ? std::string()
                                                         : figureText(*figures[i], columns[i].decimals);
    c.window = numberText(s.endAt - s.setAt, 3);
    c.ended = windowEndText(s.end);
    return c;
}

}  // namespace

// The order must follow StepFigures::figures(), since cellsOf and stepNotes use one index for
// both. The array's size is tied to StepFigures::count, but two swapped entries would still
// compile and put numbers under the wrong titles.
const std::array<FigureColumn, StepFigures::count>& figureColumns()
{
    static const std::array<FigureColumn, StepFigures::count> columns = {{
        {"rise s", "rise_time_s", 3},
        {"overshoot RPM", "overshoot_rpm", 1},
        {"overshoot %", "overshoot_percent", 1},
        {"settling s", "settling_time_s", 3},
        {"error RPM", "steady_state_error_rpm", 2},
        {"peak s", "peak_time_s", 3},
        {"K", "gain", 3},
        {"\u03c4 s", "time_constant_s", 3},
        {"\u03b8 s", "dead_time_s", 3},
        {"fit RMS RPM", "fit_rms_rpm", 2},
    }};
    return columns;
}

std::string numberText(double value, int decimals)
{
    double scale = std::pow(10.0, decimals);
    // Whatever would round to zero is made a plain zero: -0.004 with 2 decimals scales to 0.4,
    // under 0.5, and prints as 0.00.
    if (std::fabs(value) * scale < 0.5)
        value = 0;  // no "-0.00"
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return "?";
    return std::string(text, end);
}

std::string figureText(const Figure& figure, int decimals)
{
    return figure.value ? numberText(*figure.value, decimals) : std::string(noFigure);
}

std::string stepNotes(const StepFigures& step, const char* separator, bool csvNames)
{
    // Each reason once, with the figures it stands for, in the columns' order.
    std::vector<std::pair<std::string, std::string>> reasons;
    const auto& columns = figureColumns();
    auto figures = step.figures();
    std::size_t missing = 0;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        if (figures[i]->value)
            continue;
        ++missing;
        const char* name = csvNames ? columns[i].csvName : columns[i].title;
        auto it = reasons.begin();
        // Reasons are matched by their exact text, so figures are grouped only if their reasons
        // are worded alike. When a reset comes after 90 % was reached, the nine other figures
        // share one entry and the rise time has none.
        while (it != reasons.end() && it->second != figures[i]->why)
            ++it;
        if (it == reasons.end())
            reasons.emplace_back(name, figures[i]->why);
        else
            it->first += std::string(", ") + name;
    }
    std::string notes;
    for (const auto& [names, why] : reasons) {
        if (!notes.empty())
            notes += separator;
        // The names give way to "no figures" only when all are missing for a single reason; with
        // two reasons each keeps its names, so the reader can tell which figure lacks what.
        notes += (missing == figures.size() && reasons.size() == 1 ? std::string("no figures") : names) + ": " + why;
    }
    return notes;
}

std::string stepHeader(StepFormat format)
{
    const auto& columns = figureColumns();
    if (format == StepFormat::Table) {
        std::string line = padLeft("step", stepWidth);
        for (const char* title : {"set at s", "from RPM", "to RPM"})
            line += "  " + padLeft(title, numberWidth);
        // A title wider than the common width widens its column: "overshoot RPM" takes 13 places,
        // not 9. stepRow computes the same width, which keeps the numbers under their titles.
        for (const auto& column : columns)
            line += "  " + padLeft(column.title, std::max<std::size_t>(numberWidth, shownWidth(column.title)));
        line += "  " + padLeft("window s", numberWidth) + "  ended by\n";
        return line;
    }
    const char* sep = format == StepFormat::Csv ? "," : "\t";
    std::string line = std::string("step") + sep + "set_at_s" + sep + "from_rpm" + sep + "to_rpm";
    for (const auto& column : columns) {
        line += sep;
        line += column.csvName;
    }
    line += std::string(sep) + "window_s" + sep + "ended_by" + sep + "notes";
    return line + (format == StepFormat::Csv ? "\r\n" : "\n");
}

std::string stepRow(const StepFigures& step, StepFormat format)
{
    const auto& columns = figureColumns();
    if (format == StepFormat::Table) {
        Cells c = cellsOf(step, false);
        std::string line = padLeft(c.step, stepWidth);
        for (const std::string* cell : {&c.setAt, &c.from, &c.to})
            line += "  " + padLeft(*cell, numberWidth);
        for (std::size_t i = 0; i < columns.size(); ++i)
            line += "  " + padLeft(c.figures[i], std::max<std::size_t>(numberWidth, shownWidth(columns[i].title)));
        line += "  " + padLeft(c.window, numberWidth) + "  " + c.ended + "\n";
        std::string notes = stepNotes(step, "\n", false);
        std::size_t at = 0;
        // Each note on a line of its own, indented under its row.
        while (!notes.empty() && at != std::string::npos) {
            std::size_t nl = notes.find('\n', at);
            line += std::string(stepWidth + 2, ' ') + notes.substr(at, nl == std::string::npos ? nl : nl - at) + "\n";
            at = nl == std::string::npos ? nl : nl + 1;
        }
        return line;
    }
    Cells c = cellsOf(step, true);
    bool csv = format == StepFormat::Csv;
    const char* sep = csv ? "," : "\t";
    // A lost link's own reason is joined to this cell, so it is kept even when the notes give
    // another cause, such as no speed before the Set.
    std::string ended = step.end == WindowEnd::Lost && !step.endDetail.empty()
                            ? c.ended + ": " + step.endDetail
                            : c.ended;
    std::string notes = stepNotes(step, "; ", true);
    if (!csv) {  // a tab or line end inside a cell would break the copied table
        for (std::string* text : {&ended, &notes})
            for (char& ch : *text)
                if (ch == '\t' || ch == '\n' || ch == '\r')
                    ch = ' ';
    }
    std::string line = c.step + sep + c.setAt + sep + c.from + sep + c.to;
    for (const std::string& figure : c.figures)
        line += sep + figure;
    // Only these two cells can hold free text, so only they are quoted for CSV; the others are
    // built from numbers.
    line += sep + c.window + sep + (csv ? csvField(ended) : ended) + sep + (csv ? csvField(notes) : notes);
    return line + (csv ? "\r\n" : "\n");
}

// Rows are written from the callback while the recording is still being analysed, so a later bad
// line cannot take them back. If the reader has an error from the start, the function returns
// without touching out, rows or dropped.
std::string analyseRecordingTo(const std::string& path, StepFormat format, std::FILE* out, std::uint64_t* rows,
                               std::uint64_t* dropped)
{
    RecordingReader reader(path);
    if (!reader.error().empty())
        return reader.error();
    // The header goes out with the first step, or at the end of a good recording: a file
    // that is no recording writes nothing at all.
    bool headed = false;
    auto head = [&] {
        // exchange sets the flag and returns its old value, so the header is written on the first
        // call only, whichever caller comes first.
        if (!std::exchange(headed, true))
            std::fputs(stepHeader(format).c_str(), out);
    };
    StepResponse analysis([&](const StepFigures& step) {
        head();
        std::string text = stepRow(step, format);
        std::fwrite(text.data(), 1, text.size(), out);
    });
    std::string error = analyseRecording(reader, analysis, dropped);
    if (error.empty())
        head();
    if (rows)
        *rows = reader.rows();
    return error;
}

}  // namespace korvane
