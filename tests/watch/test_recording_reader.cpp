// The recording reader: every row kind the recorder writes, read back; every kind of
// bad file, with its line and its message; and rows across the reader's buffer.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "OsError.h"
#include "RecordingReader.h"
#include "StepResponse.h"
#include "TempFile.h"

using korvane::RecordedEvent;
using korvane::RecordedRow;
using korvane::RecordingReader;

namespace {

const std::string header = "time_s,speed_rpm,set_point_rpm,event\r\n";

TEST(RecordingReader, ReadsEveryKindOfRow)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    // A byte-order mark and a line ending in LF alone, as an editor may leave them.
    std::string path = folder.write("all.csv", "\xEF\xBB\xBF" + header +
                                                   "0.000,0,,report\r\n"
                                                   "0.010,,344,set\r\n"
                                                   "0.012,41,344,report\n"
                                                   "0.050,,344,reset\r\n"
                                                   "0.060,,344,stop\r\n"
                                                   "0.070,,344,lost: Input/output error, again\r\n"
                                                   "0.080,,,open\r\n"
                                                   "0.085,,,lost\r\n"
                                                   "0.090,,,dropped 12 rows\r\n");
    RecordingReader reader(path);
    std::vector<RecordedRow> rows;
    std::vector<std::string> details;
    // The checks on the details below use these strings, copied while their row is the current
    // one, and not the detail field of the rows kept in the vector.
    while (auto row = reader.next()) {
        rows.push_back(*row);
        details.emplace_back(row->detail);
    }
    // An empty error is what tells a file read to its end from one given up halfway, since next()
    // yields nothing in both cases.
    ASSERT_EQ(reader.error(), "");
    // An ASSERT and not an EXPECT, because the lines below index up to rows[8] and details[7].
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(reader.rows(), 9u);
    EXPECT_EQ(rows[0].event, RecordedEvent::Report);
    EXPECT_EQ(rows[0].speed, 0);
    EXPECT_FALSE(rows[0].setPoint);
    EXPECT_EQ(rows[0].line, 2);
    EXPECT_EQ(rows[1].event, RecordedEvent::Set);
    EXPECT_EQ(rows[1].setPoint, 344);
    EXPECT_FALSE(rows[1].speed);
    EXPECT_DOUBLE_EQ(rows[2].time, 0.012);
    EXPECT_EQ(rows[2].speed, 41);
    EXPECT_EQ(rows[3].event, RecordedEvent::Reset);
    EXPECT_EQ(rows[4].event, RecordedEvent::Stop);
    EXPECT_EQ(rows[5].event, RecordedEvent::Lost);
    // The event is the rest of the line after the third comma, so a comma inside the message does
    // not start a fifth field.
    EXPECT_EQ(details[5], "Input/output error, again");
    EXPECT_EQ(rows[6].event, RecordedEvent::Open);
    EXPECT_EQ(rows[7].event, RecordedEvent::Lost);
    // A bare "lost" is still a Lost row; only its detail is empty.
    EXPECT_EQ(details[7], "");
    EXPECT_EQ(rows[8].event, RecordedEvent::Dropped);
    EXPECT_EQ(rows[8].dropped, 12u);
    // The header and nine rows make ten lines: the one row that ends in LF alone counts as a line
    // just like those that end in CRLF.
    EXPECT_EQ(rows[8].line, 10);
}

TEST(RecordingReader, RowsAcrossItsBufferArriveWhole)
{
    // Rows of varied length, so that row ends fall everywhere in the 64 KiB the reader takes at once.
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    std::string content = header;
    // Rows run from 15 bytes ("0.5,0,,report" and CRLF) to 21 ("59999.5,511,,report" and CRLF), so
    // 60000 of them come to at least 900000 bytes, more than thirteen fillings of 64 KiB. The
    // speed is i % 512 to stay within the 0 to 511 that the reader accepts.
    const int rows = 60000;
    for (int i = 0; i < rows; ++i)
        content += std::to_string(i) + ".5," + std::to_string(i % 512) + ",,report\r\n";
    RecordingReader reader(folder.write("long.csv", content));
    int seen = 0;
    bool inOrder = true;
    while (auto row = reader.next()) {
        // Comparing doubles with == is exact here, as a whole number plus a half of this size has
        // an exact binary form. A row without a speed also clears the flag, because an empty
        // optional equals no number.
        inOrder = inOrder && row->time == seen + 0.5 && row->speed == seen % 512;
        ++seen;
    }
    EXPECT_EQ(reader.error(), "");
    // The order check alone would pass if the reader stopped early, so the count is compared as
    // well.
    EXPECT_EQ(seen, rows);
    EXPECT_TRUE(inOrder);
}

