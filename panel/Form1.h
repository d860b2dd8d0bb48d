#pragma once
// TForm1: the control panel's one window. It owns the board link ComPort1, shows the
// speed the board reports and sends the set point typed into Edit2.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>

#include "ComPort.h"
#include "DisplayHandoff.h"
#include "SerialDevice.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvane {
class SpeedTrace;
class SpeedWatch;
}

enum class TCloseAction { Ignore, Hide };

class TForm1 : public QWidget {
public:
    explicit TForm1(std::unique_ptr<korvane::SerialDevice> device, QWidget* parent = nullptr);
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
    void ComPort1RxChar(QObject* Sender, int Count);

    // The speed chart and the recording, and what feeds them.
    korvane::SpeedWatch& speedWatch() const { return *watch_; }
    korvane::SpeedTrace& speedTrace() const { return *trace_; }
    // Runs a modal dialog of the panel's own: the activation that comes back when it
    // closes is not a new one.
    void runOwnDialog(const std::function<void()>& exec);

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

    korvane::DisplayHandoff* speedDisplay_;
    std::unique_ptr<korvane::SpeedTrace> trace_;
    std::unique_ptr<korvane::SpeedWatch> watch_;  // goes before the trace it reads
    bool ownDialogOpen_ = false;
    bool ignoreNextActivation_ = false;
};

extern TForm1* Form1;

namespace korvane {
inline constexpr const char* applicationTitle = "Korvane";
inline constexpr const char* startTitle = "Contoh Aplikasi Korvane  [Running ...]";
inline constexpr const char* resetTitle = "Korvane [Running ...]";
inline constexpr const char* stopTitle = "Contoh Aplikasi Korvane [Stopping ...]";

// The error box's text: a full stop is added only after a character that sorts above '.'.
QString errorBoxText(const QString& message);
// The design's font, 11 pixels high, or where it is missing a substitute of the same size.
QFont designFont();
// The Korvane icon in every size it is drawn in.
QIcon applicationIcon();
// The disabled speed field's text: about 11:1 on the field, where the style's grey gives 1.6:1.
inline constexpr QRgb speedTextColour = 0xff333333;
}  // namespace korvane
