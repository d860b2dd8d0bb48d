#pragma once
// Hands the newest decoded text from the monitoring thread to the UI thread. Posting
// never blocks on the UI: one slot holds the newest text and at most one update is on
// its way, so memory stays bounded at any input rate and close cannot deadlock with it.
// While texts stream, the display changes at most once a frame; the newest text wins
// and an isolated one is shown at once.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "FrameThrottle.h"

namespace korvane {

class DisplayHandoff : public QObject {
    Q_OBJECT

public:
    using Show = std::function<void(const QString&)>;
    static constexpr std::chrono::milliseconds frame{16};

    // Lives on the UI thread; `show` runs there.
    DisplayHandoff(Show show, QObject* parent);

    void post(QString text);             // any thread
    void showNow(const QString& text);   // UI thread: shows `text`, drops anything older
    void showPending();                  // UI thread: shows at once what is still on its way

private:
    // Invoked by name: a queued call made from a functor builds its slot object on the
    // posting thread, and TSan cannot see Qt's queue hand it over.
    Q_INVOKABLE void deliver();
    void showNewest();

    Show show_;
    std::mutex mutex_;
    std::optional<QString> newest_;
    bool pending_ = false;
    FrameThrottle throttle_;
};

}  // namespace korvane
