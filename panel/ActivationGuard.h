#pragma once
// Tells a genuine activation of the window, the user coming back to it from elsewhere,
// from the activations that a window manager sends around the panel's own dialogs. It
// judges where the activation was before, never how many events arrived or in what order.

namespace korvane {

class ActivationGuard {
public:
    void dialogOpened();
    // A dialog over the window hands the activation back to it, whatever arrives meanwhile;
    // one over another window of ours (`overWindow` false) hands it to that one, and the
    // user is then there, not back.
    void dialogClosed(bool overWindow = true);

    // The window became active; true when it comes back from elsewhere.
    bool activated();
    // The user is elsewhere: the application lost the focus, or a window of its own that
    // is no dialog of the window took it.
    void wentAway();

private:
    int dialogs_ = 0;
    // Not active since the start, or left for elsewhere since it last was.
    bool away_ = true;
    // A dialog has closed and the window has not been active since: what a window manager
    // does while the dialog goes (focus to nowhere, to the window and off again) is no
    // sign of the user.
    bool handingBack_ = false;
};

}  // namespace korvane
