/*
 * Ties the speed chart and the CSV recording to the main window through a context menu, a shortcut
 * and the chart's own menu. The chart is built on first use and then only hidden and shown; at
 * most one recorder is held at a time. The recorder reports from its own thread through a queued
 * call, and the handler here reads the recorder's state to refresh the chart or end a failed
 * recording. Failures appear over the window the user last asked from, except at shutdown, when
 * they go to stderr.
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

#include "CsvRecorder.h"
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
    // triggered comes from the user's choice and not from setChecked, so updateActions can set the
    // check mark without opening or closing the chart again.
    connect(chartAction_, &QAction::triggered, this, [this](bool open) { open ? openChart() : closeChart(); });
    recordAction_ = new QAction(this);
    connect(recordAction_, &QAction::triggered, this, [this] { recordFrom(window_); });
    chartRecordAction_ = new QAction(this);
    chartRecordAction_->setObjectName("ChartRecordAction");
    // This action is put only into the chart's menu, so chart_ exists whenever it fires. Having
    // two record actions tells recordFrom which window was used.
    connect(chartRecordAction_, &QAction::triggered, this, [this] { recordFrom(*chart_); });
    menu_->addAction(chartAction_);
    menu_->addAction(recordAction_);
    window_.addAction(chartAction_);  // its key works wherever the focus is in the window

    // Anywhere without a menu of its own; the set-point field keeps its editing menu.
    window_.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&window_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(window_.mapToGlobal(at)); });
    // The record actions were made without text; this gives them their first.
    updateActions();
}

SpeedWatch::~SpeedWatch()
{
    // The window's close has normally ended the recording already.
    finishRecording();
    // The chart's callbacks use this object, so the chart is destroyed here, while the other
    // members still exist.
    chart_.reset();
}

void SpeedWatch::openChart()
{
    if (!chart_) {
        chart_ = std::make_unique<SpeedChart>(trace_);
        // The chart can also be closed by its own window button; the filter lets the menu's check
        // mark follow.
        chart_->installEventFilter(this);
        chart_->addAction(chartAction_);  // the same key closes it again
        chart_->setRecordingStatus([this] { return recordingStatus(); });
        // The chart's own boxes stand over the chart, where the user asked.
        chart_->setShowError([this](const QString& message, const char* name) { showError_(*chart_, message, name); });
        chart_->setWindowIcon(window_.windowIcon());
        chart_->menu().addSeparator();
        chart_->menu().addAction(chartRecordAction_);
        // Beside the main window, not over it.
        QRect frame = window_.frameGeometry();
        chart_->move(frame.right() + 12, frame.top());
    }
    chart_->show();
    chart_->raise();
    updateActions();
}

void SpeedWatch::closeChart()
{
    if (chart_)
        chart_->close();
    updateActions();
}

// True means only that the recorder started: a file that will not open can still be reported
// later, through recorderChanged. When start throws, the error is shown and no recorder is held.
bool SpeedWatch::startRecording(const std::string& path, QWidget* askedFrom)
{
    // Stopped before askedFromChart_ changes, so a failure of the old recording is shown where
    // that one was asked for.
    if (recorder_)
        stopRecording();
    askedFromChart_ = chart_ && askedFrom == chart_.get();
    try {
        // Queued by name: this runs on the recorder's thread.
        recorder_ = CsvRecorder::start(trace_, path, [this] {
            // The slot is looked up by this string at run time, so renaming recorderChanged
            // without changing it would still compile but lose the calls.
            QMetaObject::invokeMethod(this, "recorderChanged", Qt::QueuedConnection);
        });
    } catch (const std::exception& e) {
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
    // A queued call can arrive after its recorder was stopped. It then finds none, or a newer one,
    // and judges only the recorder held now.
    if (!recorder_)
        return;
    // The recorder has given up (the file would not open, or a write failed): end the
    // recording here, which shows why.
    if (!recorder_->failure().empty())
        stopRecording();
    else if (chart_)
        chart_->refreshStatus();
}

// The recorder is let go before anything is refreshed, so recordingStatus already takes its branch
// for no recording.
void SpeedWatch::stopRecording()
{
    if (!recorder_)
        return;
    std::string failure = recorder_->stop();
    recorder_.reset();
    if (failure.empty() && chart_)
        chart_->clearFailure();
    updateActions();
    if (!failure.empty()) {
        // updateActions refreshed the status before this text was set, so the chart is refreshed
        // once more below.
        lastFailure_ = QString::fromStdString(failure);
        if (chart_)
            chart_->refreshStatus();
        showError(lastFailure_);
    }
}

// The quiet end for shutdown: no box and no refresh of the actions. A second call finds no
// recorder and does nothing, so windowClosed and the destructor can both call it.
void SpeedWatch::finishRecording()
{
    if (!recorder_)
        return;
    std::string failure = recorder_->stop();
    recorder_.reset();
    if (!failure.empty())
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), failure.c_str());
}

// One toggle for both record actions. Stopping also points askedFromChart_ at the window used now,
// which may differ from the one that started the recording.
void SpeedWatch::recordFrom(QWidget& window)
{
    if (recording()) {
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
    // The lambda fills path by reference, so runDialog_ has to run it before returning; path is
    // read straight after. A cancelled dialog leaves it empty and nothing starts.
    runDialog_(over, [&] {
        path = QFileDialog::getSaveFileName(&over, "Record to CSV", suggested, "CSV files (*.csv);;All files (*)");
    });
    if (!path.isEmpty())
        startRecording(QFile::encodeName(path).toStdString(), &over);  // the bytes the dialog's name stands for
}

void SpeedWatch::showError(const QString& message)
{
    // The chart may have been hidden since the recording was asked for; the box then falls back to
    // the main window.
    const bool overChart = askedFromChart_ && chart_ && chart_->isVisible();
    showError_(overChart ? static_cast<QWidget&>(*chart_) : window_, message, "RecordingErrorBox");
}

void SpeedWatch::windowClosed()
{
    closeChart();
    finishRecording();
}

QString SpeedWatch::recordingStatus() const
{
    // With no recorder, the last failure stays readable here until a new recording starts
    // successfully.
    if (!recorder_)
        return lastFailure_.isEmpty() ? QString("Not recording.") : lastFailure_;
    const QString path = shownPath(recorder_->path());
    switch (recorder_->state()) {
    case CsvRecorder::State::Opening:
        return QString("Recording to %1: opening the file.").arg(path);
    case CsvRecorder::State::WaitingForReader:
        return QString("Recording to %1: waiting for a reader.").arg(path);
    case CsvRecorder::State::Recording:
    case CsvRecorder::State::Ended:
        break;
    }
    QString text = QString("Recording to %1: %2 rows").arg(path).arg(recorder_->rows());
    // Losses are named only when there are some: 120 rows with 3 dropped ends in "120 rows, 3 rows
    // dropped (the disk fell behind)."
    if (std::uint64_t lost = recorder_->dropped())
        text += QString(", %1 rows dropped (the disk fell behind)").arg(lost);
    return text + '.';
}

void SpeedWatch::updateActions()
{
    chartAction_->setChecked(chart_ && chart_->isVisible());
    for (QAction* record : {recordAction_, chartRecordAction_})
        record->setText(recording() ? "Stop recording" : "Record to CSV...");
    if (chart_)
        chart_->refreshStatus();
}

bool SpeedWatch::eventFilter(QObject* watched, QEvent* e)
{
    if (chart_ && watched == chart_.get() && (e->type() == QEvent::Hide || e->type() == QEvent::Show)) {
        // A filter sees the event before the chart handles it, so the update is queued to run
        // afterwards. The event itself is passed on.
        QMetaObject::invokeMethod(this, [this] { updateActions(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, e);
}

}  // namespace korvane
