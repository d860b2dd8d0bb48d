#pragma once
// The speed chart, the CSV recording and the set-point programme beside the main window:
// its context menu and the key that open them, and their end when the main window closes
// (windowClosed).

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "Programme.h"

class QAction;
class QMenu;
class QWidget;

namespace korvane {

class CsvRecorder;
class ProgrammeRun;
class SpeedChart;
class SpeedTrace;

class SpeedWatch : public QObject {
    Q_OBJECT

public:
    // Shadows none of the main window's keys (Alt+R/C/S, R/C/S on a button, Esc, Enter, Tab).
    static inline const QKeySequence chartKey{Qt::CTRL | Qt::Key_G};

    // Runs a modal dialog of ours over `over` (the main window or the chart) so that the
    // main window's activation around it is not a new one.
    using RunDialog = std::function<void(QWidget& over, const std::function<void()>& exec)>;
    // Shows an error box of the program's own over `over`; the text and the box's object name.
    using ShowError = std::function<void(QWidget& over, const QString& message, const char* name)>;

    // `program`: the name that begins its lines on stderr ("korvane-panel").
    SpeedWatch(QWidget& window, SpeedTrace& trace, RunDialog runDialog, ShowError showError, std::string program);
    ~SpeedWatch() override;

    void openChart();
    void closeChart();
    SpeedChart* chart() const { return chart_.get(); }  // null until first opened

    // Starts recording to `path` (its bytes, as open() takes them), at once: the file opens
    // on the recorder's own thread, and an error box says why when it cannot be opened.
    // False only when no recorder could start. The recording's boxes stand over
    // `askedFrom` (the chart's window, while it is shown), else over the main window.
    bool startRecording(const std::string& path, QWidget* askedFrom = nullptr);
    // Ends the recording; an error box says what went wrong, if anything did.
    Q_INVOKABLE void stopRecording();
    bool recording() const { return recorder_ != nullptr; }

    // The main window has closed: the chart goes with it and the recording ends.
    void windowClosed();
    // Ends the recording with no window left to show a failure in: it goes to stderr,
    // after the program's name.
    void finishRecording();

    // Sends a set point's text as Set does (the window's own handler); false when it failed
    // and has said why. A programme needs it.
    using SendSetPoint = std::function<bool(const std::string& text)>;
    void setSetPointSender(SendSetPoint send) { sendSetPoint_ = std::move(send); }
    // The device COM1 opens, for the step report's header.
    void setPortName(std::function<QString()> port) { portName_ = std::move(port); }
    // Reads the programme at `path` and runs it; a programme that is not well formed is
    // refused in an error box, and nothing is sent. False: refused.
    bool runProgramme(const QString& path);
    // Runs `programme` (read from `path`) now, or with `whenLinked` once the link is open.
    void runProgramme(Programme programme, const QString& path, bool whenLinked);
    void stopProgramme();  // "Stop programme"
    const ProgrammeRun* programme() const { return programme_.get(); }  // the last one run; null before
    bool programmeRunning() const;
    QString programmeStatus() const;  // empty before the first

    QMenu& menu() const { return *menu_; }
    QAction& chartAction() const { return *chartAction_; }
    QAction& recordAction() const { return *recordAction_; }
    QAction& chartRecordAction() const { return *chartRecordAction_; }  // the same, in the chart's menu
    QAction& runProgrammeAction() const { return *runProgrammeAction_; }
    QAction& stopProgrammeAction() const { return *stopProgrammeAction_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void recordFrom(QWidget& window);
    void askAndRecord(QWidget& over);
    void askAndRecord();
    void askAndRunProgramme();
    void startProgramme();
    void linkChanged(int event, int value);
    void programmeEnded(bool early);
    QString statusText() const;
    // Queued from the recorder's thread: its state changed or it failed.
    Q_INVOKABLE void recorderChanged();
    void updateActions();
    QString recordingStatus() const;
    void showError(const QString& message);

    QWidget& window_;
    SpeedTrace& trace_;
    RunDialog runDialog_;
    ShowError showError_;
    const std::string program_;
    std::unique_ptr<QMenu> menu_;
    QAction* chartAction_;
    QAction* recordAction_;
    QAction* chartRecordAction_;
    QAction* runProgrammeAction_;
    QAction* stopProgrammeAction_;
    SendSetPoint sendSetPoint_;
    std::function<QString()> portName_;
    std::unique_ptr<ProgrammeRun> programme_;
    QString programmePath_;
    bool programmeWaits_ = false;  // for the link to open
    std::unique_ptr<SpeedChart> chart_;
    std::unique_ptr<CsvRecorder> recorder_;
    QString lastFailure_;
    bool askedFromChart_ = false;  // the recording was started or stopped in the chart's window
};

}  // namespace korvane
