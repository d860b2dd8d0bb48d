// korvane-bench-open-recording: "Open recording..." of a long recording in the panel's
// chart, on the fake device, offscreen, the stop signals caught as the entry catches them.
//   write SECONDS FILE  writes a recording of SECONDS at the line's full rate
//   read FILE           opens it in the chart; prints "@reading", then, once it is shown,
//                       the seconds it took, the UI thread's longest pause in them and the
//                       memory high-water mark. A stop signal ends the run as Close does
//                       and prints "@ended" with the same figures so far.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Entry.h"
#include "FakeDevice.h"
#include "Form1.h"
#include "SpeedChart.h"
#include "SpeedWatch.h"
#include "StopSignals.h"
#include "bench_support.h"
#include "proc_stats.h"
#include "recording_file.h"

int main(int argc, char* argv[])
{
    using namespace korvane;
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        long rows = bench::writeRecording(argv[3], std::atoi(argv[2]));
        std::printf("%ld rows\n", rows);
        return rows > 0 ? 0 : 1;
    }
    if (argc != 3 || std::strcmp(argv[1], "read") != 0) {
        std::fprintf(stderr, "usage: %s write SECONDS FILE | read FILE\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    std::unique_ptr<Panel> panel;
    bool signalled = false;
    StopSignals stop([&panel, &signalled](int) {
        signalled = true;
        if (panel)
            panel->end();
    });
    panel = std::make_unique<Panel>(std::make_unique<FakeDevice>(), Com1Choice{});
    panel->form().show();
    panel->watch().openChart();
    SpeedChart* chart = panel->watch().chart();

    // The UI thread's pauses: a timer that should come every 10 ms, and the longest gap.
    QElapsedTimer clock, sinceTick;
    qint64 longestPause = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestPause = std::max(longestPause, sinceTick.restart());
    });
    auto figures = [&] {
        longestPause = std::max(longestPause, sinceTick.elapsed());  // the pause that ends here
        bench::emitFigure("open_seconds", static_cast<double>(clock.elapsed()) / 1000);
        bench::emitFigure("open_longest_ui_pause_ms", static_cast<double>(longestPause));
        bench::emitFigure("open_rss_kib", static_cast<double>(bench::statusKib("VmHWM")));
    };
    QTimer::singleShot(200, [&] {
        clock.start();
        sinceTick.start();
        ticker.start(10);
        if (!chart->openRecording(QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "refused: %s\n", qPrintable(chart->status()));
            QCoreApplication::exit(1);
            return;
        }
        std::printf("@reading\n");
        std::fflush(stdout);
    });
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (clock.isValid() && !signalled && !chart->readingRecording()) {
            done.stop();
            figures();
            bench::emitFigure("open_shown", chart->showingRecording() ? 1 : 0);
            QElapsedTimer back;
            back.start();
            chart->showLive();
            bench::emitFigure("open_back_to_live_ms", static_cast<double>(back.elapsed()));
            QCoreApplication::exit(0);
        }
    });
    done.start(5);
    const int code = app.exec();
    if (signalled) {
        std::printf("@ended\n");
        figures();
        bench::emitFigure("open_shown", chart->showingRecording() ? 1 : 0);
    }
    panel.reset();
    return code;
}
