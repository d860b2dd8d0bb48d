// Starts the demo with --chart on a real X display (Xvfb), steps the set point from 0 to
// 300, to 600 (which the board reads as 344) and down to 100, waits until the last step's
// window has run its 10 s, checks the step table and writes a screenshot of the chart
// window to the path given, for a person to look at.

#include <QApplication>
#include <QTableWidget>
#include <QtTest>

#include <cstdio>

#include "Entry.h"
#include "Form1.h"
#include "FormHarness.h"
#include "Screenshot.h"
#include "SpeedChart.h"
#include "SpeedWatch.h"
#include "StepTable.h"

namespace {

bool step(TForm1& form, const char* typed, const char* reached, int holdMs)
{
    if (!korvane::setPointReaches(form, typed, reached))
        return false;
    QTest::qWait(holdMs);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (!korvane::namesOutput(argc, argv))
        return 2;
    QApplication app(argc, argv);
    korvane::ErrorBoxWatcher boxes;
    std::unique_ptr<korvane::Panel> panel = korvane::showDemoWithChart();
    if (!panel)
        return 1;
    TForm1& form = panel->form();
    korvane::SpeedChart* chart = panel->watch().chart();
    if (!step(form, "300", "300", 2000) || !step(form, "600", "344", 2500) || !step(form, "100", "100", 0))
        return 1;
    const korvane::StepTable& table = chart->stepTable();
    if (!QTest::qWaitFor([&] { return table.item(0, 0) && table.item(0, 0)->toolTip().endsWith("ended by 10 s"); },
                         15000)) {
        std::fprintf(stderr, "the last step's window never ended\n");
        return 1;
    }
    if (!korvane::noErrorBoxes(boxes))
        return 1;
    if (table.rowCount() != 3) {
        std::fprintf(stderr, "the step table has %d rows\n", table.rowCount());
        return 1;
    }
    // Every step has its rise, overshoot, settling and error; the board's motor never overshoots.
    for (int row = 0; row < 3; ++row) {
        for (int column = 1; column <= 5; ++column) {
            if (table.item(row, column)->text() == QString::fromUtf8("\u2014")) {
                std::fprintf(stderr, "row %d column %d has no figure: %s\n", row, column,
                             qPrintable(table.item(row, column)->toolTip()));
                return 1;
            }
        }
    }
    QTest::qWait(300);  // the last redraw
    QRect frame = chart->frameGeometry();
    if (!korvane::saveScreen(chart->screen(), frame, argv[1]))
        return 1;
    return 0;
}
