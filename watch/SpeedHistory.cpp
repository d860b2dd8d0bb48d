/*
 * Keeps a scrolling window of speeds, set points and marks, thinned by time slices, and turns it
 * into polylines for drawing. An add first passes its time through clampTime, merges with what its
 * slice already holds, and drops what has left the window. The window ends at the newest time
 * given to any of the adds, so a set point or mark also moves old speeds out. Trimming and merging
 * rely on the containers staying in time order.
 */
#include "SpeedHistory.h"

#include <algorithm>
#include <cmath>

#include "Messages.h"

namespace korvane {

// A time older than the newest is moved up to it: after 5.2, a 5.1 counts as 5.2. This is what
// keeps the containers sorted.
double SpeedHistory::clampTime(double t)
{
    latest_ = std::max(latest_, t);
    return latest_;
}

double SpeedHistory::windowStart() const
{
    return std::max(0.0, latest_ - window_);
}

// A slice keeps its lowest and highest speed with their times, so short spikes survive: 900, 1200,
// 1000 in one slice leave 900 and 1200, and the 1000 stays only in lastSpeed_.
void SpeedHistory::addSpeed(double t, int speed)
{
    t = clampTime(t);
    lastSpeed_ = speed;
    auto index = static_cast<long>(std::floor(t / slice_));
    if (!speeds_.empty() && speeds_.back().index == index) {
        Slice& s = speeds_.back();
        if (speed < s.min) {
            s.min = speed;
            s.minAt = t;
        }
        if (speed > s.max) {
            s.max = speed;
            s.maxAt = t;
        }
    } else {
        speeds_.push_back({index, t, t, speed, speed});
    }
    trim();
}

void SpeedHistory::addSetPoint(double t, int setPoint)
{
    t = clampTime(t);
    // Within one slice only the first change and the newest are kept: the line between
    // them is narrower than a pixel, and a file of nothing but sets stays bounded.
    auto index = static_cast<long>(std::floor(t / slice_));
    auto sliceOf = [this](const QPointF& p) { return static_cast<long>(std::floor(p.x() / slice_)); };
    std::size_t n = setPoints_.size();
    if (n >= 2 && sliceOf(setPoints_[n - 1]) == index && sliceOf(setPoints_[n - 2]) == index)
        setPoints_.back() = {t, static_cast<double>(setPoint)};
    else
        setPoints_.push_back({t, static_cast<double>(setPoint)});
    trim();
}

void SpeedHistory::addMark(double t, Mark kind)
{
    t = clampTime(t);
    // One mark of a kind per slice draws the same as many.
    auto index = static_cast<long>(std::floor(t / slice_));
    // Marks are in time order, so the walk back from the newest can stop at the first one outside
    // this slice.
    for (auto it = marks_.rbegin(); it != marks_.rend() && static_cast<long>(std::floor(it->first / slice_)) == index; ++it)
        if (it->second == kind)
            return;
    marks_.emplace_back(t, kind);
    trim();
}

// trim leaves at least one set point, so after the first add this has a value, however old.
std::optional<int> SpeedHistory::setPoint() const
{
    if (setPoints_.empty())
        return std::nullopt;
    return static_cast<int>(setPoints_.back().y());
}

void SpeedHistory::trim()
{
    double start = windowStart();
    // A slice goes once both its extremes have left, so the line may begin slightly before the
    // window.
    while (!speeds_.empty() && std::max(speeds_.front().minAt, speeds_.front().maxAt) < start)
        speeds_.pop_front();
    // The last change before the window still says where the line enters it.
    while (setPoints_.size() > 1 && setPoints_[1].x() <= start)
        setPoints_.pop_front();
    while (!marks_.empty() && marks_.front().first < start)
        marks_.pop_front();
}

QList<QPointF> SpeedHistory::speedLine() const
{
    QList<QPointF> line;
    line.reserve(static_cast<qsizetype>(speeds_.size() * 2));
    for (const Slice& s : speeds_) {
        // The extremes go out in the order they happened, so x never runs backwards; a slice with
        // one speed gives one point.
        QPointF low(s.minAt, s.min), high(s.maxAt, s.max);
        if (s.min == s.max) {
            line.append(low);
        } else if (s.minAt <= s.maxAt) {
            line.append(low);
            line.append(high);
        } else {
            line.append(high);
            line.append(low);
        }
    }
    return line;
}

// Builds a staircase: 1000 set at 2 s and 1500 at 5 s, with the newest time 8, give (2,1000),
// (5,1000), (5,1500), (8,1500). A change from before the window is drawn at its start.
QList<QPointF> SpeedHistory::setPointLine() const
{
    QList<QPointF> line;
    double start = windowStart();
    for (std::size_t i = 0; i < setPoints_.size(); ++i) {
        double at = std::max(start, setPoints_[i].x());
        if (i > 0)
            line.append({at, setPoints_[i - 1].y()});
        line.append({at, setPoints_[i].y()});
    }
    if (!setPoints_.empty())
        line.append({latest_, setPoints_.back().y()});
    return line;
}

// Each mark rises from 0 and returns there, so the stretch joining it to the next runs along the
// bottom.
QList<QPointF> SpeedHistory::marks(Mark kind) const
{
    QList<QPointF> line;
    for (const auto& [at, k] : marks_) {
        if (k != kind)
            continue;
        line.append({at, 0});
        line.append({at, static_cast<double>(maxCarriedSpeed)});
        line.append({at, 0});
    }
    return line;
}

}  // namespace korvane
