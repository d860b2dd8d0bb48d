#include "PanelForm.h"

#include <exception>

#include "HopMarks.h"

PanelForm::PanelForm(std::unique_ptr<korvane::SerialDevice> device, korvane::EventLoop& loop,
                     korvane::LinkEvents* events)
    : ComPort1(nullptr),
      speedDisplay_(
          [this](int speed) {
              korvane::markHop(korvane::Hop::SetText);
              showSpeed(speed);
          },
          loop),
      events_(events)
{
    ComPort1 = new TComPort(std::move(device), loop);
    korvane::applyPortDesign(*ComPort1);
    ComPort1->OnRxChar = [this](TObject* Sender, int Count) { ComPort1RxChar(Sender, Count); };
    // A device that went away leaves the window as Stop would: the link closed, the
    // last speed shown, and no box to answer.
    ComPort1->onLinkLost = [this](int osError) {
        showTitle(korvane::stopTitle);
        if (events_)
            events_->linkLost(osError);
    };
}

PanelForm::~PanelForm()
{
    // The port goes first: its monitoring thread must end before the display it feeds.
    delete ComPort1;
    ComPort1 = nullptr;
}

bool PanelForm::guarded(const std::function<void()>& handler)
{
    std::string message;
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = korvane::unknownErrorText;
    }
    runOwnDialog([&] { showErrorBox(korvane::errorBoxText(message)); });
    return false;
}

void PanelForm::runOwnDialog(const std::function<void()>& exec, bool overThisWindow)
{
    activation_.dialogOpened();
    struct Closed {
        korvane::ActivationGuard& guard;
        bool overWindow;
        ~Closed() { guard.dialogClosed(overWindow); }
    } closed{activation_, overThisWindow};
    exec();
}

void PanelForm::windowActivated()
{
    if (activation_.activated())
        guarded([this] { FormActivate(this); });
}

void PanelForm::userWentAway()
{
    activation_.wentAway();
}

bool PanelForm::windowClosing()
{
    TCloseAction action = TCloseAction::Hide;
    return guarded([&] { FormClose(this, action); }) && action != TCloseAction::Ignore;
}

void PanelForm::FormActivate(TObject*)
{
    openLink();
    giveReset();
}

void PanelForm::FormClose(TObject*, TCloseAction&)
{
    closeLink();
}

void PanelForm::BitBtn1Click(TObject*)
{
    openLink();
    if (!giveReset())
        return;
    speedDisplay_.showNow(0);
    showTitle(korvane::resetTitle);
}

void PanelForm::BitBtn2Click(TObject*)
{
    closeLink();
    closeWindow();
}

void PanelForm::BitBtn3Click(TObject*)
{
    closeLink();
    // A report decoded before the close is shown now: after Stop the field stays as it is.
    speedDisplay_.showPending();
    showTitle(korvane::stopTitle);
}

void PanelForm::BitBtn4Click(TObject*)
{
    sendSetPoint(setPointText());
}

// Opening and closing as the handlers do it, told to the listener only when the link
// changed: an open link opened again, or a closed one closed, is no news.
void PanelForm::openLink()
{
    const bool wasOpen = ComPort1->Connected();
    ComPort1->SetConnected(true);
    if (!wasOpen && events_)
        events_->linkOpened();
}

void PanelForm::closeLink()
{
    const bool wasOpen = ComPort1->Connected();
    ComPort1->SetConnected(false);
    if (wasOpen && events_)
        events_->linkStopped();
}

// A device gone during the pulse is a loss, which the port tells as such: false.
bool PanelForm::giveReset()
{
    if (!korvane::resetPulse(*ComPort1))
        return false;
    if (events_)
        events_->resetGiven();
    return true;
}

namespace korvane {

void applyPortDesign(TComPort& port)
{
    port.Port = "COM1";
    port.BaudRate = br9600;
    port.DataBits = dbEight;
    port.Parity = {prNone, false, false};
    port.StopBits = sbOneStopBit;
    port.FlowControl = {};
    port.FlowControl.ControlDTR = dtrDisable;
    port.FlowControl.ControlRTS = rtsDisable;
    port.DiscardNull = false;
    port.EventChar = 0;
    port.Buffer = {4096, 4096};
    port.Timeouts = {};
    port.Timeouts.ReadInterval = -1;
    port.Events = allComEvents;
    port.SyncMethod = smNone;
}

}  // namespace korvane
