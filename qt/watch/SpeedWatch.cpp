/*
 * Ties a chart window, a CSV recorder and a set-point programme to the main window through shared
 * menu actions. The actions, the link hook and the callbacks of the recorder and the programme
 * change the state held here, and updateActions then brings the action texts, checks and the
 * chart's status back in line with it. Callbacks that may arrive from another thread, or in the
 * middle of a handler, are queued to this object's event loop. Errors go to a box over the window
 * that asked, or to stderr once the window has closed.
 */
#include "SpeedWatch.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QWidget>

#include <cstdio>

#include <QFileInfo>

#include <charconv>

#include "CsvRecorder.h"
#include "ProgrammeRun.h"
#include "SpeedChart.h"
#include "SpeedTrace.h"

namespace korvane {

namespace {

// A path's bytes as the boxes and the chart window show them.
QString shownPath(const std::string& path)
{
    return QFile::decodeName(path.c_str());
}

}  // namespace

SpeedWatch::SpeedWatch(QWidget& window, SpeedTrace& trace, RunDialog runDialog, ShowError showError,
                       std::string program)
    : window_(window),
      trace_(trace),
      runDialog_(std::move(runDialog)),
      showError_(std::move(showError)),
      program_(std::move(program)),
      menu_(std::make_unique<QMenu>())
{
    setObjectName("SpeedWatch");
    menu_->setObjectName("SpeedMenu");
    chartAction_ = new QAction("Speed chart", this);
    chartAction_->setCheckable(true);
    chartAction_->setShortcut(chartKey);
    chartAction_->setShortcutContext(Qt::WindowShortcut);
    // triggered carries the new check state. The setChecked in updateActions does not emit it, so
    // syncing the check mark cannot open or close the chart again.
    connect(chartAction_, &QAction::triggered, this, [this](bool open) { open ? openChart() : closeChart(); });
    recordAction_ = new QAction(this);
    connect(recordAction_, &QAction::triggered, this, [this] { recordFrom(window_); });
    chartRecordAction_ = new QAction(this);
    chartRecordAction_->setObjectName("ChartRecordAction");
    // Needs chart_ to be set: the action is put only into the chart's own menu, which openChart
    // fills.
    connect(chartRecordAction_, &QAction::triggered, this, [this] { recordFrom(*chart_); });
    runProgrammeAction_ = new QAction("Run programme...", this);
    runProgrammeAction_->setObjectName("RunProgramme");
    connect(runProgrammeAction_, &QAction::triggered, this, [this] { askAndRunProgramme(); });
    stopProgrammeAction_ = new QAction("Stop programme", this);
    stopProgrammeAction_->setObjectName("StopProgramme");
    connect(stopProgrammeAction_, &QAction::triggered, this, [this] { stopProgramme(); });
    menu_->addAction(chartAction_);
    menu_->addAction(recordAction_);
    menu_->addSeparator();
    menu_->addAction(runProgrammeAction_);
    menu_->addAction(stopProgrammeAction_);
    trace_.setLinkHook([this](TraceEvent event, int value) { linkChanged(static_cast<int>(event), value); });
    window_.addAction(chartAction_);  // its key works wherever the focus is in the window

    // Anywhere without a menu of its own; the set-point field keeps its editing menu.
    window_.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&window_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(window_.mapToGlobal(at)); });
    // Also gives the two record actions their first text, as they are made without one.
    updateActions();
}

SpeedWatch::~SpeedWatch()
{
    // The hook captures this, so it goes before anything it reaches is taken down.
    trace_.setLinkHook({});
    // Without this, an end reported during teardown would come back into programmeEnded.
    if (programme_)
        programme_->onEnded = nullptr;
    programme_.reset();
    // The window's close has normally ended the recording already.
    finishRecording();
    // Last, because the chart's status callback reads programme_ and recorder_. reset() empties
    // chart_ before deleting the window, so eventFilter ignores the events of its destruction.
    chart_.reset();
}

