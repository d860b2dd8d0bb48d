#pragma once
// What the window tells whoever keeps a record of the link: each decoded report, each
// set point sent and each reset pulse given. The window holds at most one listener.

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
};

}  // namespace korvane
