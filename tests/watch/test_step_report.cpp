// The figures as text: numbers with a dot and no negative zero, the aligned table's
// columns, CSV that a CSV reader takes back, the copied text, and --analyse's output
// around a bad line.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StepReport.h"
#include "TempFile.h"

using korvane::Figure;
using korvane::StepFigures;
using korvane::StepFormat;
using korvane::WindowEnd;

namespace {

// Cuts at each '\n'. A final '\n' closes the last line and opens no empty one, so "a\nb\n" gives
// two entries and an empty text gives none. A '\r' stays on its line.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        // Without a further '\n', nl is npos and the count comes out huge; substr clamps it to the
        // end of the text, so an unterminated last line is kept whole.
        out.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// Code points, so that a dash takes one column as it does on a terminal.
std::u32string columns(const std::string& utf8)
{
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length of the sequence: an em dash is E2 80 94, and 0xE2 lies
        // between 0xE0 and 0xF0, so n is 3. The input has to be valid UTF-8, as continuation bytes
        // are not checked.
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits. For the em dash 0x7F >> 3 is 0x0F and
        // leaves 2; the two bytes after it add six bits each, which gives 0x2014.
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        out += cp;
        i += static_cast<std::size_t>(n);
    }
    return out;
}

// RFC 4180 fields of one line (no line ends inside).
std::vector<std::string> csvFields(const std::string& line)
{
    // Starting with one empty field makes n separators give n + 1 fields, and an empty last cell
    // still counts.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // The doubled quote has to be tested before the single one. Otherwise "" inside a quoted
        // field would switch quoting off and on again and the quote mark itself would be lost.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            // A comma inside quotes fails this test and is kept as text by the last branch; the
            // notes field, which lists names with commas, depends on that.
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

// Knows no quoting, unlike csvFields: a separator within a cell's text starts a new cell, which is
// what the test of the copied text relies on.
std::vector<std::string> split(const std::string& line, char sep)
{
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == sep)
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    return fields;
}

// A step from 100 to 344 RPM with all its figures and a window of exactly 10 s. Several values
// carry more digits than are printed, so that rounding shows, and the error of -0.004 would become
// a negative zero at two decimals.
StepFigures whole()
{
    StepFigures f;
    f.number = 3;
    f.setAt = 12.3456;
    f.from = 100;
    f.to = 344;
    f.endAt = 22.3456;
    f.end = WindowEnd::TimeLimit;
    f.band = 4.88;
    f.riseTime = Figure::of(0.659);
    f.overshootRpm = Figure::of(39.0);
    f.overshootPercent = Figure::of(15.98);
    f.settlingTime = Figure::of(1.2);
    f.steadyStateError = Figure::of(-0.004);
    f.peakTime = Figure::of(0.6);
    f.gain = Figure::of(0.9987);
    f.timeConstant = Figure::of(0.30042);
    f.deadTime = Figure::of(0.0123);
    f.fitRms = Figure::of(0.291);
    return f;
}

// The same step without a starting speed, ended by a lost link. Nine figures share one reason and
// the rise time has its own, so the notes must group by reason. The comma and quote marks in the
// rise reason force the CSV writer to quote and double.
StepFigures cut()
{
    StepFigures f = whole();
    f.number = 4;
    f.from.reset();
    f.end = WindowEnd::Lost;
    f.endDetail = "Input/output error";
    for (Figure* figure : {&f.overshootRpm, &f.overshootPercent, &f.settlingTime, &f.steadyStateError, &f.peakTime,
                           &f.gain, &f.timeConstant, &f.deadTime, &f.fitRms})
        *figure = Figure::none("the link was lost first (Input/output error)");
    f.riseTime = Figure::none("the speed has not yet reached 90 %, \"quoted\"");
    return f;
}

TEST(StepReport, NumbersHaveADotAndNoNegativeZero)
{
    EXPECT_EQ(korvane::numberText(1.23456, 3), "1.235");
    EXPECT_EQ(korvane::numberText(-0.004, 2), "0.00");
    EXPECT_EQ(korvane::numberText(-12, 2), "-12.00");
    EXPECT_EQ(korvane::numberText(344, 0), "344");
    // A figure without a value prints as an em dash alone; its reason is left to the notes.
    EXPECT_EQ(korvane::figureText(Figure::none("why"), 3), "\u2014");
}