void SpeedWatch::openChart()
{
    // The chart is built and wired once; later calls just show the same window again.
    if (!chart_) {
        chart_ = std::make_unique<SpeedChart>(trace_);
        chart_->installEventFilter(this);
        chart_->addAction(chartAction_);  // the same key closes it again
        chart_->setRecordingStatus([this] { return statusText(); });
        // The chart's own boxes stand over the chart, where the user asked.
        chart_->setShowError([this](const QString& message, const char* name) { showError_(*chart_, message, name); });
        chart_->setWindowIcon(window_.windowIcon());
        // Read when the chart asks, not now, so the header tells the port, programme and recording
        // of that moment. An ended programme is still named, since programme_ stays set until
        // another replaces it.
        chart_->setReportHeader([this] {
            ReportHeader header;
            header.port = portName_ ? portName_() : QString("not known");
            if (programme_)
                header.programme = programmePath_;
            if (recorder_)
                header.recording = QString::fromStdString(recorder_->path());
            return header;
        });
        chart_->menu().addSeparator();
        chart_->menu().addAction(chartRecordAction_);
        chart_->menu().addAction(runProgrammeAction_);
        chart_->menu().addAction(stopProgrammeAction_);
        // Beside the main window, not over it.
        QRect frame = window_.frameGeometry();
        // QRect::right() is left + width - 1: a window 500 wide at x 100 ends at 599, and the
        // chart is placed at 611.
        chart_->move(frame.right() + 12, frame.top());
    }
    chart_->show();
    chart_->raise();
    updateActions();
}

void SpeedWatch::closeChart()
{
    // chart_ is kept, so chart() still returns the window and its history is there when it opens
    // again.
    if (chart_)
        chart_->close();
    updateActions();
}

bool SpeedWatch::startRecording(const std::string& path, QWidget* askedFrom)
{
    // A running recording ends first. Its own failure box still goes by the earlier
    // askedFromChart_, which is set for the new recording only after this.
    if (recorder_)
        stopRecording();
    askedFromChart_ = chart_ && askedFrom == chart_.get();
    try {
        // Queued by name: this runs on the recorder's thread.
        recorder_ = CsvRecorder::start(trace_, path, [this] {
            QMetaObject::invokeMethod(this, "recorderChanged", Qt::QueuedConnection);
        });
    } catch (const std::exception& e) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside the path stays as
        // it is. recorder_ is still null here, as the assignment never took place.
        showError(QString("Cannot record to \"%1\": %2.").arg(shownPath(path), QString::fromUtf8(e.what())));
        return false;
    }
    lastFailure_.clear();
    if (chart_)
        chart_->clearFailure();
    updateActions();
    return true;
}

void SpeedWatch::recorderChanged()
{
    // The call was queued, so the recording may have been stopped before it got here.
    if (!recorder_)
        return;
    // The recorder has given up (the file would not open, or a write failed): end the
    // recording here, which shows why.
    if (!recorder_->failure().empty())
        stopRecording();
    else if (chart_)
        chart_->refreshStatus();
}

void SpeedWatch::stopRecording()
{
    if (!recorder_)
        return;
    // The recorder is taken down before any box is shown. Should the box run an event loop,
    // recording() is already false and a late recorderChanged returns at once.
    std::string failure = recorder_->stop();
    recorder_.reset();
    if (failure.empty() && chart_)
        chart_->clearFailure();
    updateActions();
    if (!failure.empty()) {
        // updateActions has refreshed the chart while lastFailure_ was still the old text, so the
        // status is refreshed again once the new one is stored.
        lastFailure_ = QString::fromStdString(failure);
        if (chart_)
            chart_->refreshStatus();
        showError(lastFailure_);
    }
}

void SpeedWatch::finishRecording()
{
    // Both windowClosed and the destructor come here; whichever is second finds no recorder and
    // does nothing.
    if (!recorder_)
        return;
    std::string failure = recorder_->stop();
    recorder_.reset();
    if (!failure.empty())
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), failure.c_str());
}

void SpeedWatch::recordFrom(QWidget& window)
{
    if (recording()) {
        // Noted before stopping, so that a failure box stands over the window where the stop was
        // asked.
        askedFromChart_ = &window == chart_.get();
        stopRecording();
    } else {
        askAndRecord(window);
    }
}

