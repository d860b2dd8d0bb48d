// --analyse as both faces run it: the figures of a small recording as text, byte for byte
// the same from the Linux build and the Windows one, and what a bad file says and exits with.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "Analyse.h"
#include "ScratchFolder.h"
#include "StartLine.h"

using korvane::Analysis;
using korvane::StartOptions;
using korvane::StepFormat;

namespace {

const std::string recordingHeader = "time_s,speed_rpm,set_point_rpm,event\r\n";

// 100 RPM, then a Set of 300 at 1 s that the motor follows with a time constant of 0.3 s,
// reported every 10 ms until 12 s; a Set of 200 at 12 s that the recording ends 0.5 s into.
std::string stepRecording()
{
    std::string text = recordingHeader;
    char row[64];
    for (int i = 0; i <= 1250; ++i) {
        const double t = i * 0.01;
        if (i == 100)
            text += "1.000,,300,set\r\n";
        if (i == 1200)
            text += "12.000,,200,set\r\n";
        double speed = 100;
        if (i > 1200)
            speed = 200 + 100 * std::exp(-(t - 12) / 0.3);
        else if (i > 100)
            speed = 300 - 200 * std::exp(-(t - 1) / 0.3);
        std::snprintf(row, sizeof row, "%.3f,%d,%s,report\r\n", t, static_cast<int>(std::lround(speed)),
                      i < 100 ? "" : i <= 1200 ? "300" : "200");
        text += row;
    }
    return text;
}

StartOptions analysing(const std::string& path, std::optional<StepFormat> format = {})
{
    StartOptions options;
    options.analyse = path;
    options.format = format;
    return options;
}

std::string contentsOf(std::FILE* file)
{
    std::rewind(file);
    std::string got;
    for (int c; (c = std::fgetc(file)) != EOF;)
        got += static_cast<char>(c);
    return got;
}

class AnalyseText : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.ok()); }
    korvane::ScratchFolder folder;
};

TEST_F(AnalyseText, FiguresOfAStepAsCsv)
{
    const std::string path = folder.write("step.csv", stepRecording());
    Analysis analysis = korvane::analyseRecordingFile(analysing(path, StepFormat::Csv));
    EXPECT_EQ(analysis.exitCode, 0);
    EXPECT_EQ(analysis.err, "");
    EXPECT_EQ(analysis.readError, "");
    EXPECT_EQ(analysis.out,
              "step,set_at_s,from_rpm,to_rpm,rise_time_s,overshoot_rpm,overshoot_percent,settling_time_s,"
              "steady_state_error_rpm,peak_time_s,gain,time_constant_s,dead_time_s,fit_rms_rpm,window_s,ended_by,"
              "notes\r\n"
              "1,1.000,100,300,0.658,0.0,0.0,1.140,0.00,,1.000,0.300,0.000,0.13,10.000,10 s,"
              "peak_time_s: no overshoot: the speed did not pass the set point\r\n"
              "2,12.000,300,200,,,,,,,,,,,0.500,end of recording,no figures: the recording ended first\r\n");
}

TEST_F(AnalyseText, FiguresOfAStepAsATableByDefault)
{
    const std::string path = folder.write("step.csv", stepRecording());
    Analysis analysis = korvane::analyseRecordingFile(analysing(path));
    EXPECT_EQ(analysis.exitCode, 0);
    // The model's symbols and the dash of a missing figure are UTF-8 on both systems.
    EXPECT_EQ(analysis.out,
              "step   set at s   from RPM     to RPM     rise s  overshoot RPM  overshoot %  settling s  error RPM"
              "     peak s          K        \u03c4 s        \u03b8 s  fit RMS RPM   window s  ended by\n"
              "   1      1.000        100        300      0.658            0.0          0.0       1.140       0.00"
              "          \u2014      1.000      0.300      0.000         0.13     10.000  10 s\n"
              "      peak s: no overshoot: the speed did not pass the set point\n"
              "   2     12.000        300        200          \u2014              \u2014            \u2014"
              "           \u2014          \u2014          \u2014          \u2014          \u2014          \u2014"
              "            \u2014      0.500  end of recording\n"
              "      no figures: the recording ended first\n");
}

