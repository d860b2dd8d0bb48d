/*
 * Each helper prints its own failure to stderr and returns false or null, so a caller only picks
 * an exit code. The argument check needs no QApplication and can come first; the other two work on
 * windows and screens and need one.
 */
#include "Screenshot.h"

#include <QPixmap>
#include <QScreen>
#include <QtTest>

#include <cstdio>

#include "Entry.h"
#include "Form1.h"
#include "SpeedChart.h"
#include "SpeedWatch.h"
#include "VirtualBoardDevice.h"

namespace korvane {

bool namesOutput(int argc, char* argv[])
{
    // argv[0] counts too, so 2 means exactly one argument.
    if (argc == 2)
        return true;
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return false;
}

std::unique_ptr<Panel> showDemoWithChart()
{
    StartOptions options;
    options.chart = true;
    std::unique_ptr<Panel> panel = showPanel(options, makeVirtualBoardDevice());
    SpeedChart* chart = panel->watch().chart();
    // The wait runs first, and the null test guards isVisible().
    if (!QTest::qWaitForWindowActive(&panel->form()) || !chart || !chart->isVisible()) {
        std::fprintf(stderr, "the window and its chart were never both shown\n");
        return nullptr;
    }
    // The activation resets the board; a Set before it reports again has no speed to step
    // from, and its figures would all be "—".
    if (!QTest::qWaitFor([&] { return chart->history().lastSpeed().has_value(); }, 10000)) {
        std::fprintf(stderr, "the board never reported after the activation's reset\n");
        return nullptr;
    }
    return panel;
}

bool saveScreen(QScreen* screen, const QRect& area, const char* path)
{
    // Window id 0 grabs the screen itself, so title bars and anything covering the area are
    // included.
    QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // The path's suffix selects the image format, so an unknown one fails here too.
    if (shot.isNull() || !shot.save(path)) {
        std::fprintf(stderr, "could not write %s\n", path);
        return false;
    }
    std::printf("wrote %s (%dx%d)\n", path, shot.width(), shot.height());
    return true;
}

}  // namespace korvane
