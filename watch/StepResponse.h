#pragma once
// The figures of the speed's answer to each set-point step: rise time, overshoot,
// settling time, steady-state error and peak time, and a first-order model with dead time
// fitted to the step's reports once its window has ended. Fed one sample or event at a time, in
// constant memory, by the live chart and by the recording reader alike. A figure that the
// data does not give is no number but the reason why.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "StepModel.h"

namespace korvane {

// A measured number, or why there is none.
struct Figure {
    std::optional<double> value;
    std::string why;  // empty when there is a value

    static Figure of(double v) { return {v, {}}; }
    static Figure none(std::string reason) { return {std::nullopt, std::move(reason)}; }
    bool operator==(const Figure&) const = default;
};

// What ended a step's window.
enum class WindowEnd : std::uint8_t {
    Open,       // not yet ended
    NextSet,    // the next set point was sent
    TimeLimit,  // the window ran its full length
    Reset,      // the board was reset
    Stop,       // the link was stopped
    Lost,       // the link was lost
    Opened,     // the link was opened anew
    Missed,     // reports were lost on the way to the analysis
    EndOfData,  // the recording ended
};

struct StepFigures {
    int number = 0;              // 1 for the first step seen
    double setAt = 0;            // seconds
    std::optional<double> from;  // the speed at the moment of the Set, RPM
    int to = 0;                  // the set point as the board reads it, RPM
    double endAt = 0;            // when the window ended; while open, the latest time seen
    WindowEnd end = WindowEnd::Open;
    std::string endDetail;       // the reason a lost link gave
    double band = 0;             // the settling band, ± RPM around `to`; 0 without figures
    Figure riseTime;             // s, 10 % to 90 % of the step
    Figure overshootRpm;         // beyond the set point, in the step's direction
    Figure overshootPercent;     // of the step
    Figure settlingTime;         // s from the Set to the last entry into the band
    Figure steadyStateError;     // RPM: mean of the window's last 20 % minus the set point
    Figure peakTime;             // s from the Set to the peak
    // The model fitted to the window's reports (StepModel.h).
    Figure gain;                 // RPM of speed per RPM of set point
    Figure timeConstant;         // s, tau
    Figure deadTime;             // s, theta
    Figure fitRms;               // RPM, the root mean square of the model's misses
    std::optional<FirstOrderModel> model;  // with the four above, t from the Set

    static constexpr std::size_t count = 10;
    // The figures in their table order, for the formatters.
    std::array<const Figure*, count> figures() const
    {
        return {&riseTime, &overshootRpm, &overshootPercent, &settlingTime, &steadyStateError, &peakTime,
                &gain, &timeConstant, &deadTime, &fitRms};
    }
};

// Short text of what ended a window: "next Set", "10 s", "reset", ...
const char* windowEndText(WindowEnd end);

class StepResponse {
public:
    static constexpr double windowSeconds = 10.0;
    static constexpr double smallestStep = 5.0;     // RPM; a smaller step gets no figures
    static constexpr double bandFraction = 0.02;    // of the step ...
    static constexpr double bandFloorRpm = 2.0;     // ... or this, whichever is wider
    static constexpr double tailFraction = 0.2;     // the steady-state error's part of the window
    // The tail's reports are summed in kept of this width, so that its memory is bounded at
    // any report rate; at the line's 480 reports/s each slot holds at most one report.
    static constexpr double tailSlotSeconds = 0.001;
    // The model is fitted to the window's reports kept in kept of this width (one report
    // each at the line's rate), and needs this many reports.
    static constexpr double modelSlotSeconds = 0.001;
    static constexpr long modelLeastReports = 20;
    static constexpr double modelShortestTau = 0.001;  // s

    using Finished = std::function<void(const StepFigures&)>;

    // `finished` gets each step once its window has ended.
    explicit StepResponse(Finished finished = {});

    // Times are seconds on one clock; a time before the latest counts as the latest.
    void speed(double t, double rpm);
    void setPoint(double t, int applied);  // the set point as the board reads it (nine bits)
    void reset(double t);
    void stopped(double t);
    void lost(double t, const std::string& why);
    void opened(double t);
    void missed(double t);     // reports were lost before they reached here
    void advanceTo(double t);  // time passed: ends a window that has run its full length
    void finish(double t);     // the data ends here

    bool windowOpen() const { return open_.has_value(); }
    // The open window's latest end (its Set plus the window's length).
    std::optional<double> windowLimit() const;
    // The open step's figures so far; nullopt when no window is open.
    std::optional<StepFigures> current() const;
    int steps() const { return steps_; }

private:
    struct Tail {
        struct Slot {
            double firstAt;
            double sum;
            std::uint32_t count;
        };
        static constexpr std::size_t capacity =
            static_cast<std::size_t>(windowSeconds * tailFraction / tailSlotSeconds) + 3;
        void clear() { head = size = 0; }
        void add(double t, double v);
        void dropBefore(double t);
        std::array<Slot, capacity> ring;
        std::size_t head = 0, size = 0;
    };
    // The open window's reports for the model, times from its Set; allocated once.
    struct Reports {
        struct Slot {
            double firstAt, sumAt, sum, sumSquares;
            std::uint32_t count;
        };
        static constexpr std::size_t capacity = static_cast<std::size_t>(windowSeconds / modelSlotSeconds) + 3;
        void clear() { kept.clear(); }
        void add(double t, double v);
        std::vector<Slot> kept;
    };
    struct Window {
        int number;
        double setAt;
        std::optional<double> from;
        int to;
        std::optional<int> before;  // the set point before this one, when known
        bool measured;  // a step large enough, from a known speed
        double step = 0, band = 0;
        double prevAt = 0, prevSpeed = 0;
        std::optional<double> at10, at90;
        double peakBeyond = 0;  // the most the speed went past the set point, RPM
        double peakFirst = 0, peakLast = 0;
        bool peakRun = false;
        bool passed = false;
        bool inBand = false;
        double enteredAt = 0;
        long samples = 0;
        double latest = 0;
    };

    double clamp(double t);
    void take(Window& w, double t, double rpm);
    void end(WindowEnd how, double at, const std::string& detail = {});
    StepFigures figuresOf(const Window& w, WindowEnd how, double endAt, const std::string& detail) const;
    double tailCutoff(const Window& w, double endAt) const;
    void fitModel(const Window& w, StepFigures& f) const;

    Finished finished_;
    double latest_ = 0;
    std::optional<double> lastSpeed_;
    std::optional<Window> open_;
    Tail tail_;  // the open window's
    Reports reports_;  // the open window's
    std::optional<int> setPoint_;  // the board's, as far as it is known
    int steps_ = 0;
};

}  // namespace korvane
