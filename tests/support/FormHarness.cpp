/*
 * Lets a test drive the form through its own widgets, and answers message boxes that would
 * otherwise block it. The waits process events while they poll, so the form can change meanwhile,
 * and a failed check says why on stderr.
 */
#include "FormHarness.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdio>

#include "Form1.h"

namespace korvane {

ErrorBoxWatcher::ErrorBoxWatcher()
{
    // A modal box spins its own event loop, in which this timer still fires, so the box is closed
    // while the code that opened it is blocked.
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QWidget* over = box->parentWidget() ? box->parentWidget()->window() : nullptr;
        boxes_.push_back({box->windowTitle(), box->text(), box->icon(), over ? over->objectName() : QString()});
        box->accept();
    });
    timer_.start();
}

bool speedReaches(TForm1& form, const char* speed)
{
    if (QTest::qWaitFor([&] { return form.Edit1->text() == speed; }, 5000))
        return true;
    std::fprintf(stderr, "the speed never reached %s (shows %s)\n", speed, qPrintable(form.Edit1->text()));
    return false;
}

bool setPointReaches(TForm1& form, const char* typed, const char* reached)
{
    form.Edit2->setText(typed);
    form.BitBtn4->click();
    // Edit1 is checked at once, so `reached` should differ from what it showed before; otherwise
    // this passes without any change.
    return speedReaches(form, reached);
}

bool showActive(QWidget& window)
{
    window.show();
    window.activateWindow();
    if (QTest::qWaitForWindowActive(&window))
        return true;
    std::fprintf(stderr, "the window was never shown and activated\n");
    return false;
}

bool noErrorBoxes(const ErrorBoxWatcher& boxes)
{
    for (const auto& box : boxes.boxes())
        std::fprintf(stderr, "error box: %s\n", qPrintable(box.text));
    return boxes.boxes().empty();
}

}  // namespace korvane
