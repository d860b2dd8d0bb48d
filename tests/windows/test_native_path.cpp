// A Windows command line's arguments as paths' bytes: UTF-16 in, UTF-8 out, a lone
// surrogate kept so that the path comes back as itself; and a recording named so on a
// command line read and analysed.

#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Analyse.h"
#include "NativePath.h"
#include "ScratchFolder.h"
#include "StartLine.h"

namespace {

struct Conversion {
    const char* name;
    std::wstring wide;
    std::string bytes;
    friend void PrintTo(const Conversion& row, std::ostream* os) { *os << row.name; }
};

class PathConversion : public ::testing::TestWithParam<Conversion> {};

TEST_P(PathConversion, GoesBothWays)
{
    const Conversion& row = GetParam();
    EXPECT_EQ(korvane::pathBytes(row.wide), row.bytes);
    EXPECT_EQ(korvane::widePath(row.bytes), row.wide);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathConversion,
    ::testing::Values(Conversion{"Ascii", L"C:\\runs\\a.csv", "C:\\runs\\a.csv"},
                      Conversion{"TwoBytes", L"C:\\Caf\u00e9", "C:\\Caf\xc3\xa9"},
                      Conversion{"ThreeBytes", L"\u20ac.csv", "\xe2\x82\xac.csv"},
                      Conversion{"SurrogatePair", L"\xd83d\xdd0c", "\xf0\x9f\x94\x8c"},
                      Conversion{"LoneHigh", std::wstring(L"a\xd800z"), "a\xed\xa0\x80z"},
                      Conversion{"LoneLowAtEnd", std::wstring(L"a\xdfff"), "a\xed\xbf\xbf"},
                      Conversion{"LowBeforeHigh", std::wstring(L"\xdc00\xd800"), "\xed\xb0\x80\xed\xa0\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

// Well-formed text reads as the system's own converter reads it; any UTF-16 comes back.
TEST(PathBytes, AgreesWithTheSystemAndEveryUtf16StringRoundTrips)
{
    std::mt19937 random(29);
    for (int round = 0; round < 2000; ++round) {
        std::wstring wide(random() % 10, L'\0');
        for (wchar_t& unit : wide)
            unit = static_cast<wchar_t>(1 + random() % (round % 2 ? 0xffff : 0x2fff));
        const std::string bytes = korvane::pathBytes(wide);
        ASSERT_EQ(korvane::widePath(bytes), wide) << "round " << round;
        if (round % 2 == 0) {  // below the surrogates: well-formed
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                                 nullptr, nullptr);
            std::string system(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), system.data(), size, nullptr,
                                nullptr);
            ASSERT_EQ(bytes, system) << "round " << round;
        }
    }
}

TEST(PathBytes, ABrokenByteBecomesTheReplacementCharacter)
{
    EXPECT_EQ(korvane::widePath("a\xff" "b"), L"a\xfffd" L"b");
    EXPECT_EQ(korvane::widePath("\xc3"), L"\xfffd");         // cut short
    EXPECT_EQ(korvane::widePath("\xc0\xaf"), L"\xfffd\xfffd");  // overlong
}

TEST(CommandLine, IsSplitAsTheSystemSplitsItIntoUtf8)
{
    EXPECT_EQ(korvane::splitCommandLine(L"korvane-panel.exe --record \"C:\\My Runs\\r\u00e9sum\u00e9.csv\" -p COM3"),
              (std::vector<std::string>{"korvane-panel.exe", "--record", "C:\\My Runs\\r\xc3\xa9sum\xc3\xa9.csv", "-p",
                                        "COM3"}));
    const std::vector<std::string> own = korvane::commandLineBytes();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own[0].substr(own[0].size() - 4), ".exe") << own[0];
}

// A recording whose name is no ASCII, named on a Windows command line, is found and read.
TEST(CommandLine, NamesARecordingThatAnalyseReads)
{
    korvane::ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.write(
        "Messl\xc3\xa4uf \xe2\x82\xac.csv",
        "time_s,speed_rpm,set_point_rpm,event\r\n0.000,100,,report\r\n0.010,,300,set\r\n0.020,120,300,report\r\n");
    const std::wstring line = L"korvane-panel.exe --format csv --analyse \"" + korvane::widePath(path) + L"\"";
    korvane::StartLine parsed =
        korvane::parseStartLine(korvane::Program::Panel, korvane::Face::Win32, korvane::splitCommandLine(line));
    ASSERT_FALSE(parsed.exitCode) << parsed.err;
    EXPECT_EQ(parsed.options.analyse, path);
    korvane::Analysis analysis = korvane::analyseRecordingFile(parsed.options);
    EXPECT_EQ(analysis.exitCode, 0) << analysis.err;
    EXPECT_NE(analysis.out.find("\r\n1,0.010,100,300,"), std::string::npos) << analysis.out;
}

// A Windows file name may hold a lone surrogate, which no UTF-8 can carry: its bytes
// still open that very file.
TEST(CommandLine, ALoneSurrogateInANameStillOpensThatFile)
{
    korvane::ScratchFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::wstring name = korvane::widePath(folder.path("run-")) + std::wstring(1, wchar_t(0xd834)) + L".csv";
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Wine keeps its files under UTF-8 names on Linux, where a lone surrogate has no place:
    // only a Windows file system holds one.
    if (file == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "this file system takes no such name (error " << GetLastError() << ")";
    const std::string rows = "time_s,speed_rpm,set_point_rpm,event\r\n0.000,100,,report\r\n";
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, rows.data(), static_cast<DWORD>(rows.size()), &written, nullptr));
    CloseHandle(file);
    korvane::StartLine parsed = korvane::parseStartLine(korvane::Program::Panel, korvane::Face::Win32,
                                                        korvane::splitCommandLine(L"p.exe --analyse \"" + name + L"\""));
    ASSERT_FALSE(parsed.exitCode) << parsed.err;
    korvane::Analysis analysis = korvane::analyseRecordingFile(parsed.options);
    EXPECT_EQ(analysis.exitCode, 0) << analysis.err;
    EXPECT_EQ(analysis.out.rfind("step ", 0), 0u) << analysis.out;
    DeleteFileW(name.c_str());
}

}  // namespace
