/*
 * Gives the workloads their shared tools: figures printed for a parent process, statistics over
 * samples, timed runs of the event loop, and guards that end a run which cannot go on. PaintWatch
 * tells itself of the first paint through an event it posts to itself, so it needs a running event
 * loop. Watchdog keeps a thread of its own, which shares one State with the arming thread under a
 * mutex.
 */
#include "bench_support.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace korvane::bench {

void emitFigure(const std::string& key, double value)
{
    std::printf("@%s %.6g\n", key.c_str(), value);
    // Stdout into a pipe is fully buffered; without the flush a later abort would lose the figure.
    std::fflush(stdout);
}

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // The rank counts from 1: 250 samples at p = 99 give ceil(247.5) = 248, so index 247. At p = 0
    // the rank would be 0 and the index would wrap; the clamp makes it the smallest sample.
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
    rank = std::clamp<std::size_t>(rank, 1, samples.size());
    return samples[rank - 1];
}

double maxOf(const std::vector<double>& samples)
{
    return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void runEventsFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The limit is checked between rounds, so a slow event handler can overrun it; `done` then
        // gets one last look.
        if (std::chrono::steady_clock::now() >= until)
            return done();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

namespace {

const QEvent::Type paintOver = static_cast<QEvent::Type>(QEvent::User + 1);

}  // namespace

bool PaintWatch::eventFilter(QObject* watched, QEvent* e)
{
    // Seen before the window paints; the event posted now comes once the painting and
    // its flush are done, ahead of anything of normal priority posted during the paint.
    if (e->type() == QEvent::Paint && !seen_) {
        seen_ = true;
        QCoreApplication::postEvent(this, new QEvent(paintOver), Qt::HighEventPriority);
    }
    return QObject::eventFilter(watched, e);
}

bool PaintWatch::event(QEvent* e)
{
    if (e->type() != paintOver)
        return QObject::event(e);
    painted = true;
    std::printf("@shown\n");
    std::fflush(stdout);
    return true;
}

bool ActivationBlocker::eventFilter(QObject* watched, QEvent* e)
{
    // True ends the delivery, so the window itself does not get the event.
    if (e->type() == QEvent::WindowActivate)
        return true;
    return QObject::eventFilter(watched, e);
}

namespace {

// Sees every event only to compare its type: no timer, so it costs an idle panel nothing.
class ModalBoxGuard : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The type check makes the cast below valid; isWindow leaves out child widgets.
        if (e->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->windowModality() != Qt::NonModal) {
                std::fprintf(stderr, "bench: a modal box opened (%s); the workload cannot go on\n",
                             qPrintable(widget->objectName()));
                std::abort();
            }
        }
        return QObject::eventFilter(watched, e);
    }
};

}  // namespace

void failOnModalBox()
{
    // The application object must exist by now, as the filter is installed on it.
    qApp->installEventFilter(new ModalBoxGuard);
}

// The mutex guards armed, ending and armedAt; what and limit are set before the thread starts and
// only read after that.
struct Watchdog::State {
    std::string what;
    std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool ending = false;
    std::chrono::steady_clock::time_point armedAt;
    std::thread thread;
};

Watchdog::Watchdog(std::string what, std::chrono::milliseconds limit) : state_(new State)
{
    state_->what = std::move(what);
    state_->limit = limit;
    state_->thread = std::thread([s = state_] {
        std::unique_lock lock(s->mutex);
        while (!s->ending) {
            if (!s->armed) {
                s->changed.wait(lock);
                continue;
            }
            auto deadline = s->armedAt + s->limit;
            // The state may have changed while the wait was ending, so a timeout alone does not
            // abort. With a limit of 100 ms, armed at 0, disarmed at 40 and armed again at 60, the
            // deadline moves from 100 to 160.
            if (s->changed.wait_until(lock, deadline) == std::cv_status::timeout && s->armed &&
                std::chrono::steady_clock::now() >= s->armedAt + s->limit) {
                std::fprintf(stderr, "bench: %s took longer than %lld ms: deadlock, aborting\n", s->what.c_str(),
                             static_cast<long long>(s->limit.count()));
                std::abort();
            }
        }
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    state_->changed.notify_all();
    // The thread uses State until it returns, so the join must come before the delete.
    state_->thread.join();
    delete state_;
}

// Arming while already armed restarts the time; the notify makes the thread work out its deadline
// anew.
void Watchdog::arm()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->armed = true;
        state_->armedAt = std::chrono::steady_clock::now();
    }
    state_->changed.notify_all();
}

// Needs no notify: the thread wakes at the old deadline at the latest, finds armed false and waits
// for the next arm.
void Watchdog::disarm()
{
    std::lock_guard lock(state_->mutex);
    state_->armed = false;
}

}  // namespace korvane::bench
