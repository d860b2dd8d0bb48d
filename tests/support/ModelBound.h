#pragma once
// How far a least-squares fit of the first-order model with dead time is moved by reports
// whose errors are independent with a root mean square of `e` RPM: to first order the
// parameters move by pinv(J) times the errors, J the model's derivatives at the reports'
// times, so each one with a standard deviation of e times the length of its row of pinv(J).

#include <array>
#include <cmath>
#include <vector>

#include "StepModel.h"

namespace korvane {

struct ModelDeviations {
    double start, rise, tau, theta;
    double gain;  // for gain = rise / (to - start)
};

inline ModelDeviations modelDeviations(const FirstOrderModel& m, const std::vector<double>& times, double e, double to)
{
    using Row = std::array<double, 4>;  // d/dstart, d/drise, d/dtau, d/dtheta
    std::vector<Row> j;
    for (double t : times) {
        double x = t - m.theta;
        if (x <= 0) {
            j.push_back({1, 0, 0, 0});
            continue;
        }
        double decay = std::exp(-x / m.tau);
        j.push_back({1, 1 - decay, -m.rise * decay * x / (m.tau * m.tau), -m.rise * decay / m.tau});
    }
    // (J^T J)^-1 by Gauss-Jordan on the 4 x 4 normal matrix.
    double a[4][8] = {};
    for (const Row& r : j)
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q)
                a[p][q] += r[p] * r[q];
    for (int p = 0; p < 4; ++p)
        a[p][4 + p] = 1;
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        for (int k = 0; k < 8; ++k)
            std::swap(a[c][k], a[pivot][k]);
        double d = a[c][c];
        for (int k = 0; k < 8; ++k)
            a[c][k] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c)
                continue;
            double f = a[r][c];
            for (int k = 0; k < 8; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    const double change = to - m.start;
    const double gain = m.rise / change;
    std::array<double, 4> sums{};
    double gainSum = 0;
    for (const Row& r : j) {
        std::array<double, 4> pinv{};
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q)
                pinv[p] += a[p][4 + q] * r[q];
        for (int p = 0; p < 4; ++p)
            sums[p] += pinv[p] * pinv[p];
        double g = (pinv[1] + gain * pinv[0]) / change;
        gainSum += g * g;
    }
    for (double& v : sums)
        v = std::sqrt(v);
    gainSum = std::sqrt(gainSum);
    return {e * sums[0], e * sums[1], e * sums[2], e * sums[3], e * gainSum};
}

}  // namespace korvane
