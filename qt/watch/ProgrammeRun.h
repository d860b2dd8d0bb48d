#pragma once
// A set-point programme running: each step sent at its time after the start, by a
// single-shot timer of the UI thread that is set for the next step only, so that a late
// step never makes the ones after it late. Each step goes out through `send`, which is
// Set's own way with a text; a step that cannot be sent ends the programme.

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

#include "Programme.h"

namespace korvane {

class ProgrammeRun : public QObject {
public:
    // Sends one step's text as Set does; false when it failed (and has said why).
    using Send = std::function<bool(const std::string& text)>;
    enum class Moment { Start, Step, End };

    ProgrammeRun(Programme programme, Send send, QObject* parent = nullptr);

    void start();  // the programme's clock starts now; a step at 0 s goes out from the event loop
    // Ends it with `why` ("the link was stopped"); once only, and only while it runs.
    void stop(const QString& why);

    bool running() const { return running_; }
    bool finished() const { return finished_; }  // every step sent
    std::size_t sent() const { return next_; }
    const Programme& programme() const { return programme_; }
    const QString& endReason() const { return why_; }

    // Each moment with its time on the trace's clock.
    std::function<void(Moment moment, std::int64_t atNs)> onMoment;
    // After it ended, by itself or by stop(); `early` unless every step was sent.
    std::function<void(bool early)> onEnded;

private:
    void due();
    void end(bool early, const QString& why);

    Programme programme_;
    Send send_;
    QTimer timer_;
    std::int64_t startNs_ = 0;
    std::size_t next_ = 0;
    bool running_ = false;
    bool finished_ = false;
    QString why_;
};

}  // namespace korvane
