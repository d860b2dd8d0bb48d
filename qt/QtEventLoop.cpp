#include "QtEventLoop.h"

#include <QMetaMethod>
#include <QTimer>

#include <algorithm>

namespace korvane {

namespace {

class QtUiTimer final : public UiTimer {
public:
    explicit QtUiTimer(std::function<void()> onTimeout) : onTimeout_(std::move(onTimeout))
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { onTimeout_(); });
    }
    void start(std::chrono::milliseconds after) override { timer_.start(after); }
    void stop() override { timer_.stop(); }
    bool active() const override { return timer_.isActive(); }

private:
    std::function<void()> onTimeout_;
    QTimer timer_;
};

}  // namespace

QtEventLoop::QtEventLoop(QObject* parent) : QObject(parent)
{
}

namespace {

// Found by name once, not on every post.
const QMetaMethod& drainMethod()
{
    static const QMetaMethod method =
        QtEventLoop::staticMetaObject.method(QtEventLoop::staticMetaObject.indexOfMethod("drain()"));
    return method;
}

}  // namespace

// While calls wait, exactly one drain is queued: a post to an empty queue asks for it, and
// each drain asks for the next before its call runs. A call that runs a loop of its own (a
// modal box) leaves the rest to run in that loop, in order.
void QtEventLoop::post(std::function<void()> call)
{
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        ++total_;
        const std::size_t waiting = calls_.size() - next_;
        most_ = std::max(most_, static_cast<int>(waiting));
        if (waiting > 1)
            return;
    }
    drainMethod().invoke(this, Qt::QueuedConnection);
}

void QtEventLoop::drain()
{
    std::function<void()> call;
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        if (next_ == calls_.size())
            return;
        call = std::move(calls_[next_++]);
        more = next_ < calls_.size();
        if (!more) {
            calls_.clear();
            next_ = 0;
        }
    }
    if (more)
        drainMethod().invoke(this, Qt::QueuedConnection);
    call();
}

std::unique_ptr<UiTimer> QtEventLoop::makeTimer(std::function<void()> onTimeout)
{
    return std::make_unique<QtUiTimer>(std::move(onTimeout));
}

int QtEventLoop::total() const
{
    std::lock_guard lock(mutex_);
    return total_;
}

int QtEventLoop::mostAtOnce() const
{
    std::lock_guard lock(mutex_);
    return most_;
}

}  // namespace korvane
