// Shows the panel (on its virtual board) on a Wayland compositor and waits until the
// compositor has mapped its window, then presses Reset and waits for the link to run:
// run by under_weston.sh inside a headless weston.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

#include <cstdio>

#include "Entry.h"
#include "Form1.h"
#include "VirtualBoardDevice.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != "wayland") {
        std::fprintf(stderr, "running on %s, not wayland\n", qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    app.setDesktopFileName("org.korvane.Demo");
    std::unique_ptr<korvane::Panel> panel = korvane::showPanel({}, korvane::makeVirtualBoardDevice());
    TForm1& form = panel->form();
    // Exposed once the compositor has configured the surface and shows it.
    if (!QTest::qWaitFor([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 20000)) {
        std::fprintf(stderr, "the compositor never mapped the window\n");
        return 1;
    }
    // A headless weston has no keyboard, so it gives no window the focus: the window is
    // never activated here and leaves its link closed until Reset.
    form.BitBtn1->click();
    if (!QTest::qWaitFor([&] { return form.ComPort1->Connected() && form.windowTitle() == korvane::resetTitle; },
                         20000)) {
        std::fprintf(stderr, "Reset did not start the link\n");
        return 1;
    }
    std::printf("mapped on wayland: %s, %dx%d\n", qPrintable(form.windowTitle()), form.width(), form.height());
    return 0;
}
