// The board model on a simulated clock: what it makes of the panel's bytes, how its
// motor and reports run, and what DTR does to it.

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "BoardModel.h"
#include "Messages.h"

using namespace std::chrono_literals;
using korvane::BoardModel;

namespace {

// Built byte by byte, so a zero stays in the string as data and does not end it.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// An odd length fails the test but does not stop it; the loop then leaves the lone last byte out,
// so substr always has two bytes to give.
std::vector<int> decodeAll(const std::string& reports)
{
    EXPECT_EQ(reports.size() % 2, 0u) << "a report was cut";
    std::vector<int> speeds;
    for (std::size_t i = 0; i + 1 < reports.size(); i += 2)
        speeds.push_back(korvane::decodeSpeedReport(reports.substr(i, 2)));
    return speeds;
}

// The helpers append what the board sends to reports, so a test can decode the whole run. A direct
// board.advanceTo bypasses that log.
struct ModelFixture : ::testing::Test {
    // The panel's message: two pairs with its pause between them.
    void sendSetPoint(int value)
    {
        auto message = korvane::encodeSetPoint(value);
        board.receive(std::string(message.first.begin(), message.first.end()));
        // Reports that fall due during the pause come out here and would otherwise be missing from
        // the log.
        reports += board.advanceTo(board.now() + std::chrono::milliseconds(korvane::setPointPauseMs));
        board.receive(std::string(message.second.begin(), message.second.end()));
    }

    std::string run(BoardModel::Clock::duration d)
    {
        std::string out = board.advanceTo(board.now() + d);
        reports += out;
        return out;
    }

