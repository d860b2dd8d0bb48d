// The panel with its context menu and the Port menu open, on a real X server under a
// window manager, the devices listed by udev as umockdev describes them (machine.umockdev):
// writes a screenshot to the path given, for a person to look at, and checks that every
// entry's text fits and that no menu covers another.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include "Entry.h"
#include "Form1.h"
#include "FormHarness.h"
#include "PortMemory.h"
#include "PortMenu.h"
#include "Screenshot.h"
#include "SpeedWatch.h"
#include "VirtualBoardDevice.h"

namespace {

int checkMenu(const QMenu& menu)
{
    int faults = 0;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            continue;
        const QRect box = menu.actionGeometry(action);
        const int needed = menu.fontMetrics().horizontalAdvance(QString(action->text()).replace("&&", "&"));
        std::printf("  \"%s\": %d px of text in an entry %d px wide\n", qPrintable(action->text()), needed,
                    box.width());
        if (needed >= box.width()) {
            std::fprintf(stderr, "\"%s\" does not fit its entry\n", qPrintable(action->text()));
            ++faults;
        }
        if (!menu.rect().contains(box)) {
            std::fprintf(stderr, "\"%s\" lies outside its menu\n", qPrintable(action->text()));
            ++faults;
        }
    }
    return faults;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (!korvane::namesOutput(argc, argv))
        return 2;
    QApplication app(argc, argv);
    app.setApplicationName("korvane-panel");
    QTemporaryDir settings;
    korvane::PortMemory memory(settings.filePath("korvane-panel.ini"));
    // As if the adapter had been chosen before: its entry is the checked one.
    const korvane::Com1Choice remembered{"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
                                         korvane::Com1Source::Remembered};
    korvane::ErrorBoxWatcher boxes;
    korvane::Panel panel(korvane::makeVirtualBoardDevice(), remembered, &memory);
    TForm1& form = panel.form();
    form.move(40, 40);
    if (!korvane::showActive(form) || !korvane::setPointReaches(form, "300", "300"))
        return 1;

    // Right-click in the window, then into "Port".
    QMenu& menu = panel.watch().menu();
    QMenu& ports = panel.portMenu()->menu();
    const QPoint click = form.mapToGlobal(QPoint(150, 60));
    emit form.customContextMenuRequested(form.mapFromGlobal(click));
    if (!QTest::qWaitForWindowExposed(&menu)) {
        std::fprintf(stderr, "the context menu never opened\n");
        return 1;
    }
    menu.setActiveAction(ports.menuAction());
    QTest::keyClick(&menu, Qt::Key_Right);
    if (!QTest::qWaitForWindowExposed(&ports)) {
        std::fprintf(stderr, "the Port menu never opened\n");
        return 1;
    }
    QTest::qWait(300);  // for the window manager and the menus to finish drawing

    int faults = checkMenu(menu) + checkMenu(ports);
    // The Port menu may touch the edge of the menu it opens from, never cover an entry's text.
    for (QAction* action : menu.actions()) {
        QRect entry = menu.actionGeometry(action).translated(menu.geometry().topLeft());
        if (action == ports.menuAction())
            entry.setWidth(entry.width() / 2);  // its text; the arrow sits at the right
        if (ports.geometry().intersects(entry)) {
            std::fprintf(stderr, "the Port menu covers \"%s\"\n", qPrintable(action->text()));
            ++faults;
        }
    }
    if (ports.actions().size() < 4) {
        std::fprintf(stderr, "the Port menu lists no devices\n");
        ++faults;
    }
    QRect area = (form.frameGeometry() | menu.geometry() | ports.geometry()).adjusted(-8, -8, 8, 8);
    area &= form.screen()->geometry();
    if (!korvane::saveScreen(form.screen(), area, argv[1]))
        return 1;
    menu.hide();
    return korvane::noErrorBoxes(boxes) && faults == 0 ? 0 : 1;
}
