#pragma once
// TForm1's state and handlers, once, without a toolkit. Each face's own `class TForm1`
// derives from it, makes the controls from the design (FormDesign.h) and gives the face
// hooks below; the handlers are never written a second time.

#include <functional>
#include <memory>
#include <string>

#include "ActivationGuard.h"
#include "ComPort.h"
#include "DisplayHandoff.h"
#include "EventLoop.h"
#include "FormDesign.h"
#include "LinkEvents.h"
#include "SerialDevice.h"
#include "TObject.h"

enum class TCloseAction { Ignore, Hide };

class PanelForm : public TObject {
public:
    // `loop` is the face's and must outlive the form. `events`, when given, hears of every
    // report, set point, reset, open, stop and loss; it must outlive the form too.
    PanelForm(std::unique_ptr<korvane::SerialDevice> device, korvane::EventLoop& loop,
              korvane::LinkEvents* events);
    ~PanelForm() override;  // deletes ComPort1 first
    PanelForm(const PanelForm&) = delete;
    PanelForm& operator=(const PanelForm&) = delete;

    TComPort* ComPort1;

    void FormActivate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void BitBtn1Click(TObject* Sender);  // Reset
    void BitBtn2Click(TObject* Sender);  // Close
    void BitBtn3Click(TObject* Sender);  // Stop
    void BitBtn4Click(TObject* Sender);  // Set
    // What Set does with the text of Edit2, with `text` instead: a programme's steps go
    // out this way. Throws as Set does; runGuarded shows it.
    void sendSetPoint(const std::string& text);
    // Monitoring thread: two bytes at most, whatever Count says; Edit1 changes on the UI thread.
    void ComPort1RxChar(TObject* Sender, int Count);

    // For the face to call, on the UI thread:
    // The window became active: FormActivate when the user comes back from elsewhere.
    void windowActivated();
    // The application lost the focus, or another window of ours that is no dialog took it.
    void userWentAway();
    // The user or the system asks the window to close: FormClose, guarded. True: close it.
    bool windowClosing();
    // Runs a modal dialog of the panel's own: neither it nor its going is a new activation.
    // `overThisWindow` false: it stands over another window of ours (the chart's), to which
    // the activation returns as it goes, and coming back from there is a return.
    void runOwnDialog(const std::function<void()>& exec, bool overThisWindow = true);
    // Runs a command from outside the window as its own handlers run: whatever it throws
    // ends it there and is shown in the error box. False when it threw.
    bool runGuarded(const std::function<void()>& handler) { return guarded(handler); }
    // The face calls it once the window has closed, before the application ends.
    std::function<void()> onClosed;

protected:
    // Runs a handler; whatever it throws ends it there and is shown in the error box.
    bool guarded(const std::function<void()>& handler);

    // The face hooks, UI thread.
    virtual void showTitle(const char* title) = 0;
    virtual void showSpeed(int speed) = 0;          // Edit1; a face keeps its texts ready-made
    virtual std::string setPointText() const = 0;   // Edit2's text
    // Modal; returns when answered. `text` is the box's whole text (errorBoxText's).
    virtual void showErrorBox(const std::string& text) = 0;
    virtual void closeWindow() = 0;                 // the window's own close (then windowClosing)

private:
    void openLink();
    void closeLink();
    bool giveReset();

    korvane::DisplayHandoff speedDisplay_;
    korvane::LinkEvents* events_;
    korvane::ActivationGuard activation_;
};

namespace korvane {
// The board's line as the window's design fixes it; nothing changes it at run time.
void applyPortDesign(TComPort& port);
}  // namespace korvane
