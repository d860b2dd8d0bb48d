// korvane-panel --analyse as a user runs it: each kind of bad file with its line and
// status 2, no display and no device opened (watched by strace), and the figures of a
// recording of the virtual board against its motor's own dynamics.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QDir>
#include <QTemporaryDir>

#include "BoardModel.h"
#include "ChildProcess.h"
#include "CsvRecorder.h"
#include "Messages.h"
#include "ModelBound.h"
#include "SpeedTrace.h"

using korvane::Finished;
using korvane::linesOf;
using korvane::openedFiles;

namespace {

// No display at all: a program that tried to open a window would fail loudly.
std::vector<std::string> withoutDisplay(std::vector<std::string> more = {})
{
    more.push_back("QT_QPA_PLATFORM=xcb");
    return korvane::environmentWith({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, more);
}

Finished runWithoutDisplay(const std::vector<std::string>& args)
{
    return korvane::runProgram(args, withoutDisplay());
}

const std::string recordingHeader = "time_s,speed_rpm,set_point_rpm,event\r\n";

// A file of the test's own in a folder of its own, gone with the test.
class AnalyseFiles : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content)
    {
        std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    QTemporaryDir dir_;
};

// RFC 4180 fields of one CSV line.
std::vector<std::string> csvFields(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += line[i];
    }
    return fields;
}

struct BadRecording {
    const char* name;
    std::string content;
    std::string message;  // after "korvane-panel: <path>: "
    bool stepsBefore;     // a step ended before the bad line, and is printed
    friend void PrintTo(const BadRecording& row, std::ostream* os) { *os << row.name; }
};

class AnalyseBadFile : public AnalyseFiles, public ::testing::WithParamInterface<BadRecording> {};

TEST_P(AnalyseBadFile, NamesTheLineAndExitsWithTwo)
{
    const BadRecording& row = GetParam();
    std::string path = write("bad.csv", row.content);
    Finished done = runWithoutDisplay({KORVANE_PANEL_EXE, "--analyse", path});
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.err, "korvane-panel: " + path + ": " + row.message + "\n");
    // A file that is no recording writes nothing on stdout, not even the table's header.
    if (row.stepsBefore)  // the header, then the step
        EXPECT_TRUE(done.out.rfind("step ", 0) == 0 && linesOf(done.out).size() >= 2u) << done.out;
    else
        EXPECT_EQ(done.out, "");
}

const std::string goodRows = "0.000,100,,report\r\n0.010,,300,set\r\n0.020,120,300,report\r\n";

