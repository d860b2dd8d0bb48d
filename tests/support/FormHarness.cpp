/*
 * Both helpers rely on a running event loop: a 5 ms timer answers modal message boxes, and the
 * speed wait processes events while it polls.
 */
#include "FormHarness.h"

#include <QApplication>
#include <QLineEdit>
#include <QtTest>

#include <cstdio>

#include "Form1.h"

namespace korvane {

ErrorBoxWatcher::ErrorBoxWatcher()
{
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Null also covers a modal widget of another type, which stays open.
        if (!box || !box->isVisible())
            return;
        // Copied before accept(), which closes the box and lets its opener continue.
        boxes_.push_back({box->windowTitle(), box->text(), box->icon()});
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

}  // namespace korvane
