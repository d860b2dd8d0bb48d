#pragma once
// TForm1: the control panel's one window, the Qt face of PanelForm. PanelForm owns the
// board link ComPort1 and holds the handlers; this window makes the controls from the
// design, takes the keys, follows the desktop's palette and speaks to screen readers.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "Look.h"
#include "Messages.h"
#include "PanelForm.h"
#include "QtEventLoop.h"
#include "SerialDevice.h"

// The controls as the handlers are told of them: each is its widget and a TObject, so
// that it can be a handler's Sender.
class TLabel : public QLabel, public TObject {
public:
    using QLabel::QLabel;
};
class TEdit : public QLineEdit, public TObject {
public:
    using QLineEdit::QLineEdit;
};
class TBitBtn : public QPushButton, public TObject {
public:
    using QPushButton::QPushButton;
};

class TForm1 : public QWidget, public PanelForm {
public:
    // `events`, when given, hears of every report, set point, reset, open, stop and loss;
    // it must outlive the window.
    explicit TForm1(std::unique_ptr<korvane::SerialDevice> device, korvane::LinkEvents* events = nullptr,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TLabel* Label4;
    TEdit* Edit1;
    TBitBtn* BitBtn1;
    TBitBtn* BitBtn2;
    TBitBtn* BitBtn3;
    TEdit* Edit2;
    TBitBtn* BitBtn4;

    // PanelForm's, with the window it stands over when that is another of ours (the
    // chart's): as it goes the activation returns there, and coming back from there is a
    // return.
    void runOwnDialog(const std::function<void()>& exec, const QWidget* over = nullptr);
    // The loop that the link and the display hand their calls over by (object name "EventLoop").
    korvane::QtEventLoop& eventLoop() { return *loop_; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

    void showTitle(const char* title) override;
    void showSpeed(int speed) override;
    std::string setPointText() const override;
    void showErrorBox(const std::string& text) override;
    void closeWindow() override;

private:
    // Made before PanelForm, as the window's child: PanelForm's port and display use it,
    // and it goes with the window's children, after PanelForm.
    static korvane::QtEventLoop& newLoop(QWidget* window);
    void createControls();
    void describeControls();
    void followPalette();

    korvane::QtEventLoop* loop_;
    // Every speed a report can carry, as text, made with the window: a report then
    // allocates no text on its way to Edit1.
    std::array<QString, korvane::maxCarriedSpeed + 1> speedTexts_;
};
