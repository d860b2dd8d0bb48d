// Starts the demo with --chart on a real X display (Xvfb), steps the set point from 300
// to 600 (which the board reads as 344), and writes a screenshot of both windows to the
// path given, for a person to look at.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <cstdio>

#include "Entry.h"
#include "Form1.h"
#include "FormHarness.h"
#include "SpeedChart.h"
#include "SpeedWatch.h"
#include "VirtualBoardDevice.h"

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    korvane::ErrorBoxWatcher boxes;
    korvane::StartOptions options;
    options.chart = true;
    std::unique_ptr<korvane::Panel> panel = korvane::showPanel(options, korvane::makeVirtualBoardDevice());
    TForm1& form = panel->form();
    korvane::SpeedChart* chart = panel->watch().chart();
    if (!QTest::qWaitForWindowActive(&form) || !chart || !chart->isVisible()) {
        std::fprintf(stderr, "the window and its chart were never both shown\n");
        return 1;
    }
    form.Edit2->setText("300");
    form.BitBtn4->click();
    if (!korvane::speedReaches(form, "300"))
        return 1;
    QTest::qWait(2000);
    form.Edit2->setText("600");
    form.BitBtn4->click();
    if (!korvane::speedReaches(form, "344"))
        return 1;
    QTest::qWait(2000);
    for (const auto& box : boxes.boxes())
        std::fprintf(stderr, "error box: %s\n", qPrintable(box.text));
    if (!boxes.boxes().empty())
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
    QPixmap shot = form.screen()->grabWindow(0, both.x(), both.y(), both.width(), both.height());
    if (shot.isNull() || !shot.save(argv[1])) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote %s (%dx%d)\n", argv[1], shot.width(), shot.height());
    return 0;
}
