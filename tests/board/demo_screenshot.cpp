// Shows the demo window on a real X display (Xvfb), lets the speed climb, and writes a
// screenshot of the screen to the path given, for a person to look at.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <cstdio>

#include "Form1.h"
#include "FormHarness.h"
#include "VirtualBoardDevice.h"

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    TForm1 form(korvane::makeVirtualBoardDevice());
    korvane::ErrorBoxWatcher boxes;
    form.show();
    form.activateWindow();  // as the entry does
    if (!QTest::qWaitForWindowActive(&form)) {
        std::fprintf(stderr, "the window was never shown and activated\n");
        return 1;
    }
    form.Edit2->setText("300");
    form.BitBtn4->click();
    if (!QTest::qWaitFor([&] { return form.Edit1->text() == "300"; }, 5000)) {
        std::fprintf(stderr, "the speed never reached 300 (shows %s)\n", qPrintable(form.Edit1->text()));
        return 1;
    }
    QTest::qWait(100);
    for (const auto& box : boxes.boxes())
        std::fprintf(stderr, "error box: %s\n", qPrintable(box.text));
    if (!boxes.boxes().empty())
        return 1;
    QRect frame = form.frameGeometry().adjusted(-8, -8, 8, 8);
    QPixmap shot = form.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.isNull() || !shot.save(argv[1])) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote %s (%dx%d)\n", argv[1], shot.width(), shot.height());
    return 0;
}
