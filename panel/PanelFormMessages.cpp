// The window's two message handlers: speed reports in, set points out.

#include <chrono>
#include <thread>

#include "HopMarks.h"
#include "Messages.h"
#include "PanelForm.h"

void PanelForm::ComPort1RxChar(TObject*, int)
{
    std::string bytes = ComPort1->ReadStr(2);
    int speed = korvane::decodeSpeedReport(bytes);
    korvane::markHop(korvane::Hop::Decoded);
    if (events_)
        events_->report(speed);  // first: once Edit1 shows a report, the chart and the recording have it
    speedDisplay_.post(speed);
    korvane::markHop(korvane::Hop::Posted);
}

// Each byte goes out on its own; a refused byte ends the message there.
void PanelForm::sendSetPoint(const std::string& text)
{
    auto message = korvane::encodeSetPoint(korvane::textToInt(text));
    for (unsigned char byte : message.first)
        ComPort1->TransmitChar(static_cast<char>(byte));
    std::this_thread::sleep_for(std::chrono::milliseconds(korvane::setPointPauseMs));
    for (unsigned char byte : message.second)
        ComPort1->TransmitChar(static_cast<char>(byte));
    if (events_)
        events_->setPointSent(korvane::setPointCarried(message));
}