// One bad file and what the reader must make of it. The error is compared as a whole, so a change
// of wording in the reader has to be made here too.
struct Malformed {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    std::string content;
    int rowsBefore;  // the good rows read before the bad line
    std::string error;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of
    // the object's raw bytes.
    friend void PrintTo(const Malformed& row, std::ostream* os) { *os << row.name; }
};

class BadFile : public ::testing::TestWithParam<Malformed> {};

TEST_P(BadFile, NamesItsLineAndWhatIsWrong)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    RecordingReader reader(folder.write("bad.csv", GetParam().content));
    int rows = 0;
    // Counts the rows handed out before the failure: good rows ahead of a bad line still reach the
    // caller, and the bad line itself does not.
    while (reader.next())
        ++rows;
    EXPECT_EQ(reader.error(), GetParam().error);
    EXPECT_EQ(rows, GetParam().rowsBefore);
    // The error is final: a further call must not skip the bad line and resume with the rows after
    // it, as the EmptyLine case has one.
    EXPECT_FALSE(reader.next()) << "nothing after the error";
}

const std::string good = "0.100,5,,report\r\n";

INSTANTIATE_TEST_SUITE_P(
    Kinds, BadFile,
    ::testing::Values(
        Malformed{"NotOurHeader", "time,speed\r\n0.1,5\r\n", 0,
                  "line 1: not a Korvane speed recording: the first line is \"time,speed\" where "
                  "time_s,speed_rpm,set_point_rpm,event was expected"},
        Malformed{"BinaryHeader", std::string("\x89PNG\r\n\x1a\n", 8), 0,
                  "line 1: not a Korvane speed recording: the first line is \"?PNG\" where "
                  "time_s,speed_rpm,set_point_rpm,event was expected"},
        Malformed{"Empty", "", 0,
                  "line 1: the file is empty: a recording begins with the line time_s,speed_rpm,set_point_rpm,event"},
        Malformed{"ShortRow", header + good + "0.102,6,report\r\n", 1,
                  "line 3: a short row: 3 of the 4 fields time_s,speed_rpm,set_point_rpm,event in "
                  "\"0.102,6,report\""},
        Malformed{"EmptyLine", header + good + "\r\n" + good, 1, "line 3: an empty line where a row was expected"},
        Malformed{"TimeNotANumber", header + "0.1O0,5,,report\r\n", 0,
                  "line 2: time_s is \"0.1O0\", which is not a number"},
        Malformed{"SpeedNotANumber", header + good + "0.102,fast,,report\r\n", 1,
                  "line 3: speed_rpm is \"fast\", which is not a number"},
        Malformed{"SetPointNotANumber", header + "0.100,,3OO,set\r\n", 0,
                  "line 2: set_point_rpm is \"3OO\", which is not a number"},
        Malformed{"NotFinite", header + "nan,5,,report\r\n", 0, "line 2: time_s is \"nan\", which is not a number"},
        Malformed{"TimeGoesBack", header + "0.200,5,,report\r\n0.200,6,,report\r\n0.199,7,,report\r\n", 2,
                  "line 4: the time goes back: 0.199 s after 0.200 s on the line before"},
        Malformed{"TruncatedLastRow", header + good + "0.102,6,,repo", 1,
                  "line 3: the last row has no line end: the recording was cut off there"},
        Malformed{"ReportWithoutSpeed", header + "0.100,,300,report\r\n", 0,
                  "line 2: a report row without speed_rpm"},
        Malformed{"SetWithoutSetPoint", header + "0.100,,,set\r\n", 0, "line 2: a set row without set_point_rpm"},
        Malformed{"UnknownEvent", header + "0.100,5,,repot\r\n", 0,
                  "line 2: the event \"repot\" is none of report, set, reset, stop, open, lost or dropped <n> rows"},
        Malformed{"DroppedWithoutCount", header + "0.100,,,dropped many rows\r\n", 0,
                  "line 2: the event \"dropped many rows\" does not count its rows in digits"},
        Malformed{"LineTooLong", header + good + std::string(5000, '1') + "\r\n", 1,
                  "line 3: longer than 4096 characters: not a row of a recording"},
        // What the board and the message carry: whole speeds and set points in nine bits.
        Malformed{"SpeedOutOfAnyRange", header + good + "0.102,1e300,,report\r\n", 1,
                  "line 3: speed_rpm is \"1e300\", which is not a whole number from 0 to 511"},
        Malformed{"SpeedPastNineBits", header + "0.100,512,,report\r\n", 0,
                  "line 2: speed_rpm is \"512\", which is not a whole number from 0 to 511"},
        Malformed{"SpeedNotWhole", header + "0.100,300.5,,report\r\n", 0,
                  "line 2: speed_rpm is \"300.5\", which is not a whole number from 0 to 511"},
        Malformed{"SetPointNegative", header + good + "0.200,,-7e9,set\r\n", 1,
                  "line 3: set_point_rpm is \"-7e9\", which is not a whole number from 0 to 511"},
        Malformed{"SetPointOfAReportOutOfRange", header + "0.100,5,-1,report\r\n", 0,
                  "line 2: set_point_rpm is \"-1\", which is not a whole number from 0 to 511"},
        Malformed{"TimeNegative", header + "-0.500,5,,report\r\n", 0,
                  "line 2: time_s is \"-0.500\", which is before the recording began"},
        Malformed{"TimeInfinite", header + "inf,5,,report\r\n", 0, "line 2: time_s is \"inf\", which is not a number"},
        Malformed{"SpeedInfinite", header + "0.100,inf,,report\r\n", 0,
                  "line 2: speed_rpm is \"inf\", which is not a number"},
        Malformed{"HeaderOnly", header, 0, "it holds no rows"},
        Malformed{"DroppedMoreThanItCanCount", header + "0.100,,,dropped 18446744073709551616 rows\r\n", 0,
                  "line 2: the event \"dropped 18446744073709551616 rows\" counts more rows than "
                  "18446744073709551615"}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(RecordingReader, AFileThatCannotBeOpenedSaysWhy)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    // Nothing was written under this name. The error is there as soon as the reader is
    // constructed, before the first next().
    RecordingReader reader(folder.path("absent.csv"));
#ifdef _WIN32
    // The system's own words for its error 2, in whatever language it speaks.
    EXPECT_EQ(reader.error(), "cannot open it: " + korvane::osErrorText(2));
    // The comparison above takes its expected words from the program's own helper, so it could
    // hold for a placeholder too; this one requires real words for error 2.
    EXPECT_EQ(korvane::osErrorMessage(2).find("Unknown error"), std::string::npos) << reader.error();
#else
    EXPECT_EQ(reader.error(), "cannot open it: No such file or directory (error 2)");
#endif
    EXPECT_FALSE(reader.next());
}

// The name is the path's bytes: on Windows UTF-8, opened as that name and no other.
TEST(RecordingReader, ANameBeyondAsciiIsThatName)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    // The bytes C3 A9 are the UTF-8 form of a single accented letter, so the name is longer in
    // bytes than in characters.
    const std::string path = folder.write("run-\xc3\xa9.csv", header + "0.100,5,,report\r\n");
    RecordingReader reader(path);
    EXPECT_TRUE(reader.next()) << reader.error();
    EXPECT_EQ(reader.error(), "");
    // The size is in bytes and counts line ends: 38 for the header and 17 for the row make 55.
    EXPECT_EQ(reader.size(), header.size() + 17);
    // If the accent were folded away on writing, the file would be found under this plain name.
    RecordingReader other(folder.path("run-e.csv"));
    EXPECT_FALSE(other.next());
    // rfind with position 0 tests for a prefix; what follows it is the system's wording and is
    // left open.
    EXPECT_EQ(other.error().rfind("cannot open it: ", 0), 0u) << other.error();
}

