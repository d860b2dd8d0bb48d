#pragma once
// A model of the motor for one step: first order with dead time,
//     y(t) = start                                   for t <= theta
//     y(t) = start + rise * (1 - exp(-(t - theta) / tau))   after it,
// t in seconds from the Set, fitted to the step's reports by weighted least squares. For each
// time constant the dead time is scanned across every gap between reports (and refined
// inside the best one) with start and rise solved in closed form; the time constant is
// scanned on a log scale and refined by golden section. Plain C++: no toolkit.

#include <optional>
#include <vector>

namespace korvane {

struct FirstOrderModel {
    double start = 0;  // RPM, the level up to the dead time
    double rise = 0;   // RPM, where it goes from there: gain times the set point's change
    double tau = 0;    // s, the time constant
    double theta = 0;  // s, the dead time

    double at(double sinceSet) const;  // the model's speed, RPM
};

// Reports taken together: their mean time and speed and how many they are.
struct ModelSample {
    double t;       // s from the Set, never before 0, in increasing order
    double rpm;     // the mean speed of the reports
    double weight;  // how many
};

struct ModelFit {
    FirstOrderModel model;
    double squares = 0;  // the weighted sum of squared residuals, RPM^2
};

// The best model for `samples` with tau in [tauLow, tauHigh]; nullopt with fewer than four
// samples or no spread in time.
std::optional<ModelFit> fitFirstOrderDeadTime(const std::vector<ModelSample>& samples, double tauLow, double tauHigh);

}  // namespace korvane
