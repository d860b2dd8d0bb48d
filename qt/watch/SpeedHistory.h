#pragma once
// What the chart draws: the last minute of speeds, set points, and marks for the resets
// and for the link's opens, stops and losses, in seconds (or a window of another length,
// as a recording's whole length).
// Reports that fall into one slice of the window (a twelve-hundredth of it, less than a
// pixel) keep their lowest and highest speed, so memory and drawing stay bounded at any
// report rate while every report still shapes the line; a slice keeps at most two set
// point changes and one mark of each kind.
// A session's history grows instead: it keeps everything from 0, and each time the
// latest time passes its window the window doubles and pairs of slices merge, so that it
// stays within the same number of slices however long the session runs.

#include <QList>
#include <QPointF>

#include <deque>
#include <optional>
#include <utility>

namespace korvane {

// The moments marked on the time axis; a programme's start and end are one kind, its steps another.
enum class Mark { Reset, Open, Stop, Lost, ProgrammeEdge, ProgrammeStep };
inline constexpr Mark allMarks[] = {Mark::Reset, Mark::Open, Mark::Stop, Mark::Lost, Mark::ProgrammeEdge,
                                    Mark::ProgrammeStep};

class SpeedHistory {
public:
    static constexpr double liveWindowSeconds = 60.0;
    static constexpr int slices = 1200;

    explicit SpeedHistory(double windowSeconds = liveWindowSeconds)
        : window_(windowSeconds), slice_(windowSeconds / slices)
    {
    }
    // From 0 on, never trimmed: the window doubles as time passes it.
    static SpeedHistory session(double firstWindowSeconds = liveWindowSeconds)
    {
        SpeedHistory h(firstWindowSeconds);
        h.grows_ = true;
        return h;
    }
    bool grows() const { return grows_; }
    double windowSeconds() const { return window_; }
    double sliceSeconds() const { return slice_; }

    // Times never go back; a time before the latest is taken as the latest.
    void addSpeed(double t, int speed);
    void addSetPoint(double t, int setPoint);
    void addMark(double t, Mark kind);

    double latest() const { return latest_; }
    // The window's left edge: 0 until a full window has passed.
    double windowStart() const;
    std::optional<int> lastSpeed() const { return lastSpeed_; }
    std::optional<int> setPoint() const;

    QList<QPointF> speedLine() const;
    QList<QPointF> setPointLine() const;  // steps, up to latest()
    QList<QPointF> marks(Mark kind) const;  // up and down along the time axis at each one

private:
    struct Slice {
        long index;
        double minAt, maxAt;
        int min, max;
    };
    double clampTime(double t);
    void trim();
    void grow();  // a session's window doubled until it holds latest_
    long sliceOf(double t) const;

    double window_;
    double slice_;
    bool grows_ = false;
    double latest_ = 0.0;
    std::optional<int> lastSpeed_;
    std::deque<Slice> speeds_;
    std::deque<QPointF> setPoints_;  // each change: when, and the new value
    std::deque<std::pair<double, Mark>> marks_;
};

}  // namespace korvane
