#include "DisplayHandoff.h"

#include <QMetaMethod>

#include "HopMarks.h"

namespace korvane {

DisplayHandoff::DisplayHandoff(Show show, QObject* parent)
    : QObject(parent), show_(std::move(show)), throttle_(frame, [this] { showNewest(); })
{
}

void DisplayHandoff::post(QString text)
{
    {
        std::lock_guard lock(mutex_);
        newest_ = std::move(text);
        if (pending_)
            return;
        pending_ = true;
    }
    // Found by name once, not on every post.
    static const QMetaMethod deliverMethod = staticMetaObject.method(staticMetaObject.indexOfMethod("deliver()"));
    deliverMethod.invoke(this, Qt::QueuedConnection);
}

void DisplayHandoff::showNow(const QString& text)
{
    {
        std::lock_guard lock(mutex_);
        newest_.reset();
    }
    throttle_.ranNow();
    show_(text);
}

void DisplayHandoff::showPending()
{
    std::optional<QString> text;
    {
        // The delivery already on its way still comes, finds nothing and only ends the wait.
        std::lock_guard lock(mutex_);
        text.swap(newest_);
    }
    if (!text)
        return;
    throttle_.ranNow();
    show_(*text);
}

// Shown less than a frame ago: the newest text is shown when the frame is over.
void DisplayHandoff::deliver()
{
    markHop(Hop::Dispatched);
    throttle_.request();
}

void DisplayHandoff::showNewest()
{
    std::optional<QString> text;
    {
        std::lock_guard lock(mutex_);
        text.swap(newest_);
        pending_ = false;
    }
    if (!text)
        return;
    show_(*text);
}

}  // namespace korvane