    // Members are initialised in order of declaration, so start must stay above board.
    BoardModel::Clock::time_point start = BoardModel::Clock::time_point{} + 1h;
    BoardModel board{start};
    std::string reports;
};

// ---- the panel's bytes

struct Feeds {
    const char* name;
    std::vector<std::string> feeds;
    int setPoint;
};

// GoogleTest picks this overload and prints the name in place of the struct's raw bytes.
void PrintTo(const Feeds& feeds, std::ostream* os)
{
    *os << feeds.name;
}

class ParsingTest : public ModelFixture, public ::testing::WithParamInterface<Feeds> {};

TEST_P(ParsingTest, GivesTheSetPoint)
{
    for (const auto& feed : GetParam().feeds) {
        board.receive(feed);
        // Time passes between feeds, so a tag waiting for its byte has to survive the clock moving
        // on.
        run(3ms);
    }
    EXPECT_EQ(board.setPoint(), GetParam().setPoint);
}

// J sets the low byte and K the flag, which adds 256 only when it is 1: 44 + 256 = 300. The byte
// after a tag is data even if it is a tag itself, so J, K, 1 gives 75, the code of K, and the 1 is
// stray. In FlagTakesATagAsData the first feed gives 272, then K takes J as its flag, which is not
// 1, and 16 is left.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ParsingTest,
    ::testing::Values(
        Feeds{"WholeMessage", {bytes({'J', 44, 'K', 1})}, 300},
        Feeds{"EveryByteApart", {"J", bytes({44}), "K", bytes({1})}, 300},
        Feeds{"SplitAfterATag", {bytes({'J', 44, 'K'}), bytes({1})}, 300},
        Feeds{"TagAtTheEndWaitsForItsByte", {bytes({'J', 44, 'K', 1, 'J'})}, 300},
        Feeds{"TagAtTheEndPairsWithTheNextFeed", {bytes({'J', 44, 'K', 1, 'J'}), bytes({16})}, 272},
        Feeds{"TagWithoutItsByteTakesTheNextTag", {"J", bytes({'K', 1})}, 'K'},
        Feeds{"TagAsData", {"JJ"}, 'J'},
        Feeds{"FlagTakesATagAsData", {bytes({'J', 16, 'K', 1}), "KJ"}, 16},
        Feeds{"StrayBytesIgnored", {bytes({0, 1, 255, 'Z'}), bytes({'J', 44}), bytes({1, 1}), bytes({'K', 1, 0})}, 300},
        Feeds{"FlagOtherThanOneAddsNothing", {bytes({'J', 16, 'K', 2})}, 16},
        Feeds{"NewLowKeepsTheFlag", {bytes({'J', 44, 'K', 1}), bytes({'J', 5})}, 261},
        Feeds{"NewFlagKeepsTheLow", {bytes({'J', 44, 'K', 1}), bytes({'K', 0})}, 44},
        Feeds{"NothingYet", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- motor and reports

struct Settle {
    // 600 has the low byte 88 and, being 256 or more, the flag 1, so it arrives as 88 + 256 = 344.
    // -1 arrives as its low byte alone, 255.
    int sent;
    int arrives;  // the message carries nine bits
};

class SettlingTest : public ModelFixture, public ::testing::WithParamInterface<Settle> {};

TEST_P(SettlingTest, ReportedSpeedClimbsToTheSetPointAndStaysThere)
{
    const auto [sent, expected] = GetParam();
    sendSetPoint(sent);
    EXPECT_EQ(board.setPoint(), expected);

    run(5s);
    std::vector<int> climb = decodeAll(reports);
    ASSERT_FALSE(climb.empty());
    for (std::size_t i = 1; i < climb.size(); ++i)
        ASSERT_LE(climb[i - 1], climb[i]) << "report " << i << ": a lag never turns back";
    EXPECT_EQ(climb.back(), expected);

    std::string held = run(10s);
    for (int speed : decodeAll(held))
        ASSERT_EQ(speed, expected);
    ASSERT_GE(held.size(), 2u);
    // The raw bytes are checked apart from the decoder, low byte first: 344 has to end in 88, 1.
    EXPECT_EQ(static_cast<unsigned char>(held[held.size() - 2]), expected & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(held.back()), expected >= 256 ? 1 : 0);
    EXPECT_EQ(board.speed(), expected);
}

INSTANTIATE_TEST_SUITE_P(Values, SettlingTest,
                         ::testing::Values(Settle{300, 300}, Settle{600, 344}, Settle{255, 255}, Settle{256, 256},
                                           Settle{511, 511}, Settle{1000, 488}, Settle{-1, 255}, Settle{0, 0}),
                         [](const auto& info) {
                             // GoogleTest does not take a minus sign in a test name, so -1 becomes
                             // Minus1.
                             int v = info.param.sent;
                             return (v < 0 ? "Minus" + std::to_string(-v) : std::to_string(v));
                         });

TEST_F(ModelFixture, ReportsKeepASteadyRateWhateverTheCallerSteps)
{
    BoardModel coarse{start};
    for (BoardModel* model : {&board, &coarse})
        model->receive(bytes({'J', 144, 'K', 1}));
    std::string fine;
    // The steps cycle through 1 to 13 ms, and the min makes the last one land exactly on 2 s, the
    // instant the coarse board reaches in one step.
    for (int i = 0; board.now() < start + 2s; ++i)
        fine += board.advanceTo(std::min(board.now() + std::chrono::milliseconds(1 + i % 13), start + 2s));
    std::string oneStep = coarse.advanceTo(start + 2s);
    EXPECT_EQ(decodeAll(fine), decodeAll(oneStep));
    EXPECT_EQ(board.speed(), coarse.speed());
    EXPECT_EQ(oneStep.size(), 2u * 40);  // 2 s at one report per 50 ms
}

// With a 50 ms period, the report after 120 ms is due at 150 ms. One nanosecond earlier gives
// nothing; the due instant itself is included.
TEST_F(ModelFixture, NextReportAtIsWhenTheReportComes)
{
    run(120ms);
    auto due = board.nextReportAt();
    EXPECT_GT(due, board.now());
    EXPECT_EQ(board.advanceTo(due - 1ns), "");
    EXPECT_EQ(board.advanceTo(due).size(), 2u);
    EXPECT_EQ(board.nextReportAt(), due + BoardModel::reportPeriod);
}

// At a chosen rate, up to the line's: exactly that many reports a second however coarse
// the steps, and at rates above 100 a second the caller is woken on 10 ms ticks only.
class RateTest : public ::testing::TestWithParam<int> {};

TEST_P(RateTest, SendsThatManyReportsASecondOnCoarseTicks)
{
    const int rate = GetParam();
    const auto start = BoardModel::Clock::time_point{} + 1h;
    BoardModel board{start, rate};
    EXPECT_EQ(board.reportRate(), rate);
    std::size_t wakes = 0, reports = 0, mostInOneWake = 0;
    // The end is inclusive, so a report due at exactly 3 s counts. If a wake did not move
    // nextSendAt on, the first assertion would end the test where the loop would otherwise spin.
    while (board.nextSendAt() <= start + 3s) {
        const auto wake = board.nextSendAt();
        ASSERT_GT(wake, board.now()) << "a wake that sends nothing more: a busy wait";
        std::size_t sent = board.advanceTo(wake).size() / 2;
        ASSERT_GE(sent, 1u) << "woken with nothing due";
        mostInOneWake = std::max(mostInOneWake, sent);
        reports += sent;
        ++wakes;
    }
    EXPECT_EQ(reports, 3u * static_cast<std::size_t>(rate));
    EXPECT_LE(wakes, 3u * 100) << "woken more often than every 10 ms";
    // At 480 a second a 10 ms tick spans 4.8 periods, so a wake may carry 5 reports: the integer
    // division gives 480 / 100 + 1 = 5.
    EXPECT_LE(mostInOneWake, static_cast<std::size_t>(rate / 100 + 1));
    if (rate <= 100) {
        EXPECT_EQ(wakes, reports) << "one wake a report where the period is a tick or longer";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RateTest, ::testing::Values(1, BoardModel::defaultReportRate, 100, 101, 333, 480));

// Rates out of range are clamped, not refused: 0 becomes 1 and 10000 becomes 480.
TEST(BoardRate, IsHeldToOneToTheLinesMost)
{
    const auto start = BoardModel::Clock::time_point{};
    EXPECT_EQ(BoardModel(start, 0).reportRate(), 1);
    EXPECT_EQ(BoardModel(start, 10000).reportRate(), BoardModel::maxReportRate);
    EXPECT_EQ(BoardModel::maxReportRate, 480);
    EXPECT_EQ(BoardModel(start).reportRate(), 20);
}

// A restart counts the reports again from the moment DTR comes back.
TEST(BoardRate, RestartsTheScheduleWithTheBoard)
{
    const auto start = BoardModel::Clock::time_point{} + 1h;
    BoardModel board{start, 480};
    board.advanceTo(start + 1234567us);
    board.setDtr(false);
    board.advanceTo(start + 2s);
    board.setDtr(true);
    // One period is 1 s / 480 = 2083333 ns with the fraction dropped. The report is due then but
    // goes out with the tick, 10 ms after the restart.
    EXPECT_EQ(board.nextReportAt(), start + 2s + 2083333ns);
    EXPECT_EQ(board.nextSendAt(), start + 2s + 10ms);
    EXPECT_EQ(board.advanceTo(start + 3s).size(), 2u * 480);
}

// A time before the board's own is ignored: it yields no reports and leaves speed and schedule
// alone.
TEST_F(ModelFixture, TimeGoingBackChangesNothing)
{
    sendSetPoint(300);
    run(1s);
    int speed = board.speed();
    auto due = board.nextReportAt();
    EXPECT_EQ(board.advanceTo(start), "");
    EXPECT_EQ(board.speed(), speed);
    EXPECT_EQ(board.nextReportAt(), due);
}

// ---- DTR, the reset line

TEST_F(ModelFixture, ResetHoldsTheBoardSilentAndRestartsItFromZero)
{
    sendSetPoint(300);
    run(1s);
    ASSERT_GT(board.speed(), 0);
    int restarts = board.restarts();

    board.setDtr(false);
    EXPECT_TRUE(board.inReset());
    // The farthest time point means that no report is scheduled while the board is in reset.
    EXPECT_EQ(board.nextReportAt(), BoardModel::Clock::time_point::max());
    EXPECT_EQ(run(2s), "");
    sendSetPoint(200);  // a board in reset hears nothing
    EXPECT_EQ(run(1s), "");

    auto on = board.now();
    board.setDtr(true);
    EXPECT_FALSE(board.inReset());
    EXPECT_EQ(board.restarts(), restarts + 1);
    EXPECT_EQ(board.setPoint(), 0);
    EXPECT_EQ(board.speed(), 0);
    EXPECT_EQ(board.nextReportAt(), on + BoardModel::reportPeriod);
    // Five seconds of zeros show that neither the 300 from before the reset nor the 200 sent
    // during it came through.
    std::vector<int> after = decodeAll(run(5s));
    ASSERT_FALSE(after.empty());
    for (int speed : after)
        ASSERT_EQ(speed, 0);
}

// Only the change from off to on restarts the board, so setting DTR on again must keep the set
// point, speed and schedule.
TEST_F(ModelFixture, DtrOnWhileRunningIsNoRestart)
{
    sendSetPoint(300);
    run(1s);
    int speed = board.speed();
    auto due = board.nextReportAt();
    int restarts = board.restarts();
    board.setDtr(true);
    EXPECT_EQ(board.restarts(), restarts);
    EXPECT_EQ(board.setPoint(), 300);
    EXPECT_EQ(board.speed(), speed);
    EXPECT_EQ(board.nextReportAt(), due);
}

// The J from before the reset is gone, so 16 is a stray byte and K, 1 alone gives 256. A J that
// survived would make it 16 + 256 = 272.
TEST_F(ModelFixture, ResetForgetsAHalfMessage)
{
    board.receive("J");
    board.setDtr(false);
    board.setDtr(true);
    board.receive(bytes({16, 'K', 1}));
    EXPECT_EQ(board.setPoint(), 256);
}

}  // namespace
