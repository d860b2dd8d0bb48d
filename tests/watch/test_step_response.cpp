// The step-response figures against responses whose figures are known in closed form,
// sampled as the line delivers them, and the windows that end early or never begin.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ModelBound.h"
#include "StepResponse.h"

using korvane::FirstOrderModel;
using korvane::Figure;
using korvane::StepFigures;
using korvane::StepResponse;
using korvane::WindowEnd;

namespace {

// 9600 bit/s, ten bits a byte on the line, two bytes a report.
constexpr double reportRate = 9600.0 / 10 / 2;
constexpr double reportPeriod = 1.0 / reportRate;

// A unit step's response and its figures from the formulas.
struct Shape {
    std::function<double(double)> y;  // fraction of the step reached at t after the Set
    double rise;                      // 10 % to 90 %, s
    double overshoot;                 // fraction of the step past the set point
    double peak;                      // s; 0 without overshoot
    double curvatureAtPeak;           // |y''| at the peak, 1/s^2
    double settling;                  // s, last entry into +-2 %
    // Where y runs one way only: up to the 90 % crossing, and on the last entry into the band.
    double riseUntil;
    double settleFrom, settleUntil;
};

// Where f, increasing on [a, b], reaches zero; an end of the span when it does not.
double bisect(const std::function<double(double)>& f, double a, double b)
{
    if (f(a) >= 0)
        return a;
    if (f(b) <= 0)
        return b;
    for (int i = 0; i < 200; ++i) {
        double m = (a + b) / 2;
        (f(m) < 0 ? a : b) = m;
    }
    return (a + b) / 2;
}

// When y, one way only on [a, b], is at `level`.
double when(const Shape& s, double level, double a, double b)
{
    double sign = s.y(b) > s.y(a) ? 1.0 : -1.0;
    return bisect([&](double t) { return sign * (s.y(t) - level); }, a, b);
}

Shape firstOrder(double tau)
{
    Shape s;
    s.y = [tau](double t) { return 1 - std::exp(-t / tau); };
    s.rise = tau * std::log(9.0);  // ln(0.9/0.1): 2.197 tau
    s.overshoot = 0;
    s.peak = 0;
    s.curvatureAtPeak = 0;
    s.settling = tau * std::log(50.0);  // e^(-t/tau) = 0.02
    s.riseUntil = s.settleUntil = 10;
    s.settleFrom = 0;
    return s;
}

Shape secondOrder(double zeta, double wn)
{
    const double root = std::sqrt(1 - zeta * zeta);
    const double wd = wn * root;
    Shape s;
    s.y = [=](double t) {
        return 1 - std::exp(-zeta * wn * t) * (std::cos(wd * t) + zeta / root * std::sin(wd * t));
    };
    s.overshoot = std::exp(-std::numbers::pi * zeta / root);
    s.peak = std::numbers::pi / wd;
    // y' = wn/root e^(-zeta wn t) sin(wd t), so y'' at the peak (sin 0, cos -1) is -wn wd/root e^(-zeta wn tp).
    s.curvatureAtPeak = wn / root * std::exp(-zeta * wn * s.peak) * wd;
    // The deviation's extremes fall at k pi / wd with size overshoot^k; the last one past
    // 2 % is the k-th, and the curve comes back into the band before the next.
    int k = static_cast<int>(std::floor(std::log(0.02) / std::log(s.overshoot)));
    s.settleFrom = k * std::numbers::pi / wd;
    s.settleUntil = (k + 1) * std::numbers::pi / wd;
    s.settling = when(s, k % 2 == 0 ? 0.98 : 1.02, s.settleFrom, s.settleUntil);  // even k lie below
    s.riseUntil = s.peak;
    s.rise = when(s, 0.9, 0, s.peak) - when(s, 0.1, 0, s.peak);
    return s;
}

// The reports of a step from `from` to `to`, whole RPM as the line carries them, plus
// `noise` of -noise..+noise RPM; the Set falls between two reports.
struct Responses {
    struct Sent {
        double t, rpm, ideal;
    };
    std::vector<StepFigures> finished;
    std::vector<Sent> sent;  // every report: its time, what it carried, and the curve there
    std::vector<StepFigures> seen;  // current() after every report, while the window is open
};

Responses drive(const Shape& shape, double from, int to, int noise, double setAt = 1.0 + 0.37 * reportPeriod,
          double until = 12.0, std::uint32_t seed = 20)
{
    Responses run;
    StepResponse analysis([&](const StepFigures& f) { run.finished.push_back(f); });
    std::mt19937 random(seed);
    bool setDone = false;
    for (long k = 0;; ++k) {
        double t = k * reportPeriod;
        if (t > until)
            break;
        if (!setDone && t >= setAt) {
            analysis.setPoint(setAt, to);
            setDone = true;
        }
        double ideal = setDone ? from + (to - from) * shape.y(t - setAt) : from;
        int n = noise == 0 ? 0 : static_cast<int>(random() % (2 * noise + 1)) - noise;
        analysis.speed(t, std::round(ideal) + n);
        run.sent.push_back({t, std::round(ideal) + n, ideal});
        if (auto now = analysis.current())
            run.seen.push_back(*now);
    }
    analysis.finish(until);
    return run;
}

struct KnownAnswer {
    const char* name;
    Shape shape;
    double from;
    int to;
    int noise;
    friend void PrintTo(const KnownAnswer& row, std::ostream* os) { *os << row.name; }
};

class KnownAnswers : public ::testing::TestWithParam<KnownAnswer> {};

// Tolerances follow from what the reports do to the curve. A report is whole RPM, off by
// up to 0.5, plus the noise; the report the step starts from carries noise as well, which
// moves the levels of 10 % and 90 % by up to the noise and the band's width by 2 % of it.
// So a level is met up to dy RPM early or late: in time, as far as the curve takes to move
// dy either way from the level, plus one report period for the sampling. At the peak the
// curve is flat: a report can be the highest wherever the curve is within 2 dy of its top,
// that is within sqrt(4 dy / (step |y''|)) of the peak's time.
TEST_P(KnownAnswers, MeetTheFormulas)
{
    const KnownAnswer& row = GetParam();
    const Shape& shape = row.shape;
    const double step = std::fabs(row.to - row.from);
    const double reported = 0.5 + row.noise;
    auto timeTolerance = [&](double level, double dy, double a, double b) {
        double at = when(shape, level, a, b);
        double shift = dy / step;
        return std::max(std::fabs(when(shape, level + shift, a, b) - at), std::fabs(when(shape, level - shift, a, b) - at)) +
               reportPeriod;
    };

    Responses run = drive(shape, row.from, row.to, row.noise);
    ASSERT_EQ(run.finished.size(), 1u);
    const StepFigures& f = run.finished[0];
    EXPECT_EQ(f.end, WindowEnd::TimeLimit);
    EXPECT_NEAR(f.endAt - f.setAt, StepResponse::windowSeconds, 1e-9);
    ASSERT_TRUE(f.from);
    EXPECT_NEAR(*f.from, row.from, row.noise);
    EXPECT_EQ(f.to, row.to);
    const double measuredStep = std::fabs(row.to - *f.from);
    EXPECT_DOUBLE_EQ(f.band, 0.02 * measuredStep);

    ASSERT_TRUE(f.riseTime.value) << f.riseTime.why;
    const double levelDy = reported + row.noise;
    EXPECT_NEAR(*f.riseTime.value, shape.rise,
                timeTolerance(0.1, levelDy, 0, shape.riseUntil) + timeTolerance(0.9, levelDy, 0, shape.riseUntil));

    ASSERT_TRUE(f.settlingTime.value) << f.settlingTime.why;
    const double settleLevel = shape.y(shape.settling);  // 0.98 or 1.02
    EXPECT_NEAR(*f.settlingTime.value, shape.settling,
                timeTolerance(settleLevel, reported + 0.02 * row.noise, shape.settleFrom, shape.settleUntil));

    ASSERT_TRUE(f.overshootRpm.value && f.overshootPercent.value);
    EXPECT_NEAR(*f.overshootRpm.value, shape.overshoot * step, reported);
    EXPECT_NEAR(*f.overshootPercent.value, 100 * shape.overshoot * step / measuredStep, 100 * reported / measuredStep);
    if (shape.overshoot > 0) {
        ASSERT_TRUE(f.peakTime.value) << f.peakTime.why;
        double tolerance = std::sqrt(4 * reported / (step * shape.curvatureAtPeak)) + reportPeriod;
        EXPECT_NEAR(*f.peakTime.value, shape.peak, tolerance);
    } else if (row.noise == 0) {
        EXPECT_EQ(f.peakTime, Figure::none("no overshoot: the speed did not pass the set point"));
        EXPECT_EQ(*f.overshootRpm.value, 0);
    }

    // The last 2 s hold 960 reports; the mean of uniform noise of n RPM over them has a
    // standard deviation of sqrt(n(n+1)/3 / 960), 0.026 RPM for n = 1: 0.2 is over 7 of them.
    ASSERT_TRUE(f.steadyStateError.value) << f.steadyStateError.why;
    EXPECT_NEAR(*f.steadyStateError.value, 0, row.noise == 0 ? 1e-9 : 0.2);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KnownAnswers,
    ::testing::Values(KnownAnswer{"FirstOrderUp", firstOrder(0.3), 100, 400, 0},
                      KnownAnswer{"FirstOrderUpNoisy", firstOrder(0.3), 100, 400, 1},
                      KnownAnswer{"FirstOrderDownNoisy", firstOrder(0.3), 400, 100, 1},
                      KnownAnswer{"SecondOrderUp", secondOrder(0.5, 6), 100, 400, 0},
                      KnownAnswer{"SecondOrderUpNoisy", secondOrder(0.5, 6), 100, 400, 1},
                      KnownAnswer{"SecondOrderDown", secondOrder(0.5, 6), 400, 100, 0},
                      KnownAnswer{"SecondOrderDownNoisy", secondOrder(0.5, 6), 400, 100, 1}),
    [](const ::testing::TestParamInfo<KnownAnswer>& info) { return std::string(info.param.name); });

TEST(KnownAnswerFormulas, AreTheTextbookOnes)
{
    // What the table above rests on: 2.197 tau, and 16.3 % for zeta = 0.5.
    EXPECT_NEAR(firstOrder(1).rise, 2.197, 5e-4);
    EXPECT_NEAR(secondOrder(0.5, 6).overshoot, 0.163, 5e-4);
    Shape s = secondOrder(0.5, 6);
    EXPECT_NEAR(s.y(s.peak), 1 + s.overshoot, 1e-9);
    EXPECT_NEAR(std::fabs(s.y(s.settling) - 1), 0.02, 1e-9);
    EXPECT_GT(std::fabs(s.y(s.settleFrom) - 1), 0.02);  // the last extreme outside the band
    EXPECT_LT(std::fabs(s.y(s.settleUntil) - 1), 0.02);  // and the next one inside
}

// Steps with a response that holds at `level` after rising to it.
struct Scripted {
    StepResponse analysis;
    std::vector<StepFigures> finished;
    double t = 0;
    Scripted() : analysis([this](const StepFigures& f) { finished.push_back(f); }) {}
    // Reports at the line's rate for `seconds`, the speed given by `speed(time)`.
    void reports(double seconds, const std::function<double(double)>& speed)
    {
        for (double until = t + seconds; t < until; t += reportPeriod)
            analysis.speed(t, speed(t));
    }
    void hold(double seconds, double rpm)
    {
        reports(seconds, [rpm](double) { return rpm; });
    }
};

const Shape quick = firstOrder(0.3);

TEST(StepWindow, ResetDuringTheRiseLeavesEveryFigureToTheReset)
{
    Scripted s;
    s.hold(1, 100);
    double setAt = s.t;
    s.analysis.setPoint(setAt, 400);
    s.reports(0.2, [&](double t) { return std::round(100 + 300 * quick.y(t - setAt)); });
    s.analysis.reset(s.t);
    s.hold(1, 0);
    ASSERT_EQ(s.finished.size(), 1u);
    const StepFigures& f = s.finished[0];
    EXPECT_EQ(f.end, WindowEnd::Reset);
    for (const Figure* figure : f.figures())
        EXPECT_EQ(*figure, Figure::none("a reset came first"));
}

TEST(StepWindow, ResetAfterTheRiseKeepsTheRiseOnly)
{
    Scripted s;
    s.hold(1, 100);
    double setAt = s.t;
    s.analysis.setPoint(setAt, 400);
    s.reports(3, [&](double t) { return std::round(100 + 300 * quick.y(t - setAt)); });
    s.analysis.reset(s.t);
    ASSERT_EQ(s.finished.size(), 1u);
    const StepFigures& f = s.finished[0];
    ASSERT_TRUE(f.riseTime.value);
    EXPECT_NEAR(*f.riseTime.value, quick.rise, 0.02);
    for (const Figure* figure : {&f.overshootRpm, &f.settlingTime, &f.steadyStateError, &f.peakTime})
        EXPECT_EQ(*figure, Figure::none("a reset came first"));
}

struct Cut {
    const char* name;
    std::function<void(StepResponse&, double)> cut;
    WindowEnd end;
    std::string why;
    friend void PrintTo(const Cut& row, std::ostream* os) { *os << row.name; }
};

class CutShort : public ::testing::TestWithParam<Cut> {};

TEST_P(CutShort, SaysWhatCameFirst)
{
    Scripted s;
    s.hold(1, 100);
    double setAt = s.t;
    s.analysis.setPoint(setAt, 400);
    s.reports(0.3, [&](double t) { return std::round(100 + 300 * quick.y(t - setAt)); });
    GetParam().cut(s.analysis, s.t);
    ASSERT_EQ(s.finished.size(), 1u);
    EXPECT_EQ(s.finished[0].end, GetParam().end);
    EXPECT_EQ(s.finished[0].riseTime, Figure::none(GetParam().why));
    EXPECT_EQ(s.finished[0].settlingTime, Figure::none(GetParam().why));
}

INSTANTIATE_TEST_SUITE_P(
    Events, CutShort,
    ::testing::Values(
        Cut{"Stop", [](StepResponse& a, double t) { a.stopped(t); }, WindowEnd::Stop, "the link was stopped first"},
        Cut{"Lost", [](StepResponse& a, double t) { a.lost(t, "Input/output error"); }, WindowEnd::Lost,
            "the link was lost first (Input/output error)"},
        Cut{"Opened", [](StepResponse& a, double t) { a.opened(t); }, WindowEnd::Opened,
            "the link was opened anew first"},
        Cut{"Missed", [](StepResponse& a, double t) { a.missed(t); }, WindowEnd::Missed,
            "reports were missed in the window"},
        Cut{"EndOfData", [](StepResponse& a, double t) { a.finish(t); }, WindowEnd::EndOfData,
            "the recording ended first"}),
    [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

TEST(StepWindow, NextSetEndsItAndItsLastFifthGivesTheError)
{
    // Settles 10 RPM short, as a proportional controller does; the next Set 4 s later.
    Scripted s;
    s.hold(1, 100);
    double setAt = s.t;
    s.analysis.setPoint(setAt, 400);
    // Short of the set point by 10 for the first 3.1 s, then by 12: the last fifth of
    // the 4 s window (from 3.2 s on) sees only the 12.
    s.reports(4, [&](double t) { return std::round(100 + 290 * quick.y(t - setAt)) - (t - setAt > 3.1 ? 2 : 0); });
    s.analysis.setPoint(s.t, 100);
    ASSERT_EQ(s.finished.size(), 1u);
    const StepFigures& f = s.finished[0];
    EXPECT_EQ(f.end, WindowEnd::NextSet);
    EXPECT_NEAR(f.endAt - f.setAt, 4, reportPeriod);
    ASSERT_TRUE(f.steadyStateError.value);
    EXPECT_DOUBLE_EQ(*f.steadyStateError.value, -12);
    EXPECT_EQ(f.settlingTime, Figure::none("the speed was not within ±6 RPM of the set point at the end of the window"));
    EXPECT_TRUE(f.riseTime.value);  // 90 % of 300 is 370, which 388 passed
    EXPECT_EQ(*f.overshootRpm.value, 0);
    // The second step runs from the speed at that Set.
    ASSERT_TRUE(s.analysis.current());
    EXPECT_EQ(s.analysis.current()->from, 388);
}

TEST(StepWindow, EndsTenSecondsAfterItsSet)
{
    // A disturbance after the window changes none of its figures.
    Scripted s;
    s.hold(1, 100);
    double setAt = s.t;
    s.analysis.setPoint(setAt, 400);
    s.reports(10.5, [&](double t) { return std::round(100 + 300 * quick.y(t - setAt)); });
    ASSERT_EQ(s.finished.size(), 1u);  // ended by the first report past 10 s
    s.hold(1, 0);
    s.analysis.finish(s.t);
    ASSERT_EQ(s.finished.size(), 1u);
    const StepFigures& f = s.finished[0];
    EXPECT_EQ(f.end, WindowEnd::TimeLimit);
    EXPECT_DOUBLE_EQ(f.endAt, setAt + 10);
    EXPECT_TRUE(f.settlingTime.value);
    EXPECT_NEAR(*f.steadyStateError.value, 0, 1e-9);
    EXPECT_EQ(*f.overshootRpm.value, 0);
}

TEST(StepWindow, AdvancingTimeEndsItWithoutAReport)
{
    Scripted s;
    s.hold(1, 100);
    s.analysis.setPoint(s.t, 400);
    double setAt = s.t;
    s.hold(2, 400);
    s.analysis.advanceTo(setAt + 9.9);
    EXPECT_TRUE(s.analysis.windowOpen());
    EXPECT_DOUBLE_EQ(*s.analysis.windowLimit(), setAt + 10);
    s.analysis.advanceTo(setAt + 10.1);
    EXPECT_FALSE(s.analysis.windowOpen());
    ASSERT_EQ(s.finished.size(), 1u);
    EXPECT_EQ(s.finished[0].end, WindowEnd::TimeLimit);
}

TEST(StepWindow, WhileOpenShowsOnlyWhatIsFinal)
{
    Responses run = drive(quick, 100, 400, 0);
    ASSERT_FALSE(run.seen.empty());
    const std::string open = "the window is still open: it ends at the next Set or after 10 s";
    bool sawRising = false, sawRisen = false;
    for (const StepFigures& f : run.seen) {
        EXPECT_EQ(f.end, WindowEnd::Open);
        for (const Figure* figure : {&f.overshootRpm, &f.settlingTime, &f.steadyStateError, &f.peakTime})
            EXPECT_EQ(*figure, Figure::none(open));
        if (f.riseTime.value) {
            sawRisen = true;
            EXPECT_EQ(*f.riseTime.value, *run.finished[0].riseTime.value);
        } else {
            EXPECT_FALSE(sawRisen) << "a rise time, once there, stays";
            EXPECT_EQ(f.riseTime, Figure::none("the speed has not yet reached 90 %"));
            sawRising = true;
        }
    }
    EXPECT_TRUE(sawRising && sawRisen);
}

TEST(StepWindow, RiseNotReachedSaysSoByHowTheWindowEnded)
{
    Scripted s;
    s.hold(1, 100);
    s.analysis.setPoint(s.t, 400);
    s.hold(11, 250);  // halfway, and no further
    s.analysis.setPoint(s.t, 300);
    s.hold(1, 260);  // a fifth of the way from 250
    s.analysis.setPoint(s.t, 100);
    ASSERT_EQ(s.finished.size(), 2u);
    EXPECT_EQ(s.finished[0].riseTime, Figure::none("the speed did not reach 90 % within 10 s"));
    EXPECT_EQ(s.finished[1].riseTime, Figure::none("the speed did not reach 90 % before the next Set"));
}

struct Unmeasured {
    const char* name;
    double speed;  // held before the Set; negative: no report at all
    int to;
    std::string why;
    friend void PrintTo(const Unmeasured& row, std::ostream* os) { *os << row.name; }
};

class NoFigures : public ::testing::TestWithParam<Unmeasured> {};

TEST_P(NoFigures, ForEveryFigureTheSameReason)
{
    const Unmeasured& row = GetParam();
    Scripted s;
    if (row.speed >= 0)
        s.hold(1, row.speed);
    s.analysis.setPoint(s.t, row.to);
    s.hold(11, row.to);
    ASSERT_EQ(s.finished.size(), 1u);
    for (const Figure* figure : s.finished[0].figures())
        EXPECT_EQ(*figure, Figure::none(row.why));
    EXPECT_EQ(s.finished[0].band, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NoFigures,
    ::testing::Values(
        Unmeasured{"JustUnderFive", 300, 304, "a step of less than 5 RPM gets no figures (this one is 4 RPM)"},
        Unmeasured{"DownJustUnderFive", 300, 296, "a step of less than 5 RPM gets no figures (this one is 4 RPM)"},
        Unmeasured{"NoSpeedYet", -1, 300, "no speed was reported before the Set"}),
    [](const ::testing::TestParamInfo<Unmeasured>& info) { return std::string(info.param.name); });

TEST(StepWindow, FiveRpmIsAStep)
{
    Scripted s;
    s.hold(1, 300);
    double setAt = s.t;
    s.analysis.setPoint(setAt, 305);
    s.reports(11, [&](double t) { return 300 + 5 * quick.y(t - setAt); });
    ASSERT_EQ(s.finished.size(), 1u);
    EXPECT_TRUE(s.finished[0].riseTime.value);
    EXPECT_DOUBLE_EQ(s.finished[0].band, 2);  // the floor, wider than 2 % of 5
}

TEST(StepWindow, AResetForgetsTheSpeed)
{
    // The board restarts from nothing: a Set before its first report has no start.
    Scripted s;
    s.hold(1, 300);
    s.analysis.reset(s.t);
    s.analysis.setPoint(s.t, 100);
    s.hold(11, 100);
    ASSERT_EQ(s.finished.size(), 1u);
    EXPECT_EQ(s.finished[0].riseTime, Figure::none("no speed was reported before the Set"));
}

TEST(StepWindow, PeakTimeIsTheMiddleOfAFlatTop)
{
    // Up to 420 at 0.5 s, held there until 0.7 s, then down to 400 and held.
    Scripted s;
    s.hold(1, 100);
    double setAt = s.t;
    s.analysis.setPoint(setAt, 400);
    s.reports(10.5, [&](double t) {
        double a = t - setAt;
        if (a < 0.5)
            return 100 + 320 * a / 0.5;
        if (a < 0.7)
            return 420.0;
        return a < 0.9 ? 420 - 20 * (a - 0.7) / 0.2 : 400.0;
    });
    ASSERT_EQ(s.finished.size(), 1u);
    const StepFigures& f = s.finished[0];
    EXPECT_DOUBLE_EQ(*f.overshootRpm.value, 20);
    EXPECT_NEAR(*f.overshootPercent.value, 100.0 * 20 / 300, 1e-9);
    EXPECT_NEAR(*f.peakTime.value, 0.6, reportPeriod);
    // The band of +-6 is entered on the way down at 406, 0.83 s after the Set.
    EXPECT_NEAR(*f.settlingTime.value, 0.7 + 0.2 * 14 / 20, reportPeriod);
}

TEST(StepWindow, StepsAreNumberedInOrder)
{
    Scripted s;
    s.hold(1, 100);
    for (int to : {200, 300, 200}) {
        s.analysis.setPoint(s.t, to);
        s.hold(1, to);
    }
    s.analysis.finish(s.t);
    ASSERT_EQ(s.finished.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.finished[static_cast<std::size_t>(i)].number, i + 1);
    EXPECT_EQ(s.finished[2].from, 300);
    EXPECT_EQ(s.finished[2].end, WindowEnd::EndOfData);
}

// First order with dead time: the speed holds for theta, then goes gain times the step's
// way with time constant tau.
Shape deadTimeLag(double tau, double theta, double gain)
{
    Shape s = firstOrder(tau);
    s.y = [=](double t) { return t <= theta ? 0.0 : gain * (1 - std::exp(-(t - theta) / tau)); };
    return s;
}

struct ModelAnswer {
    const char* name;
    double tau, theta, gain;
    double from;
    int to;
    int noise;
    friend void PrintTo(const ModelAnswer& row, std::ostream* os) { *os << row.name; }
};

class ModelAnswers : public ::testing::TestWithParam<ModelAnswer> {};

// A report is off the curve by its whole-RPM rounding (uniform over one RPM: a root mean
// square of 1/sqrt(12)) and its noise (uniform over -n..n: n(n+1)/3 squared); the fit then
// has the deviations of ModelBound.h, and must come within six of them. The report before
// the Set stands for the speed at the Set, as the figures take it. The residual is that of
// the reports around the true curve, never more (the fit is the least), and little less.
TEST_P(ModelAnswers, GiveBackTheMotor)
{
    const ModelAnswer& row = GetParam();
    const double setAt = 1.0 + 0.37 * reportPeriod;
    Responses run = drive(deadTimeLag(row.tau, row.theta, row.gain), row.from, row.to, row.noise, setAt);
    ASSERT_EQ(run.finished.size(), 1u);
    const StepFigures& f = run.finished[0];
    ASSERT_EQ(f.end, WindowEnd::TimeLimit);
    ASSERT_TRUE(f.gain.value && f.timeConstant.value && f.deadTime.value && f.fitRms.value) << f.gain.why;
    ASSERT_TRUE(f.model);

    std::vector<double> times{0};
    double truthSquares = 0;
    for (const Responses::Sent& sent : run.sent) {
        double t = sent.t - setAt;
        if (t > StepResponse::windowSeconds || t < -reportPeriod)
            continue;
        if (t > 0)
            times.push_back(t);
        truthSquares += (sent.rpm - sent.ideal) * (sent.rpm - sent.ideal);
    }
    const FirstOrderModel truth{row.from, row.gain * (row.to - row.from), row.tau, row.theta};
    const double rms = std::sqrt(1 / 12.0 + row.noise * (row.noise + 1) / 3.0);
    const korvane::ModelDeviations sd = korvane::modelDeviations(truth, times, rms, row.to);
    EXPECT_NEAR(*f.timeConstant.value, row.tau, 6 * sd.tau);
    EXPECT_NEAR(*f.deadTime.value, row.theta, 6 * sd.theta);
    EXPECT_NEAR(*f.gain.value, row.gain, 6 * sd.gain);
    EXPECT_NEAR(f.model->start, row.from, 6 * sd.start);
    EXPECT_EQ(f.model->tau, *f.timeConstant.value);
    EXPECT_EQ(f.model->theta, *f.deadTime.value);
    const double truthRms = std::sqrt(truthSquares / static_cast<double>(times.size()));
    EXPECT_LE(*f.fitRms.value, truthRms + 1e-9);
    EXPECT_GE(*f.fitRms.value, 0.9 * truthRms);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ModelAnswers,
    ::testing::Values(ModelAnswer{"Up", 0.3, 0.05, 1.0, 100, 400, 0},
                      ModelAnswer{"UpNoisy", 0.3, 0.05, 1.0, 100, 400, 1},
                      ModelAnswer{"DownNoisyLowGain", 0.3, 0.05, 0.8, 400, 100, 1},
                      ModelAnswer{"NoDeadTime", 0.1, 0.0, 1.0, 100, 400, 1},
                      ModelAnswer{"SlowHighGain", 1.0, 0.2, 1.2, 0, 300, 1},
                      ModelAnswer{"DeadTimeBetweenReports", 0.3, 0.0031, 1.0, 0, 344, 0}),
    [](const ::testing::TestParamInfo<ModelAnswer>& info) { return std::string(info.param.name); });

TEST(StepModel, TooShortOrTooSlowSaysWhy)
{
    // The next Set 30 ms after this one: 15 reports.
    Scripted s;
    s.hold(1, 100);
    double setAt = s.t;
    s.analysis.setPoint(setAt, 400);
    s.reports(0.03, [&](double t) { return std::round(100 + 300 * quick.y(t - setAt)); });
    s.analysis.setPoint(s.t, 100);
    ASSERT_EQ(s.finished.size(), 1u);
    const std::string few = "the model needs 20 reports in the window (this one has 15)";
    for (const Figure* figure : {&s.finished[0].gain, &s.finished[0].timeConstant, &s.finished[0].deadTime,
                                 &s.finished[0].fitRms})
        EXPECT_EQ(*figure, Figure::none(few));
    EXPECT_FALSE(s.finished[0].model);

    // A motor of tau 4 s is not settled when the window closes after 10 s.
    Scripted slow;
    slow.hold(1, 100);
    setAt = slow.t;
    const Shape lag = firstOrder(4);
    slow.analysis.setPoint(setAt, 400);
    slow.reports(10.5, [&](double t) { return std::round(100 + 300 * lag.y(t - setAt)); });
    ASSERT_EQ(slow.finished.size(), 1u);
    const Figure& tau = slow.finished[0].timeConstant;
    ASSERT_FALSE(tau.value);
    EXPECT_EQ(tau.why.rfind("the speed did not settle within the window: the model's dead time and three time "
                            "constants take 1",
                            0),
              0u)
        << tau.why;
    EXPECT_FALSE(slow.finished[0].model);
}

TEST(StepModel, GainIsOfTheSetPointsChange)
{
    // A motor of gain 0.5 settled at 100 for a set point of 200; the step to 400 is one
    // of 200 in the set point, and the speed goes on to 200.
    Scripted s;
    s.analysis.setPoint(s.t, 200);
    s.hold(1, 100);
    s.analysis.setPoint(s.t, 200);  // the same again: a step of nothing, from 100 to 200
    s.hold(0.2, 100);
    double setAt = s.t;
    s.analysis.setPoint(setAt, 400);
    s.reports(10.5, [&](double t) { return std::round(100 + 100 * quick.y(t - setAt)); });
    ASSERT_EQ(s.finished.size(), 3u);
    const StepFigures& f = s.finished[2];
    ASSERT_TRUE(f.gain.value) << f.gain.why;
    EXPECT_NEAR(*f.gain.value, 0.5, 0.01);
    EXPECT_NEAR(*f.timeConstant.value, 0.3, 0.01);
}

}  // namespace
