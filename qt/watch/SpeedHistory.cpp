/*
 * Collects timed speeds, set points and marks in slices of a time window and turns them into point
 * lists for drawing. An add first settles its time through clampTime, which may widen a growing
 * window and rebuild the three deques, then merges with the newest slice or appends, and then
 * trims a sliding window. The deques stay in time order, so merging works at their back and
 * trimming at their front.
 */
#include "SpeedHistory.h"

#include <algorithm>
#include <cmath>

#include "Messages.h"

namespace korvane {

double SpeedHistory::clampTime(double t)
{
    // Callers must take their slice index after this call, since grow() may change slice_.
    latest_ = std::max(latest_, t);
    if (grows_ && latest_ > window_)
        grow();
    return latest_;
}

long SpeedHistory::sliceOf(double t) const
{
    // Slices are counted from time 0, not from the window's edge, so an index holds still while
    // the window slides. With 0.05 s slices, 1.23 s falls in slice 24.
    return static_cast<long>(std::floor(t / slice_));
}

double SpeedHistory::windowStart() const
{
    return grows_ ? 0.0 : std::max(0.0, latest_ - window_);
}

void SpeedHistory::grow()
{
    // With a 60 s window and a latest time of 130 s this stops at 240 s, and slices go from 0.05 s
    // to 0.2 s.
    while (latest_ > window_) {
        window_ *= 2;
        slice_ *= 2;
    }
    // Slices that now fall into one keep their lowest and highest.
    std::deque<Slice> speeds;
    for (const Slice& s : speeds_) {
        // The stored index was counted in the old slice length, so it is worked out anew from a
        // time.
        long index = sliceOf(std::min(s.minAt, s.maxAt));
        if (!speeds.empty() && speeds.back().index == index) {
            Slice& into = speeds.back();
            if (s.min < into.min) {
                into.min = s.min;
                into.minAt = s.minAt;
            }
            if (s.max > into.max) {
                into.max = s.max;
                into.maxAt = s.maxAt;
            }
        } else {
            speeds.push_back({index, s.minAt, s.maxAt, s.min, s.max});
        }
    }
    speeds_ = std::move(speeds);
    // As added: the first change of a slice and its newest; one mark of a kind.
    std::deque<QPointF> setPoints;
    for (const QPointF& p : setPoints_) {
        std::size_t n = setPoints.size();
        // Sets of 100, 200 and 300 in one merged slice leave 100 and 300.
        if (n >= 2 && sliceOf(setPoints[n - 1].x()) == sliceOf(p.x()) && sliceOf(setPoints[n - 2].x()) == sliceOf(p.x()))
            setPoints.back() = p;
        else
            setPoints.push_back(p);
    }
    setPoints_ = std::move(setPoints);
    std::deque<std::pair<double, Mark>> marks;
    for (const auto& mark : marks_) {
        bool seen = false;
        for (auto it = marks.rbegin(); it != marks.rend() && sliceOf(it->first) == sliceOf(mark.first); ++it)
            seen = seen || it->second == mark.second;
        if (!seen)
            marks.push_back(mark);
    }
    marks_ = std::move(marks);
}

void SpeedHistory::addSpeed(double t, int speed)
{
    t = clampTime(t);
    lastSpeed_ = speed;
    auto index = sliceOf(t);
    if (!speeds_.empty() && speeds_.back().index == index) {
        Slice& s = speeds_.back();
        // Strict comparisons keep the time at which an extreme was first reached.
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
    auto index = sliceOf(t);
    std::size_t n = setPoints_.size();
    if (n >= 2 && sliceOf(setPoints_[n - 1].x()) == index && sliceOf(setPoints_[n - 2].x()) == index)
        setPoints_.back() = {t, static_cast<double>(setPoint)};
    else
        setPoints_.push_back({t, static_cast<double>(setPoint)});
    trim();
}

void SpeedHistory::addMark(double t, Mark kind)
{
    t = clampTime(t);
    // One mark of a kind per slice draws the same as many.
    auto index = sliceOf(t);
    for (auto it = marks_.rbegin(); it != marks_.rend() && sliceOf(it->first) == index; ++it)
        if (it->second == kind)
            return;
    marks_.emplace_back(t, kind);
    trim();
}

std::optional<int> SpeedHistory::setPoint() const
{
    // trim() leaves the newest set point however old it is, so this is empty only before the first
    // one.
    if (setPoints_.empty())
        return std::nullopt;
    return static_cast<int>(setPoints_.back().y());
}

void SpeedHistory::trim()
{
    if (grows_)
        return;
    // With a 60 s window and a latest time of 75 s, start is 15: of set points at 2, 10 and 20 s,
    // the one at 2 goes and the one at 10 stays.
    double start = windowStart();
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
        QPointF low(s.minAt, s.min), high(s.maxAt, s.max);
        // The extremes go out in the order they happened, so that the line never runs back in
        // time.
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

QList<QPointF> SpeedHistory::setPointLine() const
{
    QList<QPointF> line;
    double start = windowStart();
    for (std::size_t i = 0; i < setPoints_.size(); ++i) {
        double at = std::max(start, setPoints_[i].x());
        // Two points at one time make the upright of a step. Sets of 100 at 10 s and 300 at 20 s,
        // with the window from 15 to 75 s, give (15,100), (20,100), (20,300), (75,300).
        if (i > 0)
            line.append({at, setPoints_[i - 1].y()});
        line.append({at, setPoints_[i].y()});
    }
    if (!setPoints_.empty())
        line.append({latest_, setPoints_.back().y()});
    return line;
}

QList<QPointF> SpeedHistory::marks(Mark kind) const
{
    QList<QPointF> line;
    for (const auto& [at, k] : marks_) {
        if (k != kind)
            continue;
        // Ending at 0 joins successive marks along the axis instead of by a slant.
        line.append({at, 0});
        line.append({at, static_cast<double>(maxCarriedSpeed)});
        line.append({at, 0});
    }
    return line;
}

}  // namespace korvane
