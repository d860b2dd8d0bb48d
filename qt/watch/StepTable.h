#pragma once
// The step figures under the chart: the open step and the ones before it, newest first.
// A missing figure shows a dash and says why in its tooltip. Copies as tab-separated text.

#include <QTableWidget>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "StepResponse.h"

namespace korvane {

class StepTable : public QTableWidget {
public:
    static constexpr std::size_t mostLiveSteps = 50;

    explicit StepTable(QWidget* parent = nullptr);

    void clearSteps();
    // Live: a step whose window ended; the oldest go beyond mostLiveSteps.
    void addFinished(const StepFigures& step);
    // Live: the open step's figures so far, or none open. Touches the table only on a change.
    void setCurrent(const std::optional<StepFigures>& step);
    // A recording's steps, every one of them, oldest first as they came.
    void showAll(std::vector<StepFigures> steps);

    // Header and rows as shown: the selected rows, or all of them when none is selected.
    QString tabText() const;
    void copy() const;  // tabText() to the clipboard; Ctrl+C in the table does it too
    std::function<void()> onCopied;  // after each copy
    std::size_t stepCount() const { return finished_.size() + (current_ ? 1 : 0); }
    // The windows of the steps shown, oldest first, the open one up to its latest time.
    std::vector<const StepFigures*> windows() const;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    const StepFigures& stepAt(int row) const;
    void rebuild();
    void fillRow(int row, const StepFigures& step);

    std::deque<StepFigures> finished_;  // oldest first
    std::optional<StepFigures> current_;
    bool bounded_ = true;
};

}  // namespace korvane
