// Starts the demo with --chart on a real X display (Xvfb), steps the set point from 300
// to 600 (which the board reads as 344), and writes a screenshot of both windows to the
// path given, for a person to look at.

#include <QApplication>
#include <QScreen>
#include <QtTest>

#include <cstdio>

#include "Entry.h"
#include "Form1.h"
#include "FormHarness.h"
#include "Screenshot.h"
#include "SpeedChart.h"
#include "SpeedWatch.h"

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
    if (!korvane::setPointReaches(form, "300", "300"))
        return 1;
    QTest::qWait(2000);
    if (!korvane::setPointReaches(form, "600", "344"))
        return 1;
    QTest::qWait(2000);
    if (!korvane::noErrorBoxes(boxes))
        return 1;
    if (chart->readout() != "Speed 344 RPM    Set point 344 RPM") {
        std::fprintf(stderr, "the chart reads \"%s\"\n", qPrintable(chart->readout()));
        return 1;
    }
    if (chart->timeAxisRange() != std::make_pair(0.0, 60.0)) {
        std::fprintf(stderr, "the chart's time axis runs from %g s to %g s\n", chart->timeAxisRange().first,
                     chart->timeAxisRange().second);
        return 1;
    }
    QRect both = form.frameGeometry().united(chart->frameGeometry()).adjusted(-8, -8, 8, 8);
    if (!korvane::saveScreen(form.screen(), both, argv[1]))
        return 1;
    return 0;
}
