#include "StepModel.h"

#include <cmath>
#include <limits>

namespace korvane {

namespace {

// Dead times tried inside each gap between two reports, before the best is refined.
constexpr int thetaPoints = 4;
constexpr int tauPoints = 24;
constexpr int refineSteps = 20;
// More samples than this are searched in groups first; around that answer, tau within
// this share and theta within two groups' time are searched again on every sample.
constexpr std::size_t coarseSamples = 400;
constexpr double tauMargin = 0.15;
const double golden = (std::sqrt(5.0) - 1) / 2;

// Narrows [a, b] towards the least of `f` by golden section, refineSteps times; the
// caller's `f` keeps the best trial it was asked for.
template <typename F>
void goldenSection(double a, double b, F&& f)
{
    double x1 = b - golden * (b - a), x2 = a + golden * (b - a);
    double f1 = f(x1), f2 = f(x2);
    for (int i = 0; i < refineSteps; ++i) {
        if (f1 < f2) {
            b = x2, x2 = x1, f2 = f1;
            x1 = b - golden * (b - a), f1 = f(x1);
        } else {
            a = x1, x1 = x2, f1 = f2;
            x2 = a + golden * (b - a), f2 = f(x2);
        }
    }
}

struct Trial {
    double squares = std::numeric_limits<double>::infinity();
    double start = 0, rise = 0, theta = 0;
    std::size_t gap = 0;  // the first sample after theta
};

// The samples with their mean taken out, so that the sums stay small beside their differences.
struct Centred {
    std::vector<ModelSample> s;
    double mean = 0, weight = 0, squares = 0;  // squares: of the deviations from the mean
};

// What the least squares needs of the samples from `gap` on, for one tau: sums of the
// weights, the speeds, and of both times the decay measured from the sample at `gap`.
struct Tail {
    double w = 0, z = 0, f = 0, ff = 0, fz = 0;
};

// Start and rise solved for one tau and theta; theta lies before the sample `gap`, `c` is
// exp(-(t[gap] - theta) / tau).
void solve(const Centred& d, const Tail& tail, double c, double theta, std::size_t gap, Trial& best)
{
    double sg = tail.w - c * tail.f;
    double sgg = tail.w - 2 * c * tail.f + c * c * tail.ff;
    double szg = tail.z - c * tail.fz;
    double det = d.weight * sgg - sg * sg;
    if (!(det > 1e-12 * d.weight * tail.w))
        return;
    // Z, the sum of the centred speeds, is 0.
    double a = -sg * szg / det;
    double b = d.weight * szg / det;
    double squares = d.squares - b * szg;
    if (squares < best.squares)
        best = {squares, a + d.mean, b, theta, gap};
}

Tail advance(const Tail& later, const ModelSample& at, double nextT, double tau, double mean, bool last)
{
    double z = at.rpm - mean;
    if (last)
        return {at.weight, at.weight * z, at.weight, at.weight, at.weight * z};
    double decay = std::exp(-(nextT - at.t) / tau);
    return {later.w + at.weight, later.z + at.weight * z, at.weight + decay * later.f,
            at.weight + decay * decay * later.ff, at.weight * z + decay * later.fz};
}

// The best theta for one tau, across every gap that ends within [fromT, toT].
Trial bestForTau(const Centred& d, double tau, double fromT = -1, double toT = 1e300)
{
    Trial best;
    const std::size_t n = d.s.size();
    Tail tail;
    for (std::size_t j = n; j-- > 0;) {
        tail = advance(tail, d.s[j], j + 1 < n ? d.s[j + 1].t : 0, tau, d.mean, j + 1 == n);
        if (j + 3 > n || d.s[j].t < fromT || (j > 0 && d.s[j - 1].t > toT))
            continue;  // three samples at least after the dead time
        double lo = j == 0 ? 0 : d.s[j - 1].t;
        double hi = d.s[j].t;
        double q = std::exp(-(hi - lo) / (thetaPoints * tau));
        double c = std::pow(q, thetaPoints);
        for (int m = 0; m < thetaPoints; ++m, c /= q)
            solve(d, tail, std::min(c, 1.0), lo + (hi - lo) * m / thetaPoints, j, best);
    }
    return best;
}

// theta refined inside its gap for one tau.
Trial refineTheta(const Centred& d, double tau, const Trial& found)
{
    const std::size_t n = d.s.size();
    Tail tail;
    for (std::size_t j = n; j-- > found.gap;)
        tail = advance(tail, d.s[j], j + 1 < n ? d.s[j + 1].t : 0, tau, d.mean, j + 1 == n);
    const double lo = found.gap == 0 ? 0 : d.s[found.gap - 1].t;
    const double hi = d.s[found.gap].t;
    const double step = (hi - lo) / thetaPoints;
    double a = std::max(lo, found.theta - step), b = std::min(hi, found.theta + step);
    Trial best = found;
    auto at = [&](double theta) {
        Trial t;
        solve(d, tail, std::exp(-(hi - theta) / tau), theta, found.gap, t);
        if (t.squares < best.squares)
            best = t;
        return t.squares;
    };
    goldenSection(a, b, at);
    return best;
}

}  // namespace

double FirstOrderModel::at(double sinceSet) const
{
    if (sinceSet <= theta)
        return start;
    return start + rise * (1 - std::exp(-(sinceSet - theta) / tau));
}

namespace {

Centred centred(std::vector<ModelSample> samples)
{
    Centred d;
    d.s = std::move(samples);
    for (const ModelSample& s : d.s) {
        d.weight += s.weight;
        d.mean += s.weight * s.rpm;
    }
    d.mean /= d.weight;
    for (const ModelSample& s : d.s)
        d.squares += s.weight * (s.rpm - d.mean) * (s.rpm - d.mean);
    return d;
}

// Golden section on log tau in [a, b], each tau with its best theta in [fromT, toT]; the
// best trial seen and its tau.
void goldenTau(const Centred& d, double a, double b, double fromT, double toT, Trial& best, double& bestTau)
{
    auto at = [&](double logTau) {
        Trial t = bestForTau(d, std::exp(logTau), fromT, toT);
        if (t.squares < best.squares)
            best = t, bestTau = std::exp(logTau);
        return t.squares;
    };
    goldenSection(a, b, at);
}

// Every tau on a log scale, then golden section between the neighbours of the best.
void searchTau(const Centred& d, double tauLow, double tauHigh, Trial& best, double& bestTau)
{
    const double logLow = std::log(tauLow), logHigh = std::log(tauHigh);
    const double logStep = (logHigh - logLow) / (tauPoints - 1);
    int bestAt = 0;
    for (int i = 0; i < tauPoints; ++i) {
        double tau = std::exp(logLow + logStep * i);
        Trial t = bestForTau(d, tau);
        if (t.squares < best.squares)
            best = t, bestTau = tau, bestAt = i;
    }
    if (!std::isfinite(best.squares))
        return;
    goldenTau(d, logLow + logStep * std::max(bestAt - 1, 0), logLow + logStep * std::min(bestAt + 1, tauPoints - 1),
              -1, 1e300, best, bestTau);
}

}  // namespace

std::optional<ModelFit> fitFirstOrderDeadTime(const std::vector<ModelSample>& samples, double tauLow, double tauHigh)
{
    if (samples.size() < 4 || !(tauLow > 0) || !(tauHigh > tauLow) || samples.back().t <= samples.front().t)
        return std::nullopt;
    const Centred d = centred(samples);
    Trial best;
    double bestTau = tauLow;
    if (samples.size() <= coarseSamples) {
        searchTau(d, tauLow, tauHigh, best, bestTau);
    } else {
        // Many reports: the search runs on groups of neighbours, their means, and only its
        // answer's neighbourhood is searched again on every report.
        const std::size_t group = (samples.size() + coarseSamples - 1) / coarseSamples;
        std::vector<ModelSample> groups;
        double widest = 0;  // the longest time a group spans
        for (std::size_t i = 0; i < samples.size(); i += group) {
            ModelSample g{0, 0, 0};
            const std::size_t end = std::min(samples.size(), i + group);
            for (std::size_t k = i; k < end; ++k) {
                g.t += samples[k].weight * samples[k].t;
                g.rpm += samples[k].weight * samples[k].rpm;
                g.weight += samples[k].weight;
            }
            g.t /= g.weight;
            g.rpm /= g.weight;
            groups.push_back(g);
            widest = std::max(widest, samples[end - 1].t - (i == 0 ? 0 : samples[i - 1].t));
        }
        Trial rough;
        double roughTau = tauLow;
        searchTau(centred(std::move(groups)), tauLow, tauHigh, rough, roughTau);
        if (!std::isfinite(rough.squares))
            return std::nullopt;
        const double spread = std::log(1 + tauMargin);
        goldenTau(d, std::max(std::log(tauLow), std::log(roughTau) - spread),
                  std::min(std::log(tauHigh), std::log(roughTau) + spread), rough.theta - 2 * widest,
                  rough.theta + 2 * widest, best, bestTau);
    }
    if (!std::isfinite(best.squares))
        return std::nullopt;
    best = refineTheta(d, bestTau, best);
    ModelFit fit;
    fit.model = {best.start, best.rise, bestTau, best.theta};
    fit.squares = std::max(best.squares, 0.0);
    return fit;
}

}  // namespace korvane