TEST(StepReport, TableColumnsLineUpUnderTheirTitles)
{
    std::vector<std::string> text = lines(korvane::stepHeader(StepFormat::Table) +
                                          korvane::stepRow(whole(), StepFormat::Table) +
                                          korvane::stepRow(cut(), StepFormat::Table));
    ASSERT_GE(text.size(), 4u);
    std::u32string head = columns(text[0]);
    // Each title's right edge; every value ends on it, the last column starts under its title.
    std::vector<std::size_t> rightEdges;
    // An edge is the first blank after a title, and only where a second blank follows. The single
    // space within a title such as "fit RMS RPM" is therefore not taken for the end of a column.
    for (std::size_t i = 1; i < head.size(); ++i)
        if (head[i] == U' ' && head[i - 1] != U' ' && i + 1 < head.size() && head[i + 1] == U' ')
            rightEdges.push_back(i);
    ASSERT_EQ(rightEdges.size(), 15u) << text[0];  // every column but the last
    for (const std::string& row : {text[1], text[2]}) {
        std::u32string r = columns(row);
        // A value lines up when the column before the edge is filled and the edge itself is blank.
        // A missing figure passes too, its dash being one column wide once decoded.
        for (std::size_t edge : rightEdges) {
            ASSERT_LT(edge, r.size()) << row;
            EXPECT_NE(r[edge - 1], U' ') << row << " at " << edge;
            EXPECT_EQ(r[edge], U' ') << row << " at " << edge;
        }
    }
    EXPECT_EQ(text[1].substr(text[1].size() - 4), "10 s");
    EXPECT_NE(text[1].find("0.659"), std::string::npos);
    // The blanks on both sides pin the whole cell, so a value printed with more decimals would not
    // match.
    EXPECT_NE(text[1].find("  0.999  "), std::string::npos) << "K";
    EXPECT_NE(text[1].find("  0.300  "), std::string::npos) << "tau";
    EXPECT_NE(text[1].find("  0.012  "), std::string::npos) << "theta";
    EXPECT_NE(text[1].find("  0.29  "), std::string::npos) << "fit RMS";
    EXPECT_EQ(text[1].find("-0.00"), std::string::npos) << "no negative zero";
    // The cut step's notes, one reason a line, indented under it.
    EXPECT_EQ(text[3], "      rise s: the speed has not yet reached 90 %, \"quoted\"");
    EXPECT_EQ(text[4], "      overshoot RPM, overshoot %, settling s, error RPM, peak s, K, \u03c4 s, \u03b8 s, fit "
                       "RMS RPM: the link was lost first (Input/output error)");
    // The exact count also shows that the complete step added no note lines of its own.
    EXPECT_EQ(text.size(), 5u);
}

// When all ten figures lack a value for the same reason, the notes say "no figures" once instead
// of listing ten titles; a complete step gives an empty text.
TEST(StepReport, StepWithoutFiguresHasOneNote)
{
    StepFigures f = whole();
    for (Figure* figure : {&f.riseTime, &f.overshootRpm, &f.overshootPercent, &f.settlingTime, &f.steadyStateError,
                           &f.peakTime, &f.gain, &f.timeConstant, &f.deadTime, &f.fitRms})
        *figure = Figure::none("a reset came first");
    EXPECT_EQ(korvane::stepNotes(f, "; ", false), "no figures: a reset came first");
    EXPECT_EQ(korvane::stepNotes(whole(), "; ", false), "");
}

