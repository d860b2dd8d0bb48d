// The window's two message handlers: speed reports in, set points out.

#include <chrono>
#include <thread>

#include <QLineEdit>

#include "Form1.h"
#include "HopMarks.h"
#include "Messages.h"

// Monitoring thread: two bytes at most, whatever Count says; Edit1 changes on the UI thread.
void TForm1::ComPort1RxChar(QObject*, int)
{
    std::string bytes = ComPort1->ReadStr(2);
    int speed = korvane::decodeSpeedReport(bytes);
    korvane::markHop(korvane::Hop::Decoded);
    if (events_)
        events_->report(speed);  // first: once Edit1 shows a report, the chart and the recording have it
    speedDisplay_->post(speedTexts_[static_cast<std::size_t>(speed)]);
    korvane::markHop(korvane::Hop::Posted);
}

void TForm1::BitBtn4Click(QObject*)
{
    sendSetPoint(Edit2->text().toStdString());
}

// Each byte goes out on its own; a refused byte ends the message there.
void TForm1::sendSetPoint(const std::string& text)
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