// A row of exactly the longest length is taken, and one character more refused, whatever
// the line end.
TEST(RecordingReader, OneLimitOfLengthWhateverTheLineEnd)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string start = "0.100,,,lost: ";
    // The text after "lost: " is free, so padding it changes the length and breaks no other rule.
    // The start has 14 characters, which leaves 4082 to fill when the limit is 4096.
    const std::string longest = start + std::string(RecordingReader::longestLine - start.size(), 'x');
    ASSERT_EQ(longest.size(), RecordingReader::longestLine);
    // Were the CR counted as part of the row, the longest row would pass with LF and be refused
    // with CRLF. Both readers are destroyed at the end of each round, before their files are
    // written again under the same names.
    for (const char* end : {"\n", "\r\n"}) {
        RecordingReader taken(folder.write("longest.csv", header + longest + end));
        int rows = 0;
        while (taken.next())
            ++rows;
        EXPECT_EQ(taken.error(), "") << "line end " << (end[0] == '\r' ? "CRLF" : "LF");
        EXPECT_EQ(rows, 1);
        // One more "x" makes 4097 characters, the shortest row that must be refused.
        RecordingReader refused(folder.write("longer.csv", header + longest + "x" + end));
        EXPECT_FALSE(refused.next());
        EXPECT_EQ(refused.error(), "line 2: longer than 4096 characters: not a row of a recording")
            << "line end " << (end[0] == '\r' ? "CRLF" : "LF");
    }
}

