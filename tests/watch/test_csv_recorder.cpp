// The recorder without a window: each event of the link as its row, whole rows only, every
// row either in the file or counted as dropped, a file that cannot be made, and a name
// beyond ASCII kept as that name. The same source runs on Linux and under Wine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "CsvRecorder.h"
#include "OsError.h"
#include "SpeedTraceCore.h"
#include "TempFile.h"

namespace {

using korvane::CsvRecorder;

// A trace with no chart to hand points to.
class Trace : public korvane::SpeedTraceCore {
    void postChartDelivery() override {}
};

std::string contentOf(const std::string& path)
{
    std::ifstream in(korvane::fsPath(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rows after the header, each without its CRLF; the file must end in one.
std::vector<std::string> rowsOf(const std::string& text)
{
    std::vector<std::string> rows;
    const std::string header = korvane::csvHeader;
    EXPECT_EQ(text.substr(0, header.size()), header);
    for (std::size_t at = header.size(); at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a row without its line end: " << text.substr(at);
        if (end == std::string::npos)
            break;
        rows.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return rows;
}

const std::regex timed("^([0-9]+\\.[0-9]{3}),(.*)$");

// The row without its time, after checking the time's shape and order.
std::vector<std::string> untimed(const std::vector<std::string>& rows)
{
    std::vector<std::string> out;
    double before = 0;
    for (const std::string& row : rows) {
        std::smatch m;
        if (!std::regex_match(row, m, timed)) {
            ADD_FAILURE() << "not a timed row: " << row;
            continue;
        }
        const double t = std::stod(m[1].str());
        EXPECT_GE(t, before) << row;
        before = t;
        out.push_back(m[2].str());
    }
    return out;
}

TEST(CsvRecorder, EachEventIsItsRowInAFileOfThatName)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string name = "run-\xc3\xa9.csv";  // run-é.csv
    const std::string path = folder.path(name);
    Trace trace;
    std::atomic<int> changes{0};
    auto recorder = CsvRecorder::start(trace, path, [&] { ++changes; });
    trace.linkOpened();
    trace.report(120);
    trace.setPointSent(300);
    trace.report(150);
    trace.resetGiven();
    trace.linkStopped();
    trace.linkOpened();
#ifdef _WIN32
    const int gone = 31;  // ERROR_GEN_FAILURE
#else
    const int gone = EIO;
#endif
    trace.linkLost(gone);
    trace.linkLost(0);
    EXPECT_EQ(recorder->stop(), "");
    EXPECT_EQ(recorder->failure(), "");
    EXPECT_EQ(recorder->rows(), 9u);
    EXPECT_GE(changes.load(), 1);

    std::string lost = "lost: " + korvane::osErrorMessage(gone);
#ifdef _WIN32
    for (char& c : lost)  // the system's words, kept to one field
        if (c == ',')
            c = ' ';
    EXPECT_NE(lost, "lost: ");
#else
    EXPECT_EQ(lost, "lost: Input/output error");
#endif
    const std::vector<std::string> expected = {
        ",,open",          "120,,report",  ",300,set",     "150,300,report", ",300,reset",
        ",300,stop",       ",300,open",    ",300," + lost, ",300,lost: the received-characters handler failed",
    };
    EXPECT_EQ(untimed(rowsOf(contentOf(path))), expected);

    // That name and no other: the folder holds the one file, named as it was given.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(korvane::fsPath(folder.path(""))))
        names.push_back(korvane::pathBytes(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{name});
}

// A burst beyond the queue: every report is a whole row in the file or counted in the
// dropped-rows row that ends it.
TEST(CsvRecorder, EveryRowIsWrittenWholeOrCounted)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.path("burst.csv");
    Trace trace;
    auto recorder = CsvRecorder::start(trace, path, {});
    constexpr int burst = 4 * static_cast<int>(korvane::RecordFeed::capacity);
    for (int i = 0; i < burst; ++i)
        trace.report(i % 512);
    EXPECT_EQ(recorder->stop(), "");
    const std::vector<std::string> rows = rowsOf(contentOf(path));
    ASSERT_FALSE(rows.empty());
    std::uint64_t reports = 0, dropped = 0;
    const std::regex report("^[0-9]+\\.[0-9]{3},[0-9]+,,report$");
    const std::regex droppedRow("^[0-9]+\\.[0-9]{3},,,dropped ([0-9]+) rows$");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::smatch m;
        if (std::regex_match(rows[i], report)) {
            ++reports;
        } else if (std::regex_match(rows[i], m, droppedRow)) {
            EXPECT_EQ(i, rows.size() - 1) << "the dropped-rows row comes last";
            dropped = std::stoull(m[1].str());
        } else {
            ADD_FAILURE() << "row " << i << " is no whole row: " << rows[i];
        }
    }
    EXPECT_EQ(reports, recorder->rows());
    EXPECT_EQ(dropped, recorder->dropped());
    EXPECT_EQ(reports + dropped, static_cast<std::uint64_t>(burst));
}

// A file that cannot be made ends the recording with the system's reason; the trace goes on.
TEST(CsvRecorder, AFileThatCannotBeMadeSaysWhy)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.path("no-such-folder/run.csv");
    Trace trace;
    std::atomic<int> changes{0};
    auto recorder = CsvRecorder::start(trace, path, [&] { ++changes; });
    trace.report(5);
#ifdef _WIN32
    const std::string why = korvane::osErrorText(3);  // ERROR_PATH_NOT_FOUND
#else
    const std::string why = "No such file or directory (error 2)";
#endif
    const std::string said = "Cannot record to \"" + path + "\": " + why + ".";
    EXPECT_EQ(recorder->stop(), said);
    EXPECT_EQ(recorder->failure(), said);
    EXPECT_EQ(recorder->state(), CsvRecorder::State::Ended);
    EXPECT_GE(changes.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(korvane::fsPath(path)));
}

#ifndef _WIN32
// A disk that is full from the first byte: said as the system says it. (Linux only: /dev/full
// is Linux's, and Wine's prefix has no drive onto it. A disk filling in the middle of a row
// is tests/watch/test_recorder.cpp's, on a small tmpfs.)
TEST(CsvRecorder, AFullDiskStopsTheRecordingAndSaysWhy)
{
    Trace trace;
    auto recorder = CsvRecorder::start(trace, "/dev/full", {});
    trace.report(5);
    EXPECT_EQ(recorder->stop(),
              "Cannot write the recording \"/dev/full\": No space left on device (error 28). The recording has stopped.");
}
#endif

#ifdef _WIN32
// A file that stops taking bytes: a pipe of the test's own that nobody reads. Stop gives up
// on it at its limit and counts the rows never written, as on Linux, where a full FIFO
// holds the writer (tests/watch/test_recorder.cpp).
TEST(CsvRecorder, AStalledFileIsGivenUpOnWithItsRowsCounted)
{
    const std::wstring name = L"\\\\.\\pipe\\korvane-stall-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    const std::string path(name.begin(), name.end());  // ASCII
    Trace trace;
    auto recorder = CsvRecorder::start(trace, path, {});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recorder->state() != CsvRecorder::State::Recording && recorder->failure().empty() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(recorder->failure(), "");
    ASSERT_EQ(recorder->state(), CsvRecorder::State::Recording);
    for (int i = 0; i < 5000; ++i)
        trace.report(i % 512);
    const std::string said = recorder->stop(std::chrono::milliseconds(300));
    const std::regex stalled("^The recording \"(.*)\" stopped taking rows: ([0-9]+) rows were not written\\.$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(said, m, stalled)) << said;
    EXPECT_EQ(m[1].str(), path);
    // The header may be in the pipe; every report is counted as not written.
    EXPECT_GE(std::stoull(m[2].str()), 5000u);
    ::CloseHandle(server);  // the writer left behind finds its pipe gone and ends
}
#endif

}  // namespace
