/*
 * Collects the two-byte reports a port delivers and lets a test wait on them. The port's handler
 * appends under the mutex and wakes the waiters, which decode what has arrived and test it again.
 * The plain getters work under the same mutex or on copies. Attaching comes first, since nothing
 * else fills the list.
 */
#include "ReportLog.h"

#include <thread>

#include "Messages.h"

namespace korvane {

void ReportLog::attach(TComPort& port)
{
    port.OnRxChar = [this, &port](TObject*, int) {
        std::string report = port.ReadStr(2);
        std::lock_guard lock(mutex_);
        reports_.push_back(report);
        arrived_.notify_all();
    };
}

std::vector<std::string> ReportLog::reports() const
{
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<int> ReportLog::speeds() const
{
    std::vector<int> decoded;
    for (const auto& report : reports())
        decoded.push_back(decodeSpeedReport(report));
    return decoded;
}

std::size_t ReportLog::size() const
{
    std::lock_guard lock(mutex_);
    return reports_.size();
}

// The condition is tried before the first wait, so reports already logged count. It runs with the
// mutex held and must not call back into the log, which would lock that mutex twice.
bool ReportLog::waitFor(const std::function<bool(const std::vector<int>&)>& done,
                        std::chrono::milliseconds bound) const
{
    // One deadline covers all wake-ups, so steady reports cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(mutex_);
    for (;;) {
        std::vector<int> decoded;
        for (const auto& report : reports_)
            decoded.push_back(decodeSpeedReport(report));
        if (done(decoded))
            return true;
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout)
            return false;
    }
}

bool ReportLog::waitForSpeed(int speed, std::size_t skip, std::chrono::milliseconds bound) const
{
    return waitFor(
        [&](const std::vector<int>& speeds) {
            for (std::size_t i = skip; i < speeds.size(); ++i)
                if (speeds[i] == speed)
                    return true;
            return false;
        },
        bound);
}

void sendSetPoint(TComPort& port, int value)
{
    SetPointMessage message = encodeSetPoint(value);
    for (unsigned char byte : message.first)
        port.TransmitChar(static_cast<char>(byte));
    std::this_thread::sleep_for(std::chrono::milliseconds(setPointPauseMs));
    for (unsigned char byte : message.second)
        port.TransmitChar(static_cast<char>(byte));
}

}  // namespace korvane
