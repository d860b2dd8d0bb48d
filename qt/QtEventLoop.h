#pragma once
// The Qt face's event loop for the floors without a toolkit: calls posted from any thread
// run on the thread the loop lives on, in order; timers are precise single-shot QTimers.

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "EventLoop.h"

namespace korvane {

class QtEventLoop : public QObject, public EventLoop {
    Q_OBJECT

public:
    explicit QtEventLoop(QObject* parent = nullptr);

    void post(std::function<void()> call) override;
    std::unique_ptr<UiTimer> makeTimer(std::function<void()> onTimeout) override;

    // For tests and the benchmark, on the loop's thread: the calls posted so far, and the
    // most that waited together at one moment (a backlog shows there).
    int total() const;
    int mostAtOnce() const;

private:
    // Invoked by name: a queued call made from a functor builds its slot object on the
    // posting thread, and TSan cannot see Qt's queue hand it over.
    Q_INVOKABLE void drain();

    mutable std::mutex mutex_;
    // Waiting calls from `next_` on; emptied whole once the last has been taken, so that
    // its room is kept and a post allocates nothing for its place.
    std::vector<std::function<void()>> calls_;
    std::size_t next_ = 0;
    int total_ = 0;
    int most_ = 0;
};

}  // namespace korvane
