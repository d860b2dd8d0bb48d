// The speed report decoder, the set-point encoder and the integer text conversion.

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Messages.h"

using korvane::decodeSpeedReport;
using korvane::encodeSetPoint;
using korvane::setPointCarried;
using korvane::textToInt;

TEST(SpeedReport, DecodesLowPlus256OnlyWhenTheFlagIsOne)
{
    struct Row {
        std::string bytes;
        int speed;
    } rows[] = {
        {std::string("\x2C\x01", 2), 300}, {std::string("\xFF\x00", 2), 255}, {std::string("\x00\x01", 2), 256},
        {std::string("\x10\x02", 2), 16},  {std::string("\x07", 1), 7},       {std::string("\xFF\x01", 2), 511},
        {std::string("\x05\xFF", 2), 5},   {std::string(), 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(decodeSpeedReport(row.bytes), row.speed) << "report of " << row.bytes.size() << " bytes";
}

TEST(TextToInt, FollowsTheConversionRules)
{
    struct Row {
        const char* text;
        int value;
    } rows[] = {
        {"0", 0}, {"255", 255}, {"256", 256}, {"300", 300}, {"511", 511}, {"600", 600}, {"-1", -1},
        {"  42", 42}, {"12ab", 12}, {"-5x", 5}, {"$1F4", 500}, {"", 0}, {"100 ", 100},
        // signs and blanks
        {"+7", 7}, {"  -9", -9}, {"- 9", 0}, {"-", 0}, {"   ", 0}, {"\t5", 0},
        // a trailing blank stops a signed text early, so the sign is dropped
        {"-5 ", 5}, {"+5 ", 5}, {" -300 ", 300},
        // hexadecimal prefixes, only without a sign
        {"0x1f", 31}, {"0X1F", 31}, {"x10", 16}, {"X10", 16}, {"$ff", 255}, {"-$10", 0}, {"+0x10", 0},
        {"$", 0}, {"0x", 0}, {"$1G", 1}, {"08", 8}, {"1e3", 1},
        // only ASCII digits count
        {"\xD9\xA3", 0}, {"1\xEF\xBC\x92", 1},
        // rule 7: the limit stops further digits; the last digit it lets through may wrap
        {"2147483647", INT_MAX}, {"-2147483647", -INT_MAX}, {"2147483648", INT_MIN},
        {"2147483649", -2147483647}, {"21474836490", -2147483647}, {"214748365", 214748365},
        {"2147483650", 214748365}, {"-2147483648", INT_MIN},
        {"$7FFFFFFF", INT_MAX}, {"$FFFFFFFF", -1}, {"$FFFFFFFF0", -1}, {"0x10000000", 0x10000000},
        {"$100000000", 0x10000000},
    };
    for (const auto& row : rows)
        EXPECT_EQ(textToInt(row.text), row.value) << '"' << row.text << '"';
}

TEST(SetPoint, EncodesTheLowByteAndTheFlag)
{
    struct Row {
        const char* text;
        unsigned char low;
        unsigned char flag;
    } rows[] = {
        {"0", 0x00, 0}, {"255", 0xFF, 0}, {"256", 0x00, 1}, {"300", 0x2C, 1}, {"511", 0xFF, 1},
        {"600", 0x58, 1}, {"-1", 0xFF, 0}, {"  42", 0x2A, 0}, {"12ab", 0x0C, 0}, {"-5x", 0x05, 0},
        {"$1F4", 0xF4, 1}, {"", 0x00, 0}, {"-256", 0x00, 0}, {"2147483648", 0x00, 0},
    };
    for (const auto& row : rows) {
        auto message = encodeSetPoint(textToInt(row.text));
        EXPECT_EQ(message.first[0], 'J');
        EXPECT_EQ(message.first[1], row.low) << '"' << row.text << '"';
        EXPECT_EQ(message.second[0], 'K');
        EXPECT_EQ(message.second[1], row.flag) << '"' << row.text << '"';
    }
}

// What the board makes of the message: only nine bits arrive, and a negative value
// arrives as its low byte.
TEST(SetPoint, CarriesTheValueTheBoardApplies)
{
    struct Row {
        int value;
        int applied;
    } rows[] = {
        {0, 0}, {255, 255}, {256, 256}, {300, 300}, {511, 511}, {512, 256}, {600, 344}, {-1, 255}, {-256, 0},
        {1000, 488}, {INT_MIN, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(setPointCarried(encodeSetPoint(row.value)), row.applied) << row.value;
}
