#pragma once
// Runs an action at most once a period, on the thread it lives on: asked again within the
// period, it runs once when the period is over; asked after a quiet spell, it runs at
// once. While nothing is asked for, no timer runs.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace korvane {

class FrameThrottle : public QObject {
public:
    FrameThrottle(std::chrono::milliseconds period, std::function<void()> action, QObject* parent = nullptr);

    void request();
    // The action ran by other means just now: the period starts again from here.
    void ranNow() { lastRun_ = std::chrono::steady_clock::now(); }
    // Forgets a run that was waiting for the period to end.
    void cancel() { timer_.stop(); }
    bool waiting() const { return timer_.isActive(); }

private:
    void run();

    std::chrono::milliseconds period_;
    std::function<void()> action_;
    QTimer timer_;
    std::chrono::steady_clock::time_point lastRun_{};
};

}  // namespace korvane
