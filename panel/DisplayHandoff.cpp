#include "DisplayHandoff.h"

namespace korvane {

DisplayHandoff::DisplayHandoff(Show show, QObject* parent) : QObject(parent), show_(std::move(show))
{
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, &DisplayHandoff::deliver);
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
    QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void DisplayHandoff::showNow(const QString& text)
{
    {
        std::lock_guard lock(mutex_);
        newest_.reset();
    }
    lastShown_ = std::chrono::steady_clock::now();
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
    lastShown_ = std::chrono::steady_clock::now();
    show_(*text);
}

void DisplayHandoff::deliver()
{
    auto now = std::chrono::steady_clock::now();
    auto due = lastShown_ + frame;
    if (now < due) {
        // Shown less than a frame ago: show the newest text when the frame is over.
        frameTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        return;
    }
    std::optional<QString> text;
    {
        std::lock_guard lock(mutex_);
        text.swap(newest_);
        pending_ = false;
    }
    if (!text)
        return;
    lastShown_ = now;
    show_(*text);
}

}  // namespace korvane