INSTANTIATE_TEST_SUITE_P(
    Kinds, AnalyseBadFile,
    ::testing::Values(
        BadRecording{"NotOurHeader", "Time,Speed\r\n0.0,100\r\n",
                     "line 1: not a Korvane speed recording: the first line is \"Time,Speed\" where "
                     "time_s,speed_rpm,set_point_rpm,event was expected",
                     false},
        BadRecording{"ShortRow", recordingHeader + goodRows + "0.030,130\r\n",
                     "line 5: a short row: 2 of the 4 fields time_s,speed_rpm,set_point_rpm,event in \"0.030,130\"",
                     true},
        BadRecording{"NotANumber", recordingHeader + goodRows + "0.030,13O,300,report\r\n",
                     "line 5: speed_rpm is \"13O\", which is not a number", true},
        BadRecording{"TimeGoesBack", recordingHeader + goodRows + "0.015,130,300,report\r\n",
                     "line 5: the time goes back: 0.015 s after 0.020 s on the line before", true},
        BadRecording{"TruncatedLastRow", recordingHeader + goodRows + "0.030,130,30",
                     "line 5: the last row has no line end: the recording was cut off there", true},
        // Numbers no board sends and no message carries.
        BadRecording{"SpeedBeyondAnyBoard", recordingHeader + goodRows + "0.030,1e300,300,report\r\n",
                     "line 5: speed_rpm is \"1e300\", which is not a whole number from 0 to 511", true},
        BadRecording{"SetPointBelowZero", recordingHeader + "0.000,100,,report\r\n0.010,,-7e9,set\r\n",
                     "line 3: set_point_rpm is \"-7e9\", which is not a whole number from 0 to 511", false},
        BadRecording{"TimeBeforeTheStart", recordingHeader + "-1.000,100,,report\r\n",
                     "line 2: time_s is \"-1.000\", which is before the recording began", false},
        BadRecording{"HeaderOnly", recordingHeader, "it holds no rows", false},
        BadRecording{"DroppedPast64Bits", recordingHeader + goodRows + "0.500,,,dropped 99999999999999999999 rows\r\n",
                     "line 5: the event \"dropped 99999999999999999999 rows\" counts more rows than 18446744073709551615",
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalyseFiles, AMissingFileExitsWithTwo)
{
    std::string path = dir_.filePath("absent.csv").toStdString();
    Finished done = runWithoutDisplay({KORVANE_PANEL_EXE, "--analyse", path});
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.err, "korvane-panel: " + path + ": cannot open it: No such file or directory (error 2)\n");
    EXPECT_EQ(done.out, "");
}

// What is no regular file is refused before anything waits on it: a FIFO without a
// writer would hold the open for good.
TEST_F(AnalyseFiles, WhatIsNoRegularFileIsRefusedAtOnce)
{
    const std::string fifo = dir_.filePath("pipe.csv").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir_.path().toStdString();
    for (const auto& [path, why] : {std::pair{fifo, std::string("it is a FIFO, not a recording")},
                                    std::pair{folder, std::string("it is a directory, not a recording")}}) {
        Finished done = runWithoutDisplay({KORVANE_PANEL_EXE, "--analyse", path});
        EXPECT_EQ(done.status, 2) << path;
        EXPECT_EQ(done.err, "korvane-panel: " + path + ": " + why + "\n");
        EXPECT_EQ(done.out, "");
    }
}

// The figures and their reasons with a decimal point whatever the locale, as the chart
// shows them. Run once more under de_DE.UTF-8, where the C library writes a comma.
TEST_F(AnalyseFiles, FiguresReadTheSameInAnyLocale)
{
    if (const char* asked = std::getenv("KORVANE_TEST_LOCALE")) {
        // The locale must have been made and be found, or this would show nothing. Asked in
        // a child: loading it here would leave glibc's path list behind for the leak checker.
        Finished radix = korvane::runProgram({"/usr/bin/locale", "decimal_point"}, korvane::environmentWith({}, {}));
        ASSERT_EQ(radix.status, 0) << radix.err;
        ASSERT_EQ(radix.err, "") << asked << " was not found (LOCPATH " << std::getenv("LOCPATH") << ")";
        ASSERT_EQ(radix.out, ",\n") << asked;
    }
    // A step from 0 to 344 that stops at 300: its settling band, 2 % of the step, is 6.88 RPM.
    std::string csv = recordingHeader + "0.000,0,,report\r\n0.100,,344,set\r\n";
    for (int k = 1; k <= 120; ++k) {
        char row[64];
        std::snprintf(row, sizeof row, "%d.%03d,%d,344,report\r\n", (100 + k * 100) / 1000, (100 + k * 100) % 1000,
                      std::min(300, k * 30));
        csv += row;
    }
    std::string path = write("unsettled.csv", csv);
    for (const char* format : {"table", "csv"}) {
        Finished done = runWithoutDisplay({KORVANE_PANEL_EXE, "--analyse", path, "--format", format});
        ASSERT_EQ(done.status, 0) << done.err;
        EXPECT_NE(done.out.find("the speed was not within \u00b16.88 RPM of the set point"), std::string::npos)
            << done.out;
        EXPECT_NE(done.out.find("-44.00"), std::string::npos) << done.out;
        EXPECT_EQ(done.out.find("6,88"), std::string::npos) << done.out;
    }
}

TEST_F(AnalyseFiles, AFullDiskForTheFiguresExitsWithOne)
{
    std::string path = write("run.csv", recordingHeader + goodRows);
    Finished done = korvane::runProgram(
        {"/bin/sh", "-c", std::string(KORVANE_PANEL_EXE) + " --analyse '" + path + "' > /dev/full"}, withoutDisplay());
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.err, "korvane-panel: cannot write the figures: No space left on device (error 28)\n");
}

