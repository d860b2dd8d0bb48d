#pragma once
// The speed chart window: speed and set point against time, the last minute scrolling,
// resets and the link's opens, stops and losses marked on the time axis, and the newest
// values as text. It listens only while it is shown; hidden or closed it takes nothing
// and runs no timer.

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "FrameThrottle.h"
#include "SpeedHistory.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QValueAxis;

namespace korvane {

class SpeedTrace;

class SpeedChart : public QWidget {
public:
    static constexpr const char* title = "Korvane speed chart";
    // Points are taken and drawn at most this often; an isolated report is drawn at once.
    // A minute across some 600 pixels scrolls one pixel in this time: drawing more often
    // would show nothing new and costs about 1.5 ms of CPU each time.
    static constexpr std::chrono::milliseconds redrawEvery{100};

    explicit SpeedChart(SpeedTrace& trace, QWidget* parent = nullptr);
    ~SpeedChart() override;

    // The line about the recording; asked for again each time points are taken.
    void setRecordingStatus(std::function<QString()> status);
    void refreshStatus();

    const SpeedHistory& history() const { return history_; }
    int takes() const { return takes_; }  // how often points were taken since shown
    QString readout() const;
    QString status() const;
    std::pair<double, double> timeAxisRange() const;  // seconds since the chart was shown

    // What assistive technology hears of the plot: its name and, in words, the newest
    // speed and set point.
    QString plotDescription() const;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void followPalette();
    void arrived();
    void take();
    void redraw();
    double seconds(std::int64_t atNs) const;

    SpeedTrace& trace_;
    SpeedHistory history_;
    bool listening_ = false;
    std::int64_t startNs_ = 0;
    std::uint64_t missedAtStart_ = 0;
    std::function<QString()> recordingStatus_;
    QChart* chart_;
    QChartView* view_;
    QLineSeries* speedSeries_;
    QLineSeries* setPointSeries_;
    QLineSeries* markSeries_[std::size(allMarks)];
    std::optional<std::pair<double, int>> lost_;  // when the link was lost and why, until it opens
    QValueAxis* timeAxis_;
    QValueAxis* rpmAxis_;
    QLabel* readout_;
    QLabel* status_;
    FrameThrottle throttle_;
    int takes_ = 0;
};

}  // namespace korvane
