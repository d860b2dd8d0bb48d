/*
 * Measures how the speed answers each Set, from a stream of timed events. Each event method first
 * calls advanceTo, which keeps time from running back and closes a window that has run its full
 * length; only then does the event act. setPoint opens a Window, speed feeds it through take, and
 * end computes the figures, clears the shared tail_ and reports_ buffers and hands the result to
 * finished_. take keeps only running state and bounded buffers; the tail's mean and the model fit
 * wait in figuresOf until the window has ended whole.
 */
#include "StepResponse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

namespace korvane {

namespace {

// The time at which the line from (t0, v0) to (t1, v1) reaches `level`; v0 and v1 lie on
// either side of it (or v1 on it).
double crossing(double t0, double v0, double t1, double v1, double level)
{
    if (v1 == v0)
        return t1;
    // From 0.05 at 1.00 s to 0.25 at 1.10 s, the level 0.1 is reached at 1.025 s.
    return t0 + (t1 - t0) * (level - v0) / (v1 - v0);
}

// As "%g" writes it in the C locale, whatever locale the program runs in: "6.88".
std::string rpmText(double rpm)
{
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, rpm, std::chars_format::general, 6);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// Fixed decimals with a dot whatever the locale.
std::string decimalText(double value, int decimals)
{
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// Why a figure that needs the whole window has none, when the window was cut short.
std::string cutShort(WindowEnd how, const std::string& detail)
{
    switch (how) {
    case WindowEnd::Reset:
        return "a reset came first";
    case WindowEnd::Stop:
        return "the link was stopped first";
    case WindowEnd::Lost:
        return detail.empty() ? "the link was lost first" : "the link was lost first (" + detail + ")";
    case WindowEnd::Opened:
        return "the link was opened anew first";
    case WindowEnd::Missed:
        return "reports were missed in the window";
    case WindowEnd::EndOfData:
        return "the recording ended first";
    case WindowEnd::Open:
        return "the window is still open: it ends at the next Set or after 10 s";
    case WindowEnd::NextSet:
    case WindowEnd::TimeLimit:
        break;
    }
    return {};
}

bool whole(WindowEnd how)
{
    return how == WindowEnd::NextSet || how == WindowEnd::TimeLimit;
}

}  // namespace

const char* windowEndText(WindowEnd end)
{
    switch (end) {
    case WindowEnd::Open:
        return "open";
    case WindowEnd::NextSet:
        return "next Set";
    case WindowEnd::TimeLimit:
        return "10 s";
    case WindowEnd::Reset:
        return "reset";
    case WindowEnd::Stop:
        return "stop";
    case WindowEnd::Lost:
        return "link lost";
    case WindowEnd::Opened:
        return "link opened";
    case WindowEnd::Missed:
        return "reports missed";
    case WindowEnd::EndOfData:
        return "end of recording";
    }
    return "";
}

void StepResponse::Tail::add(double t, double v)
{
    if (size > 0) {
        Slot& last = ring[(head + size - 1) % capacity];
        if (t - last.firstAt < tailSlotSeconds) {
            last.sum += v;
            ++last.count;
            return;
        }
    }
    if (size == capacity) {  // cannot happen while the cutoff follows the window; kept safe
        head = (head + 1) % capacity;
        --size;
    }
    ring[(head + size) % capacity] = {t, v, 1};
    ++size;
}

// Unlike the tail's, a slot here also sums times and squared speeds, from which fitModel gets the
// mean time and the scatter inside the slot.
void StepResponse::Reports::add(double t, double v)
{
    if (kept.empty())
        kept.reserve(capacity);
    if (!kept.empty()) {
        Slot& last = kept.back();
        // Past the capacity only when times run past the window; kept safe all the same.
        if (t - last.firstAt < modelSlotSeconds || kept.size() == capacity) {
            last.sumAt += t;
            last.sum += v;
            last.sumSquares += v * v;
            ++last.count;
            return;
        }
    }
    kept.push_back({t, t, v, v * v, 1});
}

void StepResponse::Tail::dropBefore(double t)
{
    while (size > 0 && ring[head].firstAt < t) {
        head = (head + 1) % capacity;
        --size;
    }
}

StepResponse::StepResponse(Finished finished) : finished_(std::move(finished)) {}

double StepResponse::clamp(double t)
{
    latest_ = std::max(latest_, t);
    return latest_;
}

std::optional<double> StepResponse::windowLimit() const
{
    if (!open_)
        return std::nullopt;
    return open_->setAt + windowSeconds;
}

// A Set at 2 s and an end at 12 s give 10 s. While the window runs, take passes the current time;
// the cutoff only grows with it, so what is dropped early could not have counted at the end.
double StepResponse::tailCutoff(const Window& w, double endAt) const
{
    return w.setAt + (1.0 - tailFraction) * (endAt - w.setAt);
}

void StepResponse::advanceTo(double t)
{
    t = clamp(t);
    // The test is strict, so a report exactly at the limit still belongs to the window. The window
    // ends at its limit, not at t: a Set at 3 s and the next event at 14.2 s give an end at 13 s.
    if (open_ && t > open_->setAt + windowSeconds)
        end(WindowEnd::TimeLimit, open_->setAt + windowSeconds);
}

void StepResponse::speed(double t, double rpm)
{
    advanceTo(t);
    t = latest_;
    if (open_ && open_->measured)
        take(*open_, t, rpm);
    if (open_)
        open_->latest = t;
    lastSpeed_ = rpm;
}

// Needs a measured window: from is then set and step is at least smallestStep in size, so the
// divisions below never meet a zero.
void StepResponse::take(Window& w, double t, double rpm)
{
    ++w.samples;
    // Rise: the first crossings of 10 % and 90 % of the step, between two samples.
    double progress = (rpm - *w.from) / w.step;
    // Progress is a share of the step, so falling steps work alike: from 100 to 50, a speed of 60
    // is -40 / -50 = 0.8. One sample may cross both levels, and at90 is never set without at10,
    // which figuresOf relies on.
    double prevProgress = (w.prevSpeed - *w.from) / w.step;
    if (!w.at10 && progress >= 0.1)
        w.at10 = crossing(w.prevAt, prevProgress, t, progress, 0.1);
    if (!w.at90 && progress >= 0.9)
        w.at90 = crossing(w.prevAt, prevProgress, t, progress, 0.9);

    // Peak: the first run of samples at the highest value past the set point; its middle
    // is the peak's time, since whole-RPM reports hold a flat top.
    double beyond = (rpm - w.to) * (w.step > 0 ? 1.0 : -1.0);
    // With a set point of 100, speeds of 103, 104, 104, 103, 104 at 1 to 5 s put the peak at 2.5
    // s: the third sample extends the run, the fourth ends it, and the last 104, being no higher,
    // starts no new one.
    if (beyond > 0 && (!w.passed || beyond > w.peakBeyond)) {
        w.passed = true;
        w.peakBeyond = beyond;
        w.peakFirst = w.peakLast = t;
        w.peakRun = true;
    } else if (w.passed && w.peakRun && beyond == w.peakBeyond) {
        w.peakLast = t;
    } else {
        w.peakRun = false;
    }

    // Settling: when the speed last came into the band and has stayed there since.
    bool inBand = std::fabs(rpm - w.to) <= w.band;
    // Leaving the band clears the flag, so the next entry overwrites enteredAt and the last one
    // stands. The flag can start false because a measured step is wider than its band, which puts
    // the speed at the Set outside it.
    if (inBand && !w.inBand) {
        double edge = w.prevSpeed > w.to ? w.to + w.band : w.to - w.band;
        w.enteredAt = crossing(w.prevAt, w.prevSpeed, t, rpm, edge);
    }
    w.inBand = inBand;

    tail_.add(t, rpm);
    tail_.dropBefore(tailCutoff(w, t));
    reports_.add(t - w.setAt, rpm);
    w.prevAt = t;
    w.prevSpeed = rpm;
}

void StepResponse::setPoint(double t, int applied)
{
    advanceTo(t);
    t = latest_;
    if (open_)
        end(WindowEnd::NextSet, t);
    Window w{};
    w.number = ++steps_;
    w.setAt = t;
    w.from = lastSpeed_;
    w.to = applied;
    // Read before setPoint_ is overwritten on the next line; fitModel needs the old value for the
    // gain.
    w.before = setPoint_;
    setPoint_ = applied;
    w.latest = t;
    if (lastSpeed_) {
        w.step = applied - *lastSpeed_;
        w.measured = std::fabs(w.step) >= smallestStep;
        w.band = std::max(bandFraction * std::fabs(w.step), bandFloorRpm);
        // The speed holds its value up to the Set.
        w.prevAt = t;
        w.prevSpeed = *lastSpeed_;
    }
    tail_.clear();
    reports_.clear();
    open_ = w;
}

void StepResponse::reset(double t)
{
    advanceTo(t);
    end(WindowEnd::Reset, latest_);
    lastSpeed_.reset();  // the board starts afresh; the speed before it says nothing now
    // After a reset the set point counts as a known 0, unlike after a stop, a loss or a new
    // opening, where it is unknown and fitModel falls back on the model's start.
    setPoint_ = 0;
}

void StepResponse::stopped(double t)
{
    advanceTo(t);
    end(WindowEnd::Stop, latest_);
    lastSpeed_.reset();
    setPoint_.reset();
}

void StepResponse::lost(double t, const std::string& why)
{
    advanceTo(t);
    end(WindowEnd::Lost, latest_, why);
    lastSpeed_.reset();
    setPoint_.reset();
}

void StepResponse::opened(double t)
{
    advanceTo(t);
    end(WindowEnd::Opened, latest_);
    lastSpeed_.reset();
    setPoint_.reset();
}

void StepResponse::missed(double t)
{
    advanceTo(t);
    end(WindowEnd::Missed, latest_);
}

void StepResponse::finish(double t)
{
    advanceTo(t);
    end(WindowEnd::EndOfData, latest_);
}

void StepResponse::end(WindowEnd how, double at, const std::string& detail)
{
    if (!open_)
        return;
    // The figures come first because figuresOf reads tail_ and reports_, which are cleared below.
    // The window is closed before finished_ runs, so a callback that asks sees none open.
    StepFigures figures = figuresOf(*open_, how, at, detail);
    open_.reset();
    tail_.clear();
    reports_.clear();
    if (finished_)
        finished_(figures);
}

std::optional<StepFigures> StepResponse::current() const
{
    if (!open_)
        return std::nullopt;
    // With Open as the end, only the rise time can have a value; the other figures get a reason,
    // and no fit is run.
    return figuresOf(*open_, WindowEnd::Open, open_->latest, {});
}

// Tests the broadest obstacle first and returns as soon as one rules out the remaining figures, so
// that each figure leaves with a value or a reason.
StepFigures StepResponse::figuresOf(const Window& w, WindowEnd how, double endAt, const std::string& detail) const
{
    StepFigures f;
    f.number = w.number;
    f.setAt = w.setAt;
    f.from = w.from;
    f.to = w.to;
    f.endAt = endAt;
    f.end = how;
    f.endDetail = detail;
    // Every figure but the rise time describes the whole window.
    const std::initializer_list<Figure*> wholeWindow = {&f.overshootRpm, &f.overshootPercent, &f.settlingTime,
                                                        &f.steadyStateError, &f.peakTime,  &f.gain,
                                                        &f.timeConstant, &f.deadTime, &f.fitRms};
    auto none = [](std::initializer_list<Figure*> figures, const std::string& why) {
        for (Figure* figure : figures)
            *figure = Figure::none(why);
    };
    if (!w.from) {
        none({&f.riseTime}, "no speed was reported before the Set");
        none(wholeWindow, f.riseTime.why);
        return f;
    }
    if (!w.measured) {
        none({&f.riseTime}, "a step of less than " + rpmText(smallestStep) + " RPM gets no figures (this one is " +
            rpmText(std::fabs(w.step)) + " RPM)");
        none(wholeWindow, f.riseTime.why);
        return f;
    }
    f.band = w.band;

    // The rise time alone survives a window cut short, because later reports cannot change the
    // first crossings.
    if (w.at90)
        f.riseTime = Figure::of(*w.at90 - *w.at10);
    else if (how == WindowEnd::Open)
        f.riseTime = Figure::none("the speed has not yet reached 90 %");
    else if (how == WindowEnd::NextSet)
        f.riseTime = Figure::none("the speed did not reach 90 % before the next Set");
    else if (how == WindowEnd::TimeLimit)
        f.riseTime = Figure::none("the speed did not reach 90 % within 10 s");
    else
        f.riseTime = Figure::none(cutShort(how, detail));

    // The rest wait for the window's end and need it whole.
    if (!whole(how)) {
        none(wholeWindow, cutShort(how, detail));
        return f;
    }
    if (w.samples == 0) {
        none(wholeWindow, "no report came in the window");
        return f;
    }

    if (w.passed) {
        f.overshootRpm = Figure::of(w.peakBeyond);
        f.overshootPercent = Figure::of(100.0 * w.peakBeyond / std::fabs(w.step));
        f.peakTime = Figure::of((w.peakFirst + w.peakLast) / 2 - w.setAt);
    } else {
        f.overshootRpm = Figure::of(0);
        f.overshootPercent = Figure::of(0);
        f.peakTime = Figure::none("no overshoot: the speed did not pass the set point");
    }

    if (w.inBand)
        f.settlingTime = Figure::of(w.enteredAt - w.setAt);
    else
        f.settlingTime = Figure::none("the speed was not within ±" + rpmText(w.band) +
                                      " RPM of the set point at the end of the window");

    double cutoff = tailCutoff(w, endAt);
    double sum = 0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < tail_.size; ++i) {
        const Tail::Slot& slot = tail_.ring[(tail_.head + i) % Tail::capacity];
        // The ring was trimmed at the last report's time, so slots that are too early may remain:
        // with a Set at 0 s, a last report at 9 s and an end at 10 s, the cutoff moves from 7.2 to
        // 8 s.
        if (slot.firstAt < cutoff)
            continue;
        sum += slot.sum;
        count += slot.count;
    }
    if (count == 0)
        f.steadyStateError = Figure::none("no report came in the last 20 % of the window");
    else
        f.steadyStateError = Figure::of(sum / static_cast<double>(count) - w.to);
    fitModel(w, f);
    return f;
}

void StepResponse::fitModel(const Window& w, StepFigures& f) const
{
    auto none = [&f](const std::string& why) {
        for (Figure* figure : {&f.gain, &f.timeConstant, &f.deadTime, &f.fitRms})
            *figure = Figure::none(why);
    };
    if (w.samples < modelLeastReports) {
        none("the model needs " + std::to_string(modelLeastReports) + " reports in the window (this one has " +
             std::to_string(w.samples) + ")");
        return;
    }
    // The speed holds its value up to the Set: the report before it is where the step starts.
    std::vector<ModelSample> samples{{0, *w.from, 1}};
    samples.reserve(reports_.kept.size() + 1);
    double scatter = 0, weight = 1;  // within the slots, which the fit sees as their means
    for (const Reports::Slot& slot : reports_.kept) {
        double n = slot.count;
        double mean = slot.sum / n;
        samples.push_back({slot.sumAt / n, mean, n});
        // This is the sum of squares about the slot's mean: 100 and 102 RPM give 20404 - 2 * 101 *
        // 101 = 2. Rounding could take it just below zero, hence the max.
        scatter += std::max(slot.sumSquares - n * mean * mean, 0.0);
        weight += n;
    }
    const double span = samples.back().t;
    auto fit = fitFirstOrderDeadTime(samples, modelShortestTau, std::max(span, 2 * modelShortestTau));
    if (!fit) {
        none("the reports of the window do not span enough time for the model");
        return;
    }
    const FirstOrderModel& m = fit->model;
    // The set point's change: from the one before, else from where the model starts.
    const double change = w.to - (w.before ? *w.before : m.start);
    // Guards the division for the gain. This change is not w.step: with the motor still at 100
    // RPM, a set point going from 300 to 302 is a step of 202 but a change of 2.
    if (std::fabs(change) < smallestStep) {
        none("the set point changed by less than " + decimalText(smallestStep, 0) + " RPM (by " +
             decimalText(std::fabs(change), 0) + " RPM)");
        return;
    }
    // After three time constants the model has covered 1 - exp(-3), about 95 %, of its rise. A
    // dead time of 0.05 s and a tau of 0.4 s need reports up to 1.25 s.
    const double settled = m.theta + 3 * m.tau;
    if (settled > span) {
        none("the speed did not settle within the window: the model's dead time and three time constants take " +
             decimalText(settled, 2) + " s");
        return;
    }
    f.gain = Figure::of(m.rise / change);
    f.timeConstant = Figure::of(m.tau);
    f.deadTime = Figure::of(m.theta);
    // The fit saw only the slots' means; the scatter inside the slots is added back so that the
    // figure speaks for single reports, and the sum is divided by their number plus the starting
    // sample.
    f.fitRms = Figure::of(std::sqrt((fit->squares + scatter) / weight));
    f.model = m;
}

}  // namespace korvane