TEST_F(AnalyseFiles, RowsTheRecordingLostAreNamed)
{
    std::string path = write("lossy.csv", recordingHeader + goodRows + "0.500,,,dropped 7 rows\r\n");
    Finished done = runWithoutDisplay({KORVANE_PANEL_EXE, "--analyse", path});
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.err, "korvane-panel: " + path +
                            ": the recording says it dropped 7 rows (the disk fell behind); figures of the steps "
                            "around them may be off\n");
    EXPECT_EQ(linesOf(done.out).size(), 3u) << done.out;  // the header, the step and its note
}

TEST_F(AnalyseFiles, OpensNoPortAndNoDisplay)
{
    std::string path = write("run.csv", recordingHeader + goodRows + "0.500,,300,reset\r\n");
    const std::string traceFile = dir_.filePath("trace").toStdString();
    // The leak checker of a sanitizer build cannot run under ptrace.
    std::vector<std::string> args = korvane::straceOpens(traceFile, "connect");
    args.insert(args.end(), {KORVANE_PANEL_EXE, "--analyse", path, "--format", "csv"});
    Finished done = korvane::runProgram(args, withoutDisplay({"ASAN_OPTIONS=detect_leaks=0"}));
    std::vector<std::string> opened = openedFiles(traceFile);
    std::ifstream trace(traceFile);
    std::string calls((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    EXPECT_NE(std::find(opened.begin(), opened.end(), path), opened.end()) << "strace did not see the file opened";
    for (const std::string& p : opened)
        EXPECT_NE(p.rfind("/dev/", 0), 0u) << "opened " << p;
    EXPECT_EQ(calls.find("connect("), std::string::npos) << "no display server, no socket: " << calls;
    std::vector<std::string> lines = linesOf(done.out);
    ASSERT_EQ(lines.size(), 2u) << done.out;
    EXPECT_EQ(csvFields(lines[1])[15], "reset");
}

// The virtual board answering a step, recorded row by row as the recorder writes rows, at
// the board's own report rate: 600 typed, which the board reads as 344, then 100, then a
// Reset two seconds into that step. The figures must be those of the board's motor: a
// first-order lag of time constant tau, so a rise of tau ln 9, no overshoot, and the
// +-2 % band reached near tau ln 50.
TEST_F(AnalyseFiles, FiguresOfTheVirtualBoardFollowItsMotor)
{
    using korvane::BoardModel;
    using namespace std::chrono;
    const auto start = BoardModel::Clock::time_point{} + seconds(100);
    const std::int64_t startNs = duration_cast<nanoseconds>(start.time_since_epoch()).count();
    BoardModel board(start);
    std::string csv = recordingHeader;
    std::optional<int> setPoint;
    std::vector<double> reportTimes;  // s since the start
    auto row = [&](korvane::TraceEvent event, int value) {
        std::int64_t at = duration_cast<nanoseconds>(board.now().time_since_epoch()).count();
        if (event == korvane::TraceEvent::Set)
            setPoint = value;
        if (event == korvane::TraceEvent::Report)
            reportTimes.push_back(static_cast<double>(at - startNs) / 1e9);
        csv += korvane::csvRow({at, static_cast<std::int16_t>(value), event}, startNs, setPoint);
    };
    auto runUntil = [&](duration<double> at) {
        auto until = start + duration_cast<BoardModel::Clock::duration>(at);
        while (board.nextReportAt() <= until) {
            std::string bytes = board.advanceTo(board.nextReportAt());
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                row(korvane::TraceEvent::Report, korvane::decodeSpeedReport(bytes.substr(i, 2)));
        }
        board.advanceTo(until);
    };
    // The panel's Set: the first pair, 10 ms, the second pair; the trace has the set point carried.
    auto set = [&](int typed) {
        korvane::SetPointMessage message = korvane::encodeSetPoint(typed);
        board.receive(std::string(message.first.begin(), message.first.end()));
        row(korvane::TraceEvent::Set, korvane::setPointCarried(message));
        runUntil(board.now() - start + milliseconds(korvane::setPointPauseMs));
        board.receive(std::string(message.second.begin(), message.second.end()));
    };
    runUntil(seconds(1) + milliseconds(13));
    set(600);
    runUntil(seconds(12) + milliseconds(7));
    set(100);
    runUntil(seconds(14) + milliseconds(7));
    row(korvane::TraceEvent::Reset, 0);
    board.setDtr(false);
    runUntil(seconds(14) + milliseconds(157));
    board.setDtr(true);
    runUntil(seconds(15));

    Finished done = runWithoutDisplay({KORVANE_PANEL_EXE, "--analyse", write("board.csv", csv), "--format", "csv"});
    ASSERT_EQ(done.status, 0) << done.err;
    std::vector<std::string> lines = linesOf(done.out);
    ASSERT_EQ(lines.size(), 3u) << done.out;
    std::vector<std::string> names = csvFields(lines[0]);
    auto figures = [&](const std::string& line) {
        std::map<std::string, std::string> byName;
        std::vector<std::string> fields = csvFields(line);
        for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i)
            byName[names[i]] = fields[i];
        return byName;
    };
    auto number = [](const std::string& text) { return text.empty() ? std::nan("") : std::stod(text); };
    const double tau = BoardModel::timeConstantSeconds;
    const double period = duration<double>(BoardModel::reportPeriod).count();
    const double pause = korvane::setPointPauseMs / 1000.0;
    // The board takes the low byte first: for the pause it runs toward 88 (600's low byte),
    // then from where that left it toward 344: level(x) = 344 - (344 - head) e^(-x/tau).
    const double head = 88 * (1 - std::exp(-pause / tau));
    auto reached = [&](double level) { return pause + tau * std::log((344 - head) / (344 - level)); };
    // A crossing is found on the straight line between two reports. On this curve the line
    // is off by at most period^2 y''/8, which is period^2 / (8 tau) in time at any level;
    // whole RPM move the line by up to 0.5 RPM, 0.5 over the slope (344 - level) / tau in time.
    auto tolerance = [&](double level, double target) {
        return period * period / (8 * tau) + 0.5 * tau / std::fabs(target - level);
    };

    std::map<std::string, std::string> up = figures(lines[1]);
    EXPECT_EQ(up["from_rpm"], "0");
    EXPECT_EQ(up["to_rpm"], "344");
    EXPECT_EQ(up["ended_by"], "10 s");
    EXPECT_NEAR(number(up["rise_time_s"]), reached(0.9 * 344) - reached(0.1 * 344),
                tolerance(0.1 * 344, 344) + tolerance(0.9 * 344, 344));
    EXPECT_NEAR(reached(0.9 * 344) - reached(0.1 * 344), tau * std::log(9.0), 1e-9);
    EXPECT_EQ(up["overshoot_rpm"], "0.0");
    EXPECT_EQ(up["overshoot_percent"], "0.0");
    EXPECT_EQ(up["peak_time_s"], "");
    EXPECT_NE(up["notes"].find("peak_time_s: no overshoot"), std::string::npos) << up["notes"];
    const double bandEdge = 344 - 0.02 * 344;
    EXPECT_NEAR(number(up["settling_time_s"]), reached(bandEdge), tolerance(bandEdge, 344));
    EXPECT_EQ(up["steady_state_error_rpm"], "0.00");
    // After the pause the board runs exactly as a first-order lag toward 344 would have from
    // 0 had it started later: the model of gain 1, time constant tau and a dead time of
    // reached(0). Whole RPM deviate as in the step tests (a root mean square of
    // 1/sqrt(12)); six deviations of the fit at the board's report times, and the figures'
    // own rounding.
    const double setAt = 1.013;
    std::vector<double> times{0};
    for (double t : reportTimes)
        if (t > setAt && t <= setAt + 10)
            times.push_back(t - setAt);
    const korvane::FirstOrderModel motor{0, 344, tau, reached(0)};
    const korvane::ModelDeviations sd = korvane::modelDeviations(motor, times, 1 / std::sqrt(12.0), 344);
    EXPECT_NEAR(number(up["time_constant_s"]), tau, 6 * sd.tau + 0.0005);
    EXPECT_NEAR(number(up["dead_time_s"]), reached(0), 6 * sd.theta + 0.0005);
    EXPECT_NEAR(number(up["gain"]), 1.0, 6 * sd.gain + 0.0005);
    EXPECT_LE(number(up["fit_rms_rpm"]), 0.5);

    std::map<std::string, std::string> down = figures(lines[2]);
    EXPECT_EQ(down["from_rpm"], "344");
    EXPECT_EQ(down["to_rpm"], "100");
    EXPECT_EQ(down["ended_by"], "reset");
    // The first pair of 100 meets the flag of 344: for the pause the board runs toward
    // 356, which shifts both crossings alike and leaves the rise tau ln 9.
    EXPECT_NEAR(number(down["rise_time_s"]), tau * std::log(9.0),
                tolerance(344 - 0.1 * 244, 100) + tolerance(344 - 0.9 * 244, 100));
    EXPECT_EQ(down["settling_time_s"], "");
    EXPECT_EQ(down["notes"], "overshoot_rpm, overshoot_percent, settling_time_s, steady_state_error_rpm, "
                             "peak_time_s, gain, time_constant_s, dead_time_s, fit_rms_rpm: a reset came first");
}

// --report writes the PDF without a display: its header names the recording, and every
// figure that --format csv prints for a step is in its table, in the order of the columns.
TEST_F(AnalyseFiles, ReportHoldsTheHeaderAndEveryFigure)
{
    // 100 to 400 at 1 s and back to 200 at 6 s, first order with tau 0.3 s, at 480 reports a
    // second; a reset at 9 s cuts the second step short.
    std::string csv = recordingHeader;
    std::optional<int> setPoint;
    double level = 100, from = 100, setAt = 0;
    for (long k = 0; k < 480 * 10; ++k) {
        const std::int64_t atNs = k * 1'000'000'000LL / 480;
        const double t = static_cast<double>(atNs) / 1e9;
        if (k == 480 || k == 480 * 6) {
            setPoint = k == 480 ? 400 : 200;
            from = level;
            setAt = t;
            csv += korvane::csvRow({atNs, static_cast<std::int16_t>(*setPoint), korvane::TraceEvent::Set}, 0, setPoint);
        }
        if (k == 480 * 9)
            csv += korvane::csvRow({atNs, 0, korvane::TraceEvent::Reset}, 0, setPoint);
        if (setPoint)
            level = *setPoint + (from - *setPoint) * std::exp(-(t - setAt) / 0.3);
        csv += korvane::csvRow({atNs, static_cast<std::int16_t>(std::lround(level)), korvane::TraceEvent::Report}, 0,
                               setPoint);
    }
    const std::string path = write("lab.csv", csv);
    const std::string pdf = dir_.filePath("lab report.pdf").toStdString();
    Finished done = runWithoutDisplay({KORVANE_PANEL_EXE, "--analyse", path, "--format", "csv", "--report", pdf});
    ASSERT_EQ(done.status, 0) << done.err;
    std::vector<std::string> rows = linesOf(done.out);
    ASSERT_EQ(rows.size(), 3u) << done.out;

    Finished text = korvane::runProgram({PDFTOTEXT_EXE, "-layout", pdf, "-"}, korvane::environmentWith({}, {}));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("Korvane step-response report", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("Recording: " + path), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Port: not kept in the recording"), std::string::npos);
    EXPECT_NE(text.out.find("Programme: none"), std::string::npos);
    EXPECT_NE(text.out.find("Date: 20"), std::string::npos);
    EXPECT_NE(text.out.find("Steps (2)"), std::string::npos);
    // Each step's line: its figures (a dash for one missing) one after another.
    const std::vector<std::string> names = csvFields(rows[0]);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::vector<std::string> fields = csvFields(rows[r]);
        std::smatch line;
        const std::regex start("\\n *" + fields[0] + " +" + std::regex_replace(fields[1], std::regex("\\."), "\\.") + " ");
        ASSERT_TRUE(std::regex_search(text.out, line, start)) << "step " << fields[0] << " in\n" << text.out;
        std::size_t at = static_cast<std::size_t>(line.position(0) + line.length(0));
        for (std::size_t i = 2; i < names.size() && names[i] != "notes"; ++i) {
            std::string shown = fields[i].empty() ? "\u2014" : names[i] == "ended_by" ? fields[i].substr(0, 5) : fields[i];
            std::size_t next = text.out.find(shown, at);
            ASSERT_NE(next, std::string::npos) << names[i] << " " << shown << " of step " << fields[0];
            at = next + shown.size();
        }
    }
    EXPECT_NE(text.out.find("a reset came first"), std::string::npos);
    EXPECT_NE(text.out.find("0.300"), std::string::npos) << "the motor's tau";
}

}  // namespace