// What is no regular file is refused at once, before anything is read: a FIFO without a
// writer would otherwise hold the reader in its open for good, and a serial port's open
// raises its DTR.
TEST(RecordingReader, WhatIsNoRegularFileIsRefusedAtOnce)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    struct Case {
        std::string path;
        std::string error;
    };
    std::vector<Case> cases = {{folder.path(""), "it is a directory, not a recording"}};
#ifdef _WIN32
    // Names the system keeps for its devices, wherever they stand. The check opens nothing;
    // the prefix's COM9 is a link of the tests' own that leads nowhere.
    cases.push_back({"NUL", "it is a character device, not a recording"});
    cases.push_back({"COM9", "it is a character device, not a recording"});
    cases.push_back({"\\\\.\\COM9", "it is a character device, not a recording"});
    cases.push_back({folder.path("nul"), "it is a character device, not a recording"});
    // A pipe of the test's own, which nobody writes into.
    const std::wstring pipeName = L"\\\\.\\pipe\\korvane-reader-" + std::to_wstring(::GetCurrentProcessId());
    // The handle stays open until after the loop, because the pipe's name vanishes with its last
    // handle and the reader would then find nothing there.
    HANDLE pipe = ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 0, 0, 0,
                                     nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
    // Narrowing each wide character to one char loses nothing, since the name is plain ASCII.
    cases.push_back({std::string(pipeName.begin(), pipeName.end()), "it is a pipe, not a recording"});
#else
    // FIFOs, sockets and device nodes are POSIX file kinds.
    const std::string fifo = folder.path("pipe.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string socketPath = folder.path("socket.csv");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that the terminating zero fits too; the strcpy below relies on this check.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what creates the socket's entry in the file system; it needs no listen() to be
    // there for the reader to meet.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    cases.push_back({fifo, "it is a FIFO, not a recording"});
    cases.push_back({"/dev/null", "it is a character device, not a recording"});
    cases.push_back({socketPath, "it is a socket, not a recording"});
#endif
    for (const auto& c : cases) {
        RecordingReader reader(c.path);
        EXPECT_EQ(reader.error(), c.error) << c.path;
        EXPECT_FALSE(reader.next()) << c.path;
        // Asked a second time because next() must leave the first reason in place and not replace
        // it with one of its own.
        EXPECT_EQ(reader.error(), c.error) << c.path;
    }
#ifdef _WIN32
    ::CloseHandle(pipe);
#else
    ::close(sock);
#endif
}

