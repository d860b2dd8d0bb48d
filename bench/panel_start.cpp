// korvane-bench-panel: the panel as it starts, on the fake device, offscreen. Prints
// "@shown" once the window has painted, then its memory high-water mark, and ends.
//   activate  the window's activation runs as it does for a user: open, reset pulse
//   quiet     the activation is eaten, so the window opens without touching the link

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "FakeDevice.h"
#include "Form1.h"
#include "bench_support.h"
#include "proc_stats.h"

int main(int argc, char* argv[])
{
    bool quiet = argc > 1 && std::strcmp(argv[1], "quiet") == 0;
    QApplication app(argc, argv);
    korvane::bench::ActivationBlocker blocker;
    korvane::bench::PaintWatch watch;
    TForm1 form(std::make_unique<korvane::FakeDevice>());
    form.ComPort1->Port = "/dev/fake0";
    if (quiet)
        form.installEventFilter(&blocker);
    form.installEventFilter(&watch);
    form.show();
    if (!korvane::bench::runEventsUntil([&] { return watch.painted; }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the panel never painted\n");
        return 1;
    }
    korvane::bench::runEventsFor(std::chrono::milliseconds(300));
    korvane::bench::emitFigure("panel_rss_kib", static_cast<double>(korvane::bench::statusKib("VmHWM")));
    korvane::bench::emitFigure("panel_connected", form.ComPort1->Connected() ? 1 : 0);
    return 0;
}
