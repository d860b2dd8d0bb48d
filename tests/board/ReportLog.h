#pragma once
// The panel's side of the tests: reads reports the way the window does (two bytes per
// OnRxChar) and sends set points the way it does (two pairs, 10 ms apart).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ComPort.h"

namespace korvane {

class ReportLog {
public:
    // Sets the port's OnRxChar; the port must be closed and must not outlive the log.
    void attach(TComPort& port);

    // Every ReadStr(2) the handler got, in order.
    std::vector<std::string> reports() const;
    std::vector<int> speeds() const;
    std::size_t size() const;

    // Waits until `done` holds for the speeds so far; the bound only stops a broken
    // test from hanging.
    bool waitFor(const std::function<bool(const std::vector<int>&)>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(15)) const;
    // Waits for a report after the first `skip` that decodes to `speed`.
    bool waitForSpeed(int speed, std::size_t skip = 0,
                      std::chrono::milliseconds bound = std::chrono::seconds(15)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> reports_;
};

void sendSetPoint(TComPort& port, int value);

}  // namespace korvane
