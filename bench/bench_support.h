#pragma once
// What every workload shares: the figures it hands back, the statistics over samples,
// and running the UI thread's event loop for a while.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane::bench {

// A workload's result: "@key value" on stdout, which the parent collects.
void emitFigure(const std::string& key, double value);

// Nearest-rank percentile, `p` in [0, 100]; 0 for no samples.
double percentile(std::vector<double> samples, double p);
double maxOf(const std::vector<double>& samples);

std::int64_t nowNs();  // steady_clock

// Runs the calling thread's event loop for `duration`.
void runEventsFor(std::chrono::milliseconds duration);
// Runs the event loop until `done` holds or `limit` passes; the result of `done` then.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Notes the first paint of whatever it filters, once that paint is over (the window's
// drawing has been handed to the screen), and prints "@shown" then: whatever the window
// posted for after its paint runs after the line, as it would for a user.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool event(QEvent* e) override;

private:
    bool seen_ = false;
};

// Eats the window's activation: on a pseudo-terminal the reset pulse that the panel's
// activation sends fails with ENOTTY, and the error box it opens is modal.
class ActivationBlocker : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

// Aborts with a clear message should a modal box ever open: nobody would answer it.
void failOnModalBox();

// Aborts with `what` when armed for longer than `limit`; guards against a hang.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::milliseconds limit);
    ~Watchdog();
    void arm();
    void disarm();

private:
    struct State;
    State* state_;
};

}  // namespace korvane::bench