// What was read before a bad line is printed; the line is named, with the file, and the
// program ends with 2.
TEST_F(AnalyseText, ABadLineIsNamedAfterTheStepsBeforeIt)
{
    std::string text = stepRecording();
    text += "12.400,200,200,report\r\n";  // back in time
    const std::string path = folder.write("back.csv", text);
    StartOptions options = analysing(path, StepFormat::Csv);
    options.program = korvane::Program::Demo;
    Analysis analysis = korvane::analyseRecordingFile(options);
    EXPECT_EQ(analysis.exitCode, 2);
    EXPECT_EQ(analysis.readError, "line 1255: the time goes back: 12.400 s after 12.500 s on the line before");
    EXPECT_EQ(analysis.err, "korvane-demo: " + path + ": " + analysis.readError + "\n");
    EXPECT_NE(analysis.out.find("\r\n1,1.000,100,300,0.658,"), std::string::npos) << analysis.out;
}

TEST_F(AnalyseText, AFileThatIsNoneIsRefusedWithTwo)
{
    Analysis missing = korvane::analyseRecordingFile(analysing(folder.path("none.csv")));
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.readError.rfind("cannot open it: ", 0), 0u) << missing.readError;
    EXPECT_EQ(missing.err, "korvane-panel: " + folder.path("none.csv") + ": " + missing.readError + "\n");

    Analysis empty = korvane::analyseRecordingFile(analysing(folder.write("empty.csv", recordingHeader)));
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_EQ(empty.out, "");  // no header for a file that holds no recording
    EXPECT_NE(empty.err.find(": it holds no rows"), std::string::npos) << empty.err;
}

TEST_F(AnalyseText, RowsTheRecordingLostAreNamedButEndNothing)
{
    const std::string path = folder.write(
        "lossy.csv", recordingHeader + "0.000,100,,report\r\n0.010,,300,set\r\n0.020,120,300,report\r\n"
                                       "0.500,,,dropped 7 rows\r\n");
    Analysis analysis = korvane::analyseRecordingFile(analysing(path, StepFormat::Csv));
    EXPECT_EQ(analysis.exitCode, 0);
    EXPECT_EQ(analysis.err, "korvane-panel: " + path +
                                ": the recording says it dropped 7 rows (the disk fell behind); figures of the steps "
                                "around them may be off\n");
}

// The whole of --analyse on streams: the figures on one, the complaint on the other.
TEST_F(AnalyseText, RunPrintsTheFiguresThenWhatIsWrong)
{
    std::string text = stepRecording();
    text += "12.510,20";  // cut off
    const std::string path = folder.write("cut.csv", text);
    std::FILE* out = std::fopen(folder.path("out.txt").c_str(), "wb+");
    std::FILE* err = std::fopen(folder.path("err.txt").c_str(), "wb+");
    ASSERT_TRUE(out && err);
    const int code = korvane::runAnalyse(analysing(path, StepFormat::Csv), out, err);
    const std::string printed = contentsOf(out), said = contentsOf(err);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(code, 2);
    const Analysis direct = korvane::analyseRecordingFile(analysing(path, StepFormat::Csv));
    EXPECT_EQ(printed, direct.out);
    EXPECT_EQ(said, direct.err);
    EXPECT_NE(said.find("line 1255: the last row has no line end"), std::string::npos) << said;
    EXPECT_NE(printed.find("\r\n2,12.000,300,200,"), std::string::npos) << printed;
}

// A stream that takes nothing (a full disk, a closed pipe) ends it with 1 and says so.
TEST_F(AnalyseText, FiguresThatCannotBeWrittenExitWithOne)
{
    const std::string path = folder.write("step.csv", stepRecording());
    const std::string readOnly = folder.write("read-only.txt", "");
    std::FILE* out = std::fopen(readOnly.c_str(), "rb");
    std::FILE* err = std::fopen(folder.path("err.txt").c_str(), "wb+");
    ASSERT_TRUE(out && err);
    const int code = korvane::runAnalyse(analysing(path), out, err);
    const std::string said = contentsOf(err);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(said.rfind("korvane-panel: cannot write the figures: ", 0), 0u) << said;
    EXPECT_EQ(said.find("(error 0)"), std::string::npos) << said;
}

}  // namespace
