#include "FormHarness.h"

#include <QApplication>

namespace korvane {

ErrorBoxWatcher::ErrorBoxWatcher()
{
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes_.push_back({box->windowTitle(), box->text(), box->icon()});
        box->accept();
    });
    timer_.start();
}

}  // namespace korvane
