#pragma once
// What the window tells whoever keeps a record of the link: each decoded report, each
// set point sent, each reset pulse given, and each time the link opens, is stopped or is
// lost by itself. The window holds at most one listener.

namespace korvane {

class LinkEvents {
public:
    virtual ~LinkEvents() = default;
    // Monitoring thread: one decoded report; it must never wait.
    virtual void report(int speed) = 0;
    // UI thread: a set-point message went out and the board applies `applied`.
    virtual void setPointSent(int applied) = 0;
    // UI thread: a reset pulse was given.
    virtual void resetGiven() = 0;
    // UI thread: a closed link has just opened.
    virtual void linkOpened() = 0;
    // UI thread: an open link has just been closed on purpose (Stop, Close, the program ending).
    virtual void linkStopped() = 0;
    // UI thread: the link was lost by itself; `osError` is the OS error that ended it, 0
    // when the received-characters handler failed for another reason.
    virtual void linkLost(int osError) = 0;
};

}  // namespace korvane
