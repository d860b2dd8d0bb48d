// The set-point programme's reader: a table of files it takes, with the steps they give,
// and of files it refuses, with the line and the reason it names.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Programme.h"
#include "TempFile.h"

namespace {

// A file's text and the steps expected from it. GoogleTest finds PrintTo by argument-dependent
// lookup and prints the row's name instead of its contents.
struct Good {
    const char* name;
    std::string text;
    std::vector<korvane::ProgrammeStep> steps;
    friend void PrintTo(const Good& row, std::ostream* os) { *os << row.name; }
};

class GoodProgrammes : public ::testing::TestWithParam<Good> {};

TEST_P(GoodProgrammes, GiveTheirSteps)
{
    korvane::ProgrammeRead read = korvane::parseProgramme(GetParam().text);
    // A refused file ends the test here, with the parser's reason in the failure message.
    ASSERT_EQ(read.error, "");
    const auto& want = GetParam().steps;
    // Must be an ASSERT: the loop indexes the parsed steps by the expected count, and a shorter
    // result would be read past its end.
    ASSERT_EQ(read.programme.steps.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const korvane::ProgrammeStep& got = read.programme.steps[i];
        EXPECT_DOUBLE_EQ(got.at, want[i].at) << i;
        EXPECT_EQ(got.text, want[i].text) << i;
        EXPECT_EQ(got.setPoint, want[i].setPoint) << i;
        EXPECT_EQ(got.line, want[i].line) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, GoodProgrammes,
    ::testing::Values(
        Good{"TheExample", "# time_s, set_point\n0, 300\n4, 100\n8, 450\n12, 0\n",
             {{0, "300", 300, 2}, {4, "100", 100, 3}, {8, "450", 450, 4}, {12, "0", 0, 5}}},
        Good{"CrlfBlanksAndComments", "\r\n  # warm up\r\n 0.5 ,\t$1F4  # top speed\r\n\r\n2.25,0x10\r\n",
             {{0.5, "$1F4", 500, 3}, {2.25, "0x10", 16, 5}}},
        Good{"NoLastLineEnd", "1,+7", {{1, "+7", 7, 1}}},
        Good{"TwoStepsAtOneTime", "3, 100\n3, 200\n", {{3, "100", 100, 1}, {3, "200", 200, 2}}},
        Good{"TheEdgesOfNineBits", "0, 511\n1, -0\n", {{0, "511", 511, 1}, {1, "-0", 0, 2}}}),
    [](const ::testing::TestParamInfo<Good>& info) { return std::string(info.param.name); });

// The error is compared whole, so a change to the parser's wording has to be made here too.
struct Bad {
    const char* name;
    std::string text;
    std::string error;
    friend void PrintTo(const Bad& row, std::ostream* os) { *os << row.name; }
};

class BadProgrammes : public ::testing::TestWithParam<Bad> {};

TEST_P(BadProgrammes, AreRefusedWithTheirLine)
{
    korvane::ProgrammeRead read = korvane::parseProgramme(GetParam().text);
    EXPECT_EQ(read.error, GetParam().error);
    // A refusal drops the good steps before the bad line as well: TimeGoesBack has two of them,
    // and neither may be left.
    EXPECT_TRUE(read.programme.steps.empty()) << "nothing of a refused programme is kept";
}

// Shared by the rows that do not split into exactly two fields. A decimal comma ends up here too:
// "2,5, 300" has three fields, so the message is about the line and not the time.
const std::string twoNumbers = " is not two numbers: a time in seconds and a set point, with a comma between";

INSTANTIATE_TEST_SUITE_P(
    Files, BadProgrammes,
    ::testing::Values(
        Bad{"OneNumber", "0, 300\n4\n", "line 2: \"4\"" + twoNumbers},
        Bad{"ThreeNumbers", "0, 300, 5\n", "line 1: \"0, 300, 5\"" + twoNumbers},
        Bad{"Words", "# c\n\nstart fast\n", "line 3: \"start fast\"" + twoNumbers},
        Bad{"TimeNotANumber", "x, 300\n", "line 1: the time \"x\" is not a number of seconds such as 4 or 2.5"},
        Bad{"NegativeTime", "-1, 300\n", "line 1: the time \"-1\" is not a number of seconds such as 4 or 2.5"},
        Bad{"TimeWithAnExponent", "1e1, 300\n", "line 1: the time \"1e1\" is not a number of seconds such as 4 or 2.5"},
        Bad{"TimeWithACommaForADot", "2,5, 300\n", "line 1: \"2,5, 300\"" + twoNumbers},
        Bad{"TimeGoesBack", "0, 300\n4, 100\n\n3.5, 200\n", "line 4: the time goes back: 3.5 s after 4 s on line 2"},
        Bad{"BeyondNineBits", "0, 600\n", "line 1: the set point \"600\" is not one the board carries: 0 to 511 RPM"},
        Bad{"Negative", "0, -5\n", "line 1: the set point \"-5\" is not one the board carries: 0 to 511 RPM"},
        Bad{"StopsEarly", "0, 12ab\n",
            "line 1: the set point \"12ab\" is not a whole number as Set reads one (Set would send 12)"},
        Bad{"Empty", "0,\n", "line 1: the set point \"\" is not a whole number as Set reads one (Set would send 0)"},
        Bad{"SignAndHex", "0, -$10\n",
            "line 1: the set point \"-$10\" is not a whole number as Set reads one (Set would send 0)"},
        Bad{"NoSteps", "# nothing yet\n\n",
            "it has no steps: each line is a time in seconds and a set point, such as \"4, 100\""}),
    [](const ::testing::TestParamInfo<Bad>& info) { return std::string(info.param.name); });

TEST(ProgrammeFile, IsReadOrSaysWhyNot)
{
    korvane::TempFolder folder;
    ASSERT_TRUE(folder.ok());
    // A name beyond ASCII is that name on each system (UTF-8 bytes on Windows as well).
    korvane::ProgrammeRead read = korvane::readProgramme(folder.write("lab-\xc3\xa9.txt", "0, 300\n4, 100\n"));
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.programme.steps.size(), 2u);
    // The length here is the time of the last step, 4 s, not the number of steps.
    EXPECT_DOUBLE_EQ(read.programme.length(), 4);
    read = korvane::readProgramme(folder.path("missing.txt"));
    // rfind with position 0 matches only at the start, so this is a prefix test. The system's own
    // wording after it is left open; only its error number, 2 for a missing file, is checked.
    EXPECT_EQ(read.error.rfind("cannot open it: ", 0), 0u) << read.error;
    EXPECT_NE(read.error.find("(error 2)"), std::string::npos) << read.error;
    // One byte over the limit. The content is a single long comment, so reading it as a programme
    // would give the "no steps" error instead; the prefix shows that the length was what refused
    // it.
    read = korvane::readProgramme(folder.write("huge.txt", std::string(korvane::longestProgramme + 1, '#')));
    EXPECT_EQ(read.error.rfind("it is longer than a programme can be", 0), 0u) << read.error;
}

}  // namespace
