// korvane-bench-floor-window: the floor under the panel's start-up. A bare Qt Widgets
// window with one line edit, started and watched as korvane-bench-panel is: "@shown" once
// it has painted, then its memory high-water mark, and it ends.

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include <chrono>
#include <cstdio>

#include "bench_support.h"
#include "proc_stats.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    korvane::bench::PaintWatch watch;
    QWidget window;
    QLineEdit edit("0", &window);
    window.installEventFilter(&watch);
    window.show();
    if (!korvane::bench::runEventsUntil([&] { return watch.painted; }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the bare window never painted\n");
        return 1;
    }
    korvane::bench::runEventsFor(std::chrono::milliseconds(300));
    korvane::bench::emitFigure("floor_window_rss_kib", static_cast<double>(korvane::bench::statusKib("VmHWM")));
    return 0;
}
