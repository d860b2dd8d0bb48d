#pragma once
// The board's firmware as a pure model: it takes the panel's bytes, follows DTR as its
// reset line, runs a simple motor and produces a two-byte speed report every 50 ms, or at
// a chosen rate up to the line's. Time only moves when the caller says so, so tests drive
// it on a simulated clock.

#include <chrono>
#include <string>
#include <string_view>

#include "Messages.h"

namespace korvane {

class BoardModel {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int defaultReportRate = 20;  // reports a second
    static constexpr int maxReportRate = lineReportRate;
    static constexpr Clock::duration reportPeriod = Clock::duration(std::chrono::seconds(1)) / defaultReportRate;
    // Above 100 reports a second the caller is woken no more often than this, and each
    // wake sends every report then due: the rate holds on average, and a coarse timer is enough.
    static constexpr Clock::duration sendTick = std::chrono::milliseconds(10);
    static constexpr double timeConstantSeconds = 0.3;
    static constexpr int maxSpeed = maxCarriedSpeed;

    // Powered and running (DTR on) from `start`; the first report is one period later.
    // `reportRate` (reports a second) is clamped to 1...maxReportRate.
    explicit BoardModel(Clock::time_point start, int reportRate = defaultReportRate);

    // Bytes from the panel, taken at the model's current time: advance first.
    void receive(std::string_view bytes);
    // DTR off holds the board in reset; DTR on restarts it. Takes effect at now().
    void setDtr(bool on);
    // Runs the motor up to `now` and returns the reports due by then (two bytes each).
    // A time before now() changes nothing.
    std::string advanceTo(Clock::time_point now);

    int setPoint() const;
    int speed() const;
    bool inReset() const { return inReset_; }
    int restarts() const { return restarts_; }
    Clock::time_point now() const { return now_; }
    int reportRate() const { return rate_; }
    // When the next report is due; time_point::max() while held in reset.
    Clock::time_point nextReportAt() const;
    // When the caller should next advance to send what is due: nextReportAt(), or at rates
    // above 100 a second the first sendTick after the restart, counted from it, at or
    // after that.
    Clock::time_point nextSendAt() const;

private:
    void runMotor(Clock::time_point until);
    void restart();
    // How long after the restart report `n` (from 1) is due: exact, so that no rounding
    // of the period adds up.
    Clock::duration dueAfter(long long n) const;

    int rate_;
    Clock::time_point now_;
    Clock::time_point restartedAt_;
    long long reportsSinceRestart_ = 0;
    Clock::time_point nextReport_;
    double level_ = 0.0;    // the motor's exact speed; reports carry it rounded
    unsigned char low_ = 0;
    unsigned char flag_ = 0;
    char pendingTag_ = 0;   // 'J' or 'K' waiting for its byte, 0 when none
    bool inReset_ = false;
    int restarts_ = 0;
};

}  // namespace korvane