#ifndef _WIN32
// A link to a recording is read as the recording. (POSIX only: a Windows link needs a
// privilege that a test does not have.)
TEST(RecordingReader, ALinkToARecordingIsRead)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string target = folder.write("real.csv", header + good);
    const std::string link = folder.path("link.csv");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    RecordingReader reader(link);
    // The check for a regular file has to follow the link: judged by itself, the link is no
    // regular file and would be refused.
    EXPECT_TRUE(reader.next());
    EXPECT_EQ(reader.error(), "");
}
#endif

TEST(AnalyseRecording, FeedsEveryEventAndEndsAtTheLastRow)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    std::string content = header + "0.000,100,,report\r\n0.010,,400,set\r\n";
    // 100 + i * 2 runs from 102 to 300 and so has three digits throughout, which makes it right to
    // append it to "0." as milliseconds.
    for (int i = 1; i <= 100; ++i)
        content += "0." + std::to_string(100 + i * 2) + ",400,400,report\r\n";  // 0.102 .. 0.300
    // The lost row closes the first step. The report of 0 after the reopening gives the second
    // step its starting speed, and the dropped row at 0.800 is the last of the file, so it sets
    // the end of the data although it carries no speed.
    content += "0.400,,400,lost: Input/output error\r\n0.500,,400,open\r\n0.600,0,400,report\r\n"
               "0.700,,200,set\r\n0.800,,200,dropped 3 rows\r\n";
    RecordingReader reader(folder.write("steps.csv", content));
    std::vector<korvane::StepFigures> steps;
    // The callback receives each step's figures when its window ends; it writes into steps, which
    // is declared first and so outlives the analysis.
    korvane::StepResponse analysis([&](const korvane::StepFigures& f) { steps.push_back(f); });
    std::uint64_t dropped = 0;
    EXPECT_EQ(korvane::analyseRecording(reader, analysis, &dropped), "");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].end, korvane::WindowEnd::Lost);
    EXPECT_EQ(steps[0].endDetail, "Input/output error");
    EXPECT_EQ(steps[0].from, 100);
    EXPECT_EQ(steps[0].to, 400);
    EXPECT_EQ(steps[1].end, korvane::WindowEnd::EndOfData);
    // The second step was set at 0.700 and nothing closes it, so it ends at the time of the last
    // row, whatever that row's event.
    EXPECT_DOUBLE_EQ(steps[1].endAt, 0.8);
    // The speed reported after the link came back, not the 400 from before it was lost.
    EXPECT_EQ(steps[1].from, 0);
    EXPECT_EQ(dropped, 3u);
}

// The rows a recording says it dropped are summed up to the most the count holds, never
// wrapped round to a small number.
TEST(AnalyseRecording, DroppedRowsAddUpWithoutWrapping)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const std::string huge = "dropped " + std::to_string(most) + " rows";
    // Plain 64-bit addition of these three counts would wrap to exactly 0: twice the maximum plus
    // 2 is 2 to the power 65. The second huge row already passes the limit, and the final 2 checks
    // that the sum stays there.
    RecordingReader reader(folder.write("lossy.csv", header + "0.100,5,,report\r\n0.200,,," + huge + "\r\n0.300,,," +
                                                         huge + "\r\n0.400,,,dropped 2 rows\r\n"));
    // The recording has no set row, hence no step whose figures would matter, and the callback
    // ignores its argument.
    korvane::StepResponse analysis([](const korvane::StepFigures&) {});
    std::uint64_t dropped = 0;
    EXPECT_EQ(korvane::analyseRecording(reader, analysis, &dropped), "");
    EXPECT_EQ(dropped, most);
}

}  // namespace