void SpeedWatch::askAndRecord(QWidget& over)
{
    QString suggested = QDir::home().filePath(
        QString("korvane-%1.csv").arg(QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss")));
    QString path;
    // path is filled by reference, so runDialog_ must have run the function by the time it
    // returns. A cancelled dialog leaves path empty and nothing starts.
    runDialog_(over, [&] {
        path = QFileDialog::getSaveFileName(&over, "Record to CSV", suggested, "CSV files (*.csv);;All files (*)");
    });
    if (!path.isEmpty())
        startRecording(QFile::encodeName(path).toStdString(), &over);  // the bytes the dialog's name stands for
}

void SpeedWatch::showError(const QString& message)
{
    // A chart closed since the request cannot carry the box, which then falls back to the main
    // window.
    const bool overChart = askedFromChart_ && chart_ && chart_->isVisible();
    showError_(overChart ? static_cast<QWidget&>(*chart_) : window_, message, "RecordingErrorBox");
}

void SpeedWatch::windowClosed()
{
    // Cleared first, so that a link opening later cannot start a programme that was still waiting.
    // The stop reason must match the text programmeEnded compares with, or a box would be queued
    // for a closing window.
    programmeWaits_ = false;
    if (programme_)
        programme_->stop("the window closed");
    closeChart();
    finishRecording();
}

QString SpeedWatch::recordingStatus() const
{
    // After a failure its text stands here until the next recording starts, as startRecording
    // clears it.
    if (!recorder_)
        return lastFailure_.isEmpty() ? QString("Not recording.") : lastFailure_;
    const QString path = shownPath(recorder_->path());
    switch (recorder_->state()) {
    case CsvRecorder::State::Opening:
        return QString("Recording to %1: opening the file.").arg(path);
    case CsvRecorder::State::WaitingForReader:
        return QString("Recording to %1: waiting for a reader.").arg(path);
    // Both states go on to the row count below, so a recorder that has ended but is not yet taken
    // down still shows its total.
    case CsvRecorder::State::Recording:
    case CsvRecorder::State::Ended:
        break;
    }
    QString text = QString("Recording to %1: %2 rows").arg(path).arg(recorder_->rows());
    // Told only when rows were lost, as in "Recording to a.csv: 500 rows, 3 rows dropped (the disk
    // fell behind)."
    if (std::uint64_t lost = recorder_->dropped())
        text += QString(", %1 rows dropped (the disk fell behind)").arg(lost);
    return text + '.';
}

void SpeedWatch::updateActions()
{
    // Call this after any change to the programme, the recording or the chart's visibility; the
    // actions hold no state of their own. Run and Stop are never enabled together.
    runProgrammeAction_->setEnabled(!programmeRunning());
    stopProgrammeAction_->setEnabled(programmeRunning());
    chartAction_->setChecked(chart_ && chart_->isVisible());
    for (QAction* record : {recordAction_, chartRecordAction_})
        record->setText(recording() ? "Stop recording" : "Record to CSV...");
    if (chart_)
        chart_->refreshStatus();
}

bool SpeedWatch::eventFilter(QObject* watched, QEvent* e)
{
    // This also catches the chart being closed by its own window frame, which does not pass
    // through closeChart. The update is queued so that isVisible() is read after the show or hide
    // is done, and the event itself goes on to the chart.
    if (chart_ && watched == chart_.get() && (e->type() == QEvent::Hide || e->type() == QEvent::Show)) {
        QMetaObject::invokeMethod(this, [this] { updateActions(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, e);
}

}  // namespace korvane

namespace korvane {

namespace {

// Seconds as the programme's file writes them: the shortest text, a dot whatever the locale.
QString secondsText(double seconds)
{
    // to_chars writes no ending zero, so the length comes from end. 12.5 gives "12.5" and 10.0
    // gives "10"; the shortest form of a double fits in 32 characters.
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, seconds);
    return ec == std::errc() ? QString::fromLatin1(text, static_cast<int>(end - text)) : QString("?");
}

}  // namespace

bool SpeedWatch::programmeRunning() const
{
    // A programme waiting for the link counts as running, so that it can be stopped and no other
    // is offered meanwhile.
    return programmeWaits_ || (programme_ && programme_->running());
}

void SpeedWatch::askAndRunProgramme()
{
    QString path;
    runDialog_(window_, [&] {
        path = QFileDialog::getOpenFileName(&window_, "Run programme", QDir::homePath(),
                                            "Programmes (*.txt *.csv);;All files (*)");
    });
    if (!path.isEmpty())
        runProgramme(path);
}

bool SpeedWatch::runProgramme(const QString& path)
{
    // The file is read and checked as a whole before the running programme is touched, so a
    // refused file leaves that one going.
    ProgrammeRead read = readProgramme(QFile::encodeName(path).toStdString());
    if (!read.error.empty()) {
        showError_(window_, QString("Cannot run the programme \"%1\": %2.").arg(path, QString::fromStdString(read.error)),
                   "ProgrammeErrorBox");
        return false;
    }
    runProgramme(std::move(read.programme), path, false);
    return true;
}

void SpeedWatch::runProgramme(Programme programme, const QString& path, bool whenLinked)
{
    // Both callbacks go before stop(), so the old run cannot report through this object while it
    // is being replaced.
    if (programme_) {
        programme_->onEnded = nullptr;  // replaced: no word of its end
        programme_->onMoment = nullptr;
        programme_->stop("another programme was started");
        // It may be inside a step's send, under a box's loop: it goes once that has returned.
        programme_.release()->deleteLater();
    }
    // sendSetPoint_ is looked up at each send, so a sender set later is used too. With none set,
    // the send counts as failed.
    programme_ = std::make_unique<ProgrammeRun>(std::move(programme), [this](const std::string& text) {
        return sendSetPoint_ ? sendSetPoint_(text) : false;
    });
    programmePath_ = path;
    programme_->onMoment = [this](ProgrammeRun::Moment moment, std::int64_t atNs) {
        if (chart_)
            chart_->addProgrammeMark(moment == ProgrammeRun::Moment::Step ? Mark::ProgrammeStep : Mark::ProgrammeEdge,
                                     atNs);
        if (moment == ProgrammeRun::Moment::Step)  // the status tells the step once it is out
            QMetaObject::invokeMethod(this, [this] { updateActions(); }, Qt::QueuedConnection);
    };
    programme_->onEnded = [this](bool early) { programmeEnded(early); };
    // Assigned either way, which also drops a wait left from the programme just replaced. The
    // callbacks above are in place before start(), so its first moments are not missed.
    programmeWaits_ = whenLinked && !trace_.linkOpen();
    if (!programmeWaits_)
        programme_->start();
    updateActions();
}

void SpeedWatch::startProgramme()
{
    // Cleared before the start, so that a second Open does not start the same programme again.
    programmeWaits_ = false;
    if (programme_)
        programme_->start();
    updateActions();
}

void SpeedWatch::stopProgramme()
{
    // For a programme still waiting, this is what keeps the next Open from starting it.
    programmeWaits_ = false;
    if (programme_)
        programme_->stop("stopped");
    updateActions();
}

void SpeedWatch::linkChanged(int event, int value)
{
    switch (static_cast<TraceEvent>(event)) {
    // Only a waiting programme starts here; one that ended with the last link is not taken up
    // again.
    case TraceEvent::Open:
        if (programmeWaits_)
            startProgramme();
        break;
    case TraceEvent::Stop:
        if (programme_)
            programme_->stop("the link was stopped");
        break;
    case TraceEvent::Lost:
        // For a loss, value is the code that lossReason turns into words.
        if (programme_)
            programme_->stop(QString("the link was lost (%1)").arg(QString::fromStdString(lossReason(value))));
        break;
    default:
        break;
    }
}

void SpeedWatch::programmeEnded(bool early)
{
    updateActions();
    // No box for an end the user caused or for one that ran its course. The texts must stay the
    // same as those given to stop() in stopProgramme and windowClosed.
    if (!early || programme_->endReason() == "stopped" || programme_->endReason() == "the window closed")
        return;
    // After the handler that ended it (Stop, or the loss) has run its course; said over a
    // window that is still there.
    const QString message = QString("The programme \"%1\" ended after %2 of %3 steps: %4.")
                                .arg(programmePath_)
                                .arg(programme_->sent())
                                .arg(programme_->programme().steps.size())
                                .arg(programme_->endReason());
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (window_.isVisible())
                showError_(window_, message, "ProgrammeEndedBox");
        },
        Qt::QueuedConnection);
}

QString SpeedWatch::programmeStatus() const
{
    if (!programme_)
        return {};
    const QString name = QFileInfo(programmePath_).fileName();
    const auto& steps = programme_->programme().steps;
    const std::size_t sent = programme_->sent();
    // Asked before running(), since a waiting programme has not been started yet.
    if (programmeWaits_)
        return QString("Programme %1: waiting for the link to open.").arg(name);
    if (programme_->running()) {
        // sent counts the steps already out, so it is also the index of the next: with 2 of 5
        // sent, steps[2] is the third. This relies on running() being false once all are out.
        const ProgrammeStep& next = steps[sent];
        return QString("Programme %1: %2 of %3 steps sent; the next, %4, at %5 s.")
            .arg(name)
            .arg(sent)
            .arg(steps.size())
            .arg(QString::fromStdString(next.text), secondsText(next.at));
    }
    if (programme_->finished())
        return QString("Programme %1 ended: all %2 steps sent.").arg(name).arg(steps.size());
    return QString("Programme %1 ended after %2 of %3 steps: %4.")
        .arg(name)
        .arg(sent)
        .arg(steps.size())
        .arg(programme_->endReason());
}

QString SpeedWatch::statusText() const
{
    // The programme's line stands above the recording's; before the first programme there is only
    // the recording's.
    QString programme = programmeStatus();
    return programme.isEmpty() ? recordingStatus() : programme + '\n' + recordingStatus();
}

}  // namespace korvane
