#pragma once
// TForm1: the control panel's one window. It owns the board link ComPort1, shows the
// speed the board reports and sends the set point typed into Edit2.

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "ActivationGuard.h"
#include "ComPort.h"
#include "DisplayHandoff.h"
#include "LinkEvents.h"
#include "Look.h"
#include "Messages.h"
#include "SerialDevice.h"

class QLabel;
class QLineEdit;
class QPushButton;

enum class TCloseAction { Ignore, Hide };

class TForm1 : public QWidget {
public:
    // `events`, when given, hears of every report, set point, reset, open, stop and loss;
    // it must outlive the window.
    explicit TForm1(std::unique_ptr<korvane::SerialDevice> device, korvane::LinkEvents* events = nullptr,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLineEdit* Edit1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;
    QLineEdit* Edit2;
    QPushButton* BitBtn4;
    TComPort* ComPort1;

    void FormActivate(QObject* Sender);
    void FormClose(QObject* Sender, TCloseAction& Action);
    void BitBtn1Click(QObject* Sender);  // Reset
    void BitBtn2Click(QObject* Sender);  // Close
    void BitBtn3Click(QObject* Sender);  // Stop
    void BitBtn4Click(QObject* Sender);  // Set
    // What Set does with the text of Edit2, with `text` instead: a programme's steps go
    // out this way. Throws as Set does; runGuarded shows it.
    void sendSetPoint(const std::string& text);
    void ComPort1RxChar(QObject* Sender, int Count);

    // Runs a modal dialog of the panel's own: neither it nor its going is a new activation.
    // `over` is the window it stands over when that is another of ours (the chart's):
    // as it goes the activation returns there, and coming back from there is a return.
    void runOwnDialog(const std::function<void()>& exec, const QWidget* over = nullptr);
    // Runs a command from outside the window as its own handlers run: whatever it throws
    // ends it there and is shown in the error box. False when it threw.
    bool runGuarded(const std::function<void()>& handler) { return guarded(handler); }
    // Runs on the UI thread once the window has closed, before the application ends.
    std::function<void()> onClosed;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Runs a handler; whatever it throws ends it there and is shown in the error box.
    bool guarded(const std::function<void()>& handler);
    void createControls();
    void describeControls();
    void openLink();
    void closeLink();
    void followPalette();

    // Every speed a report can carry, as text, made with the window: a report then
    // allocates no text on its way to Edit1.
    std::array<QString, korvane::maxCarriedSpeed + 1> speedTexts_;
    korvane::DisplayHandoff* speedDisplay_;
    korvane::LinkEvents* events_;
    korvane::ActivationGuard activation_;
};