TEST(StepReport, CsvReadsBackFieldByField)
{
    std::string header = korvane::stepHeader(StepFormat::Csv);
    ASSERT_EQ(header.substr(header.size() - 2), "\r\n");
    std::vector<std::string> names = csvFields(header.substr(0, header.size() - 2));
    EXPECT_EQ(names, (std::vector<std::string>{"step", "set_at_s", "from_rpm", "to_rpm", "rise_time_s",
                                               "overshoot_rpm", "overshoot_percent", "settling_time_s",
                                               "steady_state_error_rpm", "peak_time_s", "gain", "time_constant_s",
                                               "dead_time_s", "fit_rms_rpm", "window_s", "ended_by", "notes"}));
    std::string row = korvane::stepRow(cut(), StepFormat::Csv);
    ASSERT_EQ(row.substr(row.size() - 2), "\r\n");
    std::vector<std::string> fields = csvFields(row.substr(0, row.size() - 2));
    // A comma or quote mark written without proper quoting would shift or add fields and show up
    // here, before the fields are read by index.
    ASSERT_EQ(fields.size(), names.size()) << row;
    EXPECT_EQ(fields[0], "4");
    EXPECT_EQ(fields[1], "12.346");
    EXPECT_EQ(fields[2], "");  // no speed before the Set
    EXPECT_EQ(fields[3], "344");
    // Fields 4 to 13 are the ten figures. CSV leaves a missing one empty, where the table has a
    // dash, and the reasons go to the last field.
    for (std::size_t i = 4; i <= 13; ++i)
        EXPECT_EQ(fields[i], "") << names[i];
    EXPECT_EQ(fields[14], "10.000");
    EXPECT_EQ(fields[15], "link lost: Input/output error");
    EXPECT_EQ(fields[16], "rise_time_s: the speed has not yet reached 90 %, \"quoted\"; overshoot_rpm, "
                          "overshoot_percent, settling_time_s, steady_state_error_rpm, peak_time_s, gain, "
                          "time_constant_s, dead_time_s, fit_rms_rpm: the link was lost first (Input/output error)");

    row = korvane::stepRow(whole(), StepFormat::Csv);
    fields = csvFields(row.substr(0, row.size() - 2));
    ASSERT_EQ(fields.size(), names.size());
    // The end iterator is exclusive, so this takes the same fields 4 to 13. Decimals differ by
    // column: 15.98 becomes 16.0 with one, 0.291 becomes 0.29 with two, 1.2 becomes 1.200 with
    // three.
    EXPECT_EQ((std::vector<std::string>(fields.begin() + 4, fields.begin() + 14)),
              (std::vector<std::string>{"0.659", "39.0", "16.0", "1.200", "0.00", "0.600", "0.999", "0.300", "0.012",
                                        "0.29"}));
    EXPECT_EQ(fields[16], "");
}

TEST(StepReport, CopiedTextIsOneCellPerTab)
{
    StepFigures f = cut();
    // A tab copied unchanged from this detail would give the row one cell more than the header
    // has.
    f.endDetail = "odd\tcause";
    std::string header = korvane::stepHeader(StepFormat::Tabs);
    std::string row = korvane::stepRow(f, StepFormat::Tabs);
    ASSERT_EQ(row.back(), '\n');
    EXPECT_EQ(split(row.substr(0, row.size() - 1), '\t').size(), split(header.substr(0, header.size() - 1), '\t').size());
    EXPECT_EQ(row.find('\r'), std::string::npos);
}

TEST(StepReport, AnalyseWritesTheStepsBeforeABadLine)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    std::string content = "time_s,speed_rpm,set_point_rpm,event\r\n0.000,100,,report\r\n0.010,,400,set\r\n"
                          "0.020,400,400,report\r\n0.030,,200,set\r\n0.040,200,200,report\r\n"
                          "0.030,200,200,report\r\n";
    std::string path = folder.write("back.csv", content);
    std::string outPath = folder.path("out.txt");
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::uint64_t rows = 0;
    std::string error = korvane::analyseRecordingTo(path, StepFormat::Csv, out, &rows);
    // Closing flushes the buffered output, so the file is complete when it is opened again for
    // reading.
    std::fclose(out);
    EXPECT_EQ(error, "line 7: the time goes back: 0.030 s after 0.040 s on the line before");
    EXPECT_EQ(rows, 5u);
    std::FILE* in = std::fopen(outPath.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::string text;
    // c is an int so that EOF stays distinct from a byte of 0xFF.
    for (int c; (c = std::fgetc(in)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(in);
    std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), 3u) << text;  // the header, the step ended by the second Set, the last one cut
    EXPECT_EQ(csvFields(got[1])[15], "next Set");
    EXPECT_EQ(csvFields(got[2])[15], "end of recording");
}

}  // namespace
