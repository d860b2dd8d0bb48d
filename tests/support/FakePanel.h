#pragma once
// The panel on the fake device, shown and active, with its watch: for the chart and
// recording tests. Also the bytes of speed reports and the lines of a CSV file.

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "Entry.h"
#include "FakeDevice.h"
#include "Form1.h"
#include "FormHarness.h"
#include "SpeedTrace.h"
#include "SpeedWatch.h"

namespace korvane {

struct FakePanel {
    FakePanel()
    {
        auto device = std::make_unique<FakeDevice>();
        fake = device.get();
        panel = std::make_unique<korvane::Panel>(std::move(device), Com1Choice{});
        form = &panel->form();
        form->show();
        QTRY_VERIFY(form->isActiveWindow());
    }
    ~FakePanel() { form->ComPort1->OnRxChar = nullptr; }
    SpeedWatch& watch() { return panel->watch(); }
    SpeedTrace& trace() { return panel->trace(); }
    // Waits until the monitoring thread has handed on everything fed so far: the last
    // report fed must differ from what Edit1 showed before.
    void waitForShown(int speed)
    {
        QTRY_COMPARE_WITH_TIMEOUT(form->Edit1->text(), QString::number(speed), 10000);
    }
    void setPoint(const QString& text)
    {
        form->Edit2->setText(text);
        form->BitBtn4->click();
    }

    ErrorBoxWatcher boxes;
    FakeDevice* fake = nullptr;
    std::unique_ptr<korvane::Panel> panel;
    TForm1* form = nullptr;
};

inline std::string reports(const std::vector<int>& speeds)
{
    std::string bytes;
    for (int s : speeds)
        bytes += std::string{static_cast<char>(s & 0xFF), static_cast<char>(s >= 256 ? 1 : 0)};
    return bytes;
}

// A path Qt gave as text, as the bytes the recorder opens: what the file dialog's name becomes.
inline std::string bytesOf(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The lines of a CSV file without their CRLF; empty when it cannot be read.
inline QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    QStringList lines = text.split("\r\n");
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();  // after the last CRLF
    return lines;
}

}  // namespace korvane
