#pragma once
// The speed chart window: speed and set point against time, the last minute scrolling,
// resets and the link's opens, stops and losses marked and step windows shaded on the
// time axis, the newest values as text and the step figures in a table below. It listens only while it is shown; hidden or closed
// it takes nothing and runs no timer. It can also show a recording instead, read-only,
// tinted and titled as one; the live link is not touched by that.

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "FrameThrottle.h"
#include "QtEventLoop.h"
#include "SpeedHistory.h"
#include "StepPdf.h"
#include "StepResponse.h"

class QAreaSeries;
class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QMenu;
class QProgressDialog;
class QValueAxis;

namespace korvane {

class RecordingLoad;
class SpeedTrace;
class StepTable;

class SpeedChart : public QWidget {
public:
    static constexpr const char* title = "Korvane speed chart";
    // Points are taken and drawn at most this often; an isolated report is drawn at once.
    // A minute across some 600 pixels scrolls one pixel in this time: drawing more often
    // would show nothing new and costs about 1.5 ms of CPU each time.
    static constexpr std::chrono::milliseconds redrawEvery{100};

    // Shows an error box of the program's own: its text and the box's object name.
    using ShowError = std::function<void(const QString& message, const char* name)>;

    explicit SpeedChart(SpeedTrace& trace, QWidget* parent = nullptr);
    ~SpeedChart() override;

    // The line about the recording; asked for again each time points are taken.
    void setRecordingStatus(std::function<QString()> status);
    void refreshStatus();
    // The line about the last action that failed goes: one has succeeded since.
    void clearFailure();
    void setShowError(ShowError showError) { showError_ = std::move(showError); }

    // Reads the recording at `path` on a thread of its own, with a progress dialog where it
    // takes more than a moment, and shows it in place of the live motor once read. On a
    // bad file an error box says why, and what was read before the bad line is shown.
    // False: refused at once (a FIFO, a folder, a file that cannot be opened).
    bool openRecording(const QString& path);
    bool readingRecording() const { return load_ != nullptr; }
    void cancelReading();  // nothing read is shown, and no box
    void showLive();  // back to the live motor, a fresh minute
    bool showingRecording() const { return !recordingPath_.isEmpty(); }
    // What "Save chart as..." draws: the last minute or the whole session (a recording is
    // always whole), in the screen's colours or in print's, dark on white whatever the theme.
    enum class PictureSpan { LastMinute, WholeSession };
    enum class PictureColours { Screen, Print };
    struct PictureChoice {
        PictureSpan span = PictureSpan::LastMinute;
        PictureColours colours = PictureColours::Screen;
    };
    // The choice the menu's "Save chart as..." uses, as its two submenus set it.
    PictureChoice pictureChoice() const;
    // Writes the plot as PNG or SVG by the file's extension; an error box says why not.
    bool savePicture(const QString& path) { return savePicture(path, pictureChoice()); }
    bool savePicture(const QString& path, PictureChoice choice);
    QString stepFiguresText() const;  // what "Copy step figures" puts on the clipboard
    // Who tells the report's header its port, programme and recording; the date is the chart's.
    void setReportHeader(std::function<ReportHeader()> header) { reportHeader_ = std::move(header); }
    // Writes the step report as PDF (StepPdf.h): the plot as shown, every step in the
    // table; an error box says why not.
    bool saveReport(const QString& path);

    const SpeedHistory& history() const { return history_; }
    // Live: the whole session since the chart was shown, for the report and the whole-session picture.
    const SpeedHistory& session() const { return session_; }
    const StepResponse& analysis() const { return analysis_; }
    const StepTable& stepTable() const { return *steps_; }
    QWidget& plot() const;
    int takes() const { return takes_; }  // how often points were taken since shown
    QString readout() const;
    QString status() const;
    std::pair<double, double> timeAxisRange() const;  // seconds since the chart was shown
    QList<QPointF> shadedWindows() const;  // the shading's outline, both shades
    // The fitted models drawn, one line for each run of steps whose windows meet.
    QList<QList<QPointF>> modelLines() const;
    QMenu& menu() const { return *menu_; }

    // A programme's start, end or step at `atNs` (the trace's clock), marked on the time
    // axis in its place among the points; nothing while the chart is not live.
    void addProgrammeMark(Mark kind, std::int64_t atNs);

    // What assistive technology hears of the plot: its name and, in words, the newest
    // speed and set point.
    QString plotDescription() const;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void followPalette();
    void applyColours(const QColor& plot, const QColor& text, bool dark);
    void drawHistory(const SpeedHistory& h, double start, double length);
    bool plotIsDark() const;
    void startLive();
    void arrived();
    void take();
    void redraw();
    void redrawShading(const SpeedHistory& h, double from);
    void redrawModels();
    void updateMenu();
    double seconds(std::int64_t atNs) const;
    void fail(const QString& message, const char* boxName);
    void askAndOpenRecording();
    void recordingRead();
    void showReadProgress();
    void askAndSavePicture();
    void askAndSaveReport();
    void copyStepFigures();

    SpeedTrace& trace_;
    SpeedHistory history_;  // what is drawn: the last minute, or a recording's length
    SpeedHistory session_ = SpeedHistory::session();  // live: all of it since the chart opened, coarser
    StepResponse analysis_;
    bool listening_ = false;
    std::int64_t startNs_ = 0;
    std::uint64_t missedAtStart_ = 0;
    std::uint64_t missedSeen_ = 0;
    std::function<QString()> recordingStatus_;
    ShowError showError_;
    std::function<ReportHeader()> reportHeader_;
    QString recordingPath_;  // empty: the live motor
    QString recordingSummary_;
    QString lastFailure_;
    QChart* chart_;
    QChartView* view_;
    QLineSeries* speedSeries_;
    QLineSeries* setPointSeries_;
    QLineSeries* markSeries_[std::size(allMarks)];
    std::optional<std::pair<double, int>> lost_;
    std::vector<std::pair<std::int64_t, Mark>> pendingMarks_;  // in time order, until points are taken  // when the link was lost and why, until it opens
    QLineSeries* shadeEdges_[2];
    QAreaSeries* shades_[2];
    std::vector<QLineSeries*> modelSeries_;  // made as they are needed, kept for reuse
    std::vector<int> modelsDrawn_;  // the numbers of the steps whose models they show
    QValueAxis* timeAxis_;
    QValueAxis* rpmAxis_;
    QLabel* readout_;
    StepTable* steps_;
    QLabel* status_;
    QMenu* menu_;
    QAction* liveAction_;
    QAction* wholeSession_;
    QAction* printColours_;
    QtEventLoop loop_;  // the throttle's timer
    FrameThrottle throttle_;
    QTimer windowEnd_;  // runs only while a step's window is open
    std::unique_ptr<RecordingLoad> load_;  // a recording being read
    std::uint64_t loads_ = 0;              // which reading a finished one is
    QString readingPath_;
    QProgressDialog* readProgress_ = nullptr;
    QTimer readProgressTimer_;  // runs only while a recording is read
    int takes_ = 0;
};

}  // namespace korvane
