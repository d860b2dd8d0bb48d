/*
 * Simulates the board on a clock that moves only as far as the caller asks. Received bytes pass
 * through a small tag parser into low_ and flag_, which together give the set point, and the motor
 * level decays towards it between reports. Report times are counted from the last restart, so an
 * edge on DTR begins both the motor and the schedule afresh.
 */
#include "BoardModel.h"

#include <algorithm>
#include <cmath>

#include "Messages.h"

namespace korvane {

BoardModel::BoardModel(Clock::time_point start, int reportRate)
    : rate_(std::clamp(reportRate, 1, maxReportRate)), now_(start), restartedAt_(start), nextReport_(start + dueAfter(1))
{
}

BoardModel::Clock::duration BoardModel::dueAfter(long long n) const
{
    using std::chrono::nanoseconds;
    constexpr long long perSecond = nanoseconds(std::chrono::seconds(1)).count();
    // Whole seconds and the remainder are scaled apart, so n times a billion is never formed: at
    // 480 a second, n = 481 gives 1 s + 2,083,333 ns.
    return std::chrono::duration_cast<Clock::duration>(nanoseconds(n / rate_ * perSecond + n % rate_ * perSecond / rate_));
}

void BoardModel::receive(std::string_view bytes)
{
    if (inReset_)
        return;  // a board held in reset hears nothing
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (pendingTag_ == 'J')
            low_ = byte;
        else if (pendingTag_ == 'K')
            flag_ = byte;
        // The byte after a tag is data whatever its value: in "JJ" the second J is stored in low_
        // as 74 and opens no new pair.
        if (pendingTag_ != 0) {
            pendingTag_ = 0;
            continue;
        }
        if (c == 'J' || c == 'K')
            pendingTag_ = c;
    }
}

void BoardModel::setDtr(bool on)
{
    if (on == !inReset_)
        return;  // no edge, no restart
    restart();
    inReset_ = !on;
    if (on)
        ++restarts_;
}

void BoardModel::restart()
{
    level_ = 0.0;
    low_ = 0;
    flag_ = 0;
    pendingTag_ = 0;
    restartedAt_ = now_;
    reportsSinceRestart_ = 0;
    nextReport_ = now_ + dueAfter(1);
}

std::string BoardModel::advanceTo(Clock::time_point now)
{
    std::string reports;
    if (now <= now_)
        return reports;
    if (!inReset_) {
        // Reports keep the board's own steady rate, counted from its restart.
        while (nextReport_ <= now) {
            // The motor stops at each report's own time, so a late call still yields the speeds of
            // those moments.
            runMotor(nextReport_);
            reports += encodeSpeedReport(speed());
            nextReport_ = restartedAt_ + dueAfter(++reportsSinceRestart_ + 1);
        }
        runMotor(now);
    }
    now_ = now;
    return reports;
}

void BoardModel::runMotor(Clock::time_point until)
{
    // First-order lag, solved exactly: the step size never changes the result.
    double seconds = std::chrono::duration<double>(until - now_).count();
    double target = setPoint();
    level_ = target + (level_ - target) * std::exp(-seconds / timeConstantSeconds);
    now_ = until;
}

int BoardModel::setPoint() const
{
    return nineBitValue(low_, flag_);
}

int BoardModel::speed() const
{
    return std::clamp(static_cast<int>(std::lround(level_)), 0, maxSpeed);
}

BoardModel::Clock::time_point BoardModel::nextReportAt() const
{
    return inReset_ ? Clock::time_point::max() : nextReport_;
}

BoardModel::Clock::time_point BoardModel::nextSendAt() const
{
    if (inReset_ || dueAfter(1) >= sendTick)
        return nextReportAt();
    // Rounds up to a whole tick: a report due at 2.08 ms goes at 10 ms, one due at exactly 10 ms
    // stays there.
    auto ticks = (nextReport_ - restartedAt_ + sendTick - Clock::duration(1)) / sendTick;
    return restartedAt_ + ticks * sendTick;
}

}  // namespace korvane
