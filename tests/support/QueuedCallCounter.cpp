#include "QueuedCallCounter.h"

#include <QCoreApplication>

namespace korvane {

namespace {

const QEvent::Type markerType = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

QueuedCallCounter::QueuedCallCounter(QObject* target) : target_(target)
{
    target_->installEventFilter(this);
}

// The filter sees a call before the target runs it, so the marker queued here goes behind
// every call that was already waiting with this one, and before any the target's work on
// it can cause. The calls that arrive before the marker waited together.
bool QueuedCallCounter::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == target_ && e->type() == QEvent::MetaCall) {
        ++total_;
        ++together_;
        if (!markerQueued_) {
            markerQueued_ = true;
            QCoreApplication::postEvent(this, new QEvent(markerType));
        }
    }
    return QObject::eventFilter(watched, e);
}

bool QueuedCallCounter::event(QEvent* e)
{
    if (e->type() != markerType)
        return QObject::event(e);
    most_ = std::max(most_, together_);
    together_ = 0;
    markerQueued_ = false;
    return true;
}

}  // namespace korvane
