#pragma once
// Counts what is really queued for one object on its thread: the queued calls (posted
// meta-call events) that waited for it together. A yes/no flag of the object's own cannot
// show a backlog; this sees every call that reaches the object.

#include <QEvent>
#include <QObject>

#include <algorithm>

namespace korvane {

class QueuedCallCounter : public QObject {
public:
    // Create on `target`'s thread and read it there.
    explicit QueuedCallCounter(QObject* target);

    int total() const { return total_; }  // queued calls that reached the target so far
    // The most calls seen waiting for the target at one moment: never more than the deepest
    // the queue got, and at least half of it.
    int mostAtOnce() const { return std::max(most_, together_); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool event(QEvent* e) override;

private:
    QObject* target_;
    int total_ = 0;
    int most_ = 0;
    int together_ = 0;  // calls since the first one that the queued marker closes
    bool markerQueued_ = false;
};

}  // namespace korvane
