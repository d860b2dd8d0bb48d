/*
 * Draws speed, set point, event marks, step windows and fitted models on one chart, either live or
 * from a recording. Live, arrived() and addProgrammeMark() only ask the throttle for a take(),
 * which drains the trace into history_, session_ and analysis_ and then calls redraw(). A
 * recording is read by load_ on its own thread, and recordingRead() puts the result into history_
 * and the step table, so the same drawing code serves both. listening_ tells whether the trace
 * feeds the chart; where it is cleared, the throttle and windowEnd_ are stopped with it.
 */
#include "SpeedChart.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QActionGroup>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QProgressDialog>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "ChartPicture.h"
#include "Messages.h"
#include "RecordingLoad.h"
#include "RecordingReader.h"
#include "SpeedTrace.h"
#include "StepReport.h"
#include "StepTable.h"

namespace korvane {

namespace {

QLineSeries* addSeries(QChart& chart, const QString& name)
{
    auto* series = new QLineSeries(&chart);
    series->setName(name);
    chart.addSeries(series);
    return series;
}

// Mixes each channel on a straight line: share 0 gives `from`, 1 gives `to`. From a white plot to
// black text, 0.2 gives channels of 0.8, a light grey for the grid.
QColor between(const QColor& from, const QColor& to, double share)
{
    auto mix = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                            static_cast<float>(mix(from.greenF(), to.greenF())),
                            static_cast<float>(mix(from.blueF(), to.blueF())));
}

// How each line is drawn. Its colours are each at least 3:1 against the plot in their
// theme: deeper ones on a light plot, lighter ones on a dark plot.
struct LineLook {
    const char* name;
    QColor onLight;
    QColor onDark;
    int width;
    Qt::PenStyle style;

    QPen pen(bool dark) const
    {
        QPen pen(dark ? onDark : onLight, width);
        pen.setStyle(style);
        return pen;
    }
};
constexpr LineLook speedLook{"Speed", QColor(0x1f, 0x5f, 0xbf), QColor(0x6e, 0xa8, 0xff), 2, Qt::SolidLine};
constexpr LineLook setPointLook{"Set point", QColor(0x2e, 0x8b, 0x3e), QColor(0x5c, 0xcf, 0x72), 2, Qt::DashLine};
// Each step's fitted model, over the speed it was fitted to.
constexpr LineLook modelLook{"Model", QColor(0x8a, 0x2b, 0xb0), QColor(0xd6, 0x9c, 0xff), 2, Qt::DashLine};
// In the order of allMarks.
constexpr LineLook markLooks[] = {
    {"Reset", QColor(0xc0, 0x30, 0x30), QColor(0xff, 0x70, 0x70), 1, Qt::DotLine},
    {"Opened", QColor(0x1f, 0x7f, 0x7f), QColor(0x4f, 0xd0, 0xd0), 1, Qt::DashDotLine},
    {"Stopped", QColor(0x70, 0x70, 0x70), QColor(0xa8, 0xa8, 0xa8), 1, Qt::DashLine},
    {"Lost", QColor(0xd0, 0x68, 0x00), QColor(0xff, 0xa0, 0x40), 2, Qt::SolidLine},
    {"Programme", QColor(0x00, 0x60, 0x90), QColor(0x40, 0xc0, 0xff), 2, Qt::DashDotDotLine},
    {"Programme step", QColor(0x50, 0x60, 0x70), QColor(0x98, 0xa8, 0xb8), 1, Qt::DotLine},
};

// The ticks are anchored at 0, not at the edge of the range, so they stay on round numbers while
// the live window slides: a range from 37 to 97 with an interval of 10 has ticks at 40, 50 and on
// to 90.
QValueAxis* addAxis(QChart& chart, const QString& title, Qt::Alignment where, double interval)
{
    auto* axis = new QValueAxis(&chart);
    axis->setTitleText(title);
    axis->setLabelFormat("%.0f");
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(interval);
    chart.addAxis(axis, where);
    return axis;
}

// About six labelled ticks across `range`, at 1, 2 or 5 times a power of ten.
double tickFor(double range)
{
    // A range of 60 gives raw 10 and a tick of 10; 100 gives raw 16.7, power 10, and a tick of 20.
    // The range must be above 0, as its logarithm is taken.
    double raw = range / 6;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    // Reached when raw is over five powers: a range of 3,600 gives raw 600 and power 100, so the
    // tick is 1,000.
    return 10 * power;
}

// A recording's plot is tinted, so that nobody takes it for the live motor.
QColor recordingTint(bool dark)
{
    return dark ? QColor(0x4a, 0x3c, 0x10) : QColor(0xff, 0xf3, 0xd0);
}
// A screen reader takes a bare widget for a filler inside something else; the chart's
// window is a frame of its own, named by its title.
QAccessibleInterface* chartWindowInterface(const QString&, QObject* object)
{
    if (auto* chart = dynamic_cast<SpeedChart*>(object))
        return new QAccessibleWidget(chart, QAccessible::Window);
    // Null tells Qt that this factory does not serve the object, so it goes on to its others.
    return nullptr;
}

constexpr const char* liveTimeTitle = "Seconds since the chart opened";
constexpr const char* recordingTimeTitle = "Seconds since the recording started";

}  // namespace

SpeedChart::SpeedChart(SpeedTrace& trace, QWidget* parent)
    : QWidget(parent),
      trace_(trace),
      analysis_([this](const StepFigures& step) { steps_->addFinished(step); }),
      throttle_(redrawEvery, [this] { take(); }, loop_),
      windowEnd_(this),
      readProgressTimer_(this)
{
    // A static local, so that the factory is installed once in the process, however many charts
    // are made.
    static const bool accessibleAsWindow = (QAccessible::installFactory(chartWindowInterface), true);
    (void)accessibleAsWindow;
    setObjectName("SpeedChart");
    setWindowTitle(title);
    setAttribute(Qt::WA_ShowWithoutActivating);  // coming back to the panel would pulse the reset line
    // The step table's reasons read while the panel stays the active window, for the same reason.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    chart_ = new QChart();
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->setDropShadowEnabled(false);
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setBackgroundRoundness(0);
    // The step windows first, so that they lie under the lines; two shades, so that a
    // window that begins where the last one ended still shows where.
    for (int i = 0; i < 2; ++i) {
        shadeEdges_[i] = new QLineSeries(chart_);
        shades_[i] = new QAreaSeries(shadeEdges_[i]);
        shades_[i]->setParent(chart_);
        shades_[i]->setName("Step window");
        shades_[i]->setPen(Qt::NoPen);
        chart_->addSeries(shades_[i]);
    }
    speedSeries_ = addSeries(*chart_, speedLook.name);
    setPointSeries_ = addSeries(*chart_, setPointLook.name);
    // This checks the count only. The two arrays are paired by index, so a new mark needs its look
    // at the same place as in allMarks.
    static_assert(std::size(markLooks) == std::size(allMarks));
    for (std::size_t i = 0; i < std::size(allMarks); ++i)
        markSeries_[i] = addSeries(*chart_, markLooks[i].name);
    modelSeries_.push_back(addSeries(*chart_, modelLook.name));  // more as runs of steps need them
    timeAxis_ = addAxis(*chart_, liveTimeTitle, Qt::AlignBottom, 10);
    rpmAxis_ = addAxis(*chart_, "RPM", Qt::AlignLeft, 100);
    rpmAxis_->setRange(0, maxCarriedSpeed);
    // An axis belongs to the chart, but a series follows it only once attached. Series made later,
    // in redrawModels(), have to be attached there in the same way.
    for (QAbstractSeries* series : chart_->series()) {
        series->attachAxis(timeAxis_);
        series->attachAxis(rpmAxis_);
    }
    for (QLegendMarker* marker : chart_->legend()->markers(shades_[1]))
        marker->setVisible(false);  // one entry for both shades

    view_ = new QChartView(chart_, this);
    view_->setObjectName("ChartView");
    view_->setMinimumSize(560, 320);
    for (QWidget* plot : {static_cast<QWidget*>(view_), view_->viewport()})
        plot->setAccessibleName("Speed chart");
    readout_ = new QLabel(this);
    readout_->setObjectName("Readout");
    QFont big = readout_->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    readout_->setFont(big);
    steps_ = new StepTable(this);
    steps_->onCopied = [this] { clearFailure(); };
    // Room for the header and four steps; more scroll.
    steps_->setFixedHeight(steps_->horizontalHeader()->sizeHint().height() +
                           4 * steps_->verticalHeader()->defaultSectionSize() + 2 * steps_->frameWidth());
    status_ = new QLabel(this);
    status_->setObjectName("Status");
    status_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addWidget(readout_);
    layout->addWidget(steps_);
    layout->addWidget(status_);
    resize(960, 580);

    followPalette();
    menu_ = new QMenu(this);
    menu_->setObjectName("ChartMenu");
    QAction* save = menu_->addAction("Save chart as...");
    connect(save, &QAction::triggered, this, [this] { askAndSavePicture(); });
    // What "Save chart as..." draws; by default what the window shows, in its colours.
    auto choose = [this](const QString& title, const char* name, const QString& first, const QString& second) {
        QMenu* sub = menu_->addMenu(title);
        sub->setObjectName(name);
        auto* group = new QActionGroup(sub);
        QAction* a = sub->addAction(first);
        QAction* b = sub->addAction(second);
        for (QAction* action : {a, b}) {
            action->setCheckable(true);
            group->addAction(action);
        }
        a->setChecked(true);
        return b;
    };
    wholeSession_ = choose("Chart picture shows", "PictureSpanMenu", "The last minute", "The whole session");
    printColours_ = choose("Chart picture colours", "PictureColoursMenu", "Screen colours", "Print colours (dark on white)");
    QAction* report = menu_->addAction("Save report...");
    report->setObjectName("SaveReport");
    connect(report, &QAction::triggered, this, [this] { askAndSaveReport(); });
    QAction* copy = menu_->addAction("Copy step figures");
    copy->setObjectName("CopyStepFigures");
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WindowShortcut);
    // The action is added to the window as well as to the menu, so that its shortcut works while
    // the menu is closed.
    addAction(copy);
    connect(copy, &QAction::triggered, this, [this] { copyStepFigures(); });
    menu_->addSeparator();
    QAction* open = menu_->addAction("Open recording...");
    connect(open, &QAction::triggered, this, [this] { askAndOpenRecording(); });
    liveAction_ = menu_->addAction("Back to the live motor");
    connect(liveAction_, &QAction::triggered, this, [this] { showLive(); });

    windowEnd_.setSingleShot(true);
    connect(&windowEnd_, &QTimer::timeout, this, [this] { take(); });
    readProgressTimer_.setInterval(100);
    connect(&readProgressTimer_, &QTimer::timeout, this, [this] { showReadProgress(); });
    redraw();
}

// The plot in the desktop's colours, light or dark: its text in the palette's text
// colour on the palette's field colour, the grid between the two.
void SpeedChart::followPalette()
{
    applyColours(palette().color(QPalette::Base), palette().color(QPalette::Text), plotIsDark());
}

// Sets every colour the chart has, so that savePicture() can switch to print colours and
// followPalette() can undo all of it with one call. `dark` chooses between the two pens of each
// LineLook and has to suit `plot`. A model series added later takes its pen in redrawModels().
void SpeedChart::applyColours(const QColor& plot, const QColor& text, bool dark)
{
    // The view's margin around the chart too, so that a picture has no transparent edge.
    view_->setBackgroundBrush(plot);
    chart_->setBackgroundBrush(plot);
    chart_->setBackgroundPen(Qt::NoPen);
    chart_->setTitleBrush(text);
    chart_->legend()->setLabelColor(text);
    for (QValueAxis* axis : {timeAxis_, rpmAxis_}) {
        axis->setLabelsColor(text);
        axis->setTitleBrush(text);
        axis->setLinePenColor(between(plot, text, 0.6));
        axis->setGridLineColor(between(plot, text, 0.2));
    }
    speedSeries_->setPen(speedLook.pen(dark));
    setPointSeries_->setPen(setPointLook.pen(dark));
    for (std::size_t i = 0; i < std::size(allMarks); ++i)
        markSeries_[i]->setPen(markLooks[i].pen(dark));
    for (QLineSeries* series : modelSeries_)
        series->setPen(modelLook.pen(dark));
    for (int i = 0; i < 2; ++i) {
        QColor shade = speedLook.pen(dark).color();
        shade.setAlpha(i == 0 ? 30 : 55);
        shades_[i]->setBrush(shade);
    }
    // The tint is kept up to date in live mode too, but shows only while recordingRead() has made
    // the plot area's background visible; showLive() hides it again.
    chart_->setPlotAreaBackgroundBrush(recordingTint(dark));
}

// Judged by comparing the two palette colours, not against a fixed lightness: text lighter than
// its field means a dark theme.
bool SpeedChart::plotIsDark() const
{
    return palette().color(QPalette::Base).lightnessF() < palette().color(QPalette::Text).lightnessF();
}

void SpeedChart::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange)
        followPalette();
}

QString SpeedChart::plotDescription() const
{
    auto speed = history_.lastSpeed();
    auto setPoint = history_.setPoint();
    return QString("Speed and set point in RPM over the last minute. Newest speed: %1. Set point: %2.")
        .arg(speed ? QString("%1 RPM").arg(*speed) : QString("none reported yet"),
             setPoint ? QString("%1 RPM").arg(*setPoint) : QString("none sent"));
}

SpeedChart::~SpeedChart()
{
    load_.reset();  // stops and waits for its thread, which may be about to call back
    // The trace holds a callback that captures this object, so it must be stopped before the
    // object goes.
    if (listening_)
        trace_.stopChart();
}

void SpeedChart::setRecordingStatus(std::function<QString()> status)
{
    recordingStatus_ = std::move(status);
    refreshStatus();
}

QString SpeedChart::readout() const
{
    return readout_->text();
}

QWidget& SpeedChart::plot() const
{
    return *view_;
}

std::pair<double, double> SpeedChart::timeAxisRange() const
{
    return {timeAxis_->min(), timeAxis_->max()};
}

// Four corner points for each window, the even-numbered steps first and then the odd ones, so the
// list is not in time order across the two shades.
QList<QPointF> SpeedChart::shadedWindows() const
{
    return shadeEdges_[0]->points() + shadeEdges_[1]->points();
}

QList<QList<QPointF>> SpeedChart::modelLines() const
{
    QList<QList<QPointF>> lines;
    for (QLineSeries* series : modelSeries_)
        if (!series->points().isEmpty())
            lines << series->points();
    return lines;
}

QString SpeedChart::status() const
{
    return status_->text();
}

QString SpeedChart::stepFiguresText() const
{
    return steps_->tabText();
}

double SpeedChart::seconds(std::int64_t atNs) const
{
    return static_cast<double>(atNs - startNs_) / 1e9;
}

void SpeedChart::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // hideEvent() stops the listening for a minimized window too, so coming back from that also
    // starts afresh. While a recording is shown the trace is left alone.
    if (!listening_ && !showingRecording())
        startLive();
}

void SpeedChart::startLive()
{
    // A fresh minute each time the chart is shown: what happened while it was away is not known.
    history_ = SpeedHistory();
    session_ = SpeedHistory::session();
    lost_.reset();
    pendingMarks_.clear();
    analysis_ = StepResponse([this](const StepFigures& step) { steps_->addFinished(step); });
    steps_->clearSteps();
    // Taken before the trace starts to feed the chart, so that take() can tell older points by
    // their time.
    startNs_ = trace_.now();
    // The trace's count of dropped points is not set back here, so both figures start from its
    // present value and only the growth since then is reported.
    missedAtStart_ = missedSeen_ = trace_.chartDropped();
    takes_ = 0;
    // The set point already in force is entered at 0 s; without it the line would be missing until
    // the next Set.
    if (auto setPoint = trace_.setPoint()) {
        history_.addSetPoint(0, *setPoint);
        session_.addSetPoint(0, *setPoint);
    }
    trace_.startChart([this] { arrived(); });
    listening_ = true;
    redraw();
}

// Marks are not drawn at once but wait in pendingMarks_, because trace points from before them may
// still be queued; take() merges the two by time. A mark from before the chart was shown, or while
// it is not listening, is dropped.
void SpeedChart::addProgrammeMark(Mark kind, std::int64_t atNs)
{
    if (!listening_ || atNs < startNs_)
        return;
    pendingMarks_.emplace_back(atNs, kind);
    throttle_.request();
}

void SpeedChart::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    // A spontaneous hide comes from the window system, as when minimizing, and lets a reading go
    // on; the listening below stops either way.
    if (!e->spontaneous())  // closed, not minimized: nobody waits for the recording any more
        cancelReading();
    if (!listening_)
        return;
    trace_.stopChart();
    throttle_.cancel();
    windowEnd_.stop();
    listening_ = false;
}

void SpeedChart::arrived()
{
    if (listening_)
        throttle_.request();
}

// Runs from the throttle and from windowEnd_. It moves the queued trace points into both histories
// and the analysis, with the programme's marks merged in, then redraws and sets the timer for the
// open step's window. Programme marks go to the histories only, not to the analysis.
void SpeedChart::take()
{
    if (!listening_)
        return;
    ++takes_;
    const double now = seconds(trace_.now());
    std::size_t marked = 0;
    auto mark = [this](double t, Mark kind) {
        history_.addMark(t, kind);
        session_.addMark(t, kind);
    };
    // Enters the waiting marks up to `atNs`. With points at 4.9 s and 5.1 s and a mark at 5.0 s,
    // the mark goes in between them, so the histories get it in time order. It stops at the first
    // later mark, so pendingMarks_ has to be in time order itself.
    auto markUntil = [&](std::int64_t atNs) {
        for (; marked < pendingMarks_.size() && pendingMarks_[marked].first <= atNs; ++marked)
            mark(seconds(pendingMarks_[marked].first), pendingMarks_[marked].second);
    };
    std::size_t taken = trace_.takeChartPoints([&](const TracePoint& p) {
        if (p.atNs < startNs_)
            return;  // left over from before the chart was shown
        markUntil(p.atNs);
        double t = seconds(p.atNs);
        switch (p.event) {
        case TraceEvent::Report:
            history_.addSpeed(t, p.value);
            session_.addSpeed(t, p.value);
            analysis_.speed(t, p.value);
            break;
        case TraceEvent::Set:
            history_.addSetPoint(t, p.value);
            session_.addSetPoint(t, p.value);
            analysis_.setPoint(t, p.value);
            break;
        case TraceEvent::Reset:
            mark(t, Mark::Reset);
            analysis_.reset(t);
            break;
        case TraceEvent::Open:
            mark(t, Mark::Open);
            analysis_.opened(t);
            // A link opened again makes the old loss out of date, and this takes its line out of
            // the status; the mark on the chart stays.
            lost_.reset();
            break;
        case TraceEvent::Stop:
            mark(t, Mark::Stop);
            analysis_.stopped(t);
            break;
        case TraceEvent::Lost:
            mark(t, Mark::Lost);
            analysis_.lost(t, lossReason(p.value));
            lost_.emplace(t, p.value);
            break;
        }
    });
    // Marks newer than the last point go in now, as otherwise they would wait for a report that
    // may not come. Only those entered are erased.
    markUntil(trace_.now());
    pendingMarks_.erase(pendingMarks_.begin(), pendingMarks_.begin() + static_cast<std::ptrdiff_t>(marked));
    // Reports the queue had no room for came after those taken: the open step lost them.
    if (std::uint64_t missed = trace_.chartDropped(); missed != missedSeen_) {
        missedSeen_ = missed;
        analysis_.missed(now);
    }
    analysis_.advanceTo(now);
    redraw();
    if (taken == SpeedTrace::chartCapacity)
        throttle_.request();  // more may wait, with nothing left to ring for them
    // The open step's window ends after its time even when no report comes to end it.
    if (auto limit = analysis_.windowLimit()) {
        // Rounded up and one more millisecond, so that the timer does not fire before the limit:
        // with 0.3456 s left it gets 346 + 1 = 347 ms. A timer already running is replaced only if
        // it would fire later than this. An earlier one may stay, since the take() it causes works
        // out the wait again.
        auto left = std::chrono::milliseconds(static_cast<long>(std::ceil((*limit - now) * 1000)) + 1);
        if (!windowEnd_.isActive() || std::chrono::milliseconds(windowEnd_.remainingTime()) > left)
            windowEnd_.start(left);
    } else {
        windowEnd_.stop();
    }
}

// Builds the status anew from the present state: the last failure first, then either the note on
// the recording or the live lines. The label is written only when the text differs, since this
// runs on every redraw.
void SpeedChart::refreshStatus()
{
    QStringList lines;
    if (!lastFailure_.isEmpty())
        lines << lastFailure_;
    if (showingRecording()) {
        lines << QString("Read-only: the recording %1, not the live motor; the link is not touched. "
                         "\u201cBack to the live motor\u201d in this window's menu returns to it.")
                     .arg(recordingPath_);
    } else {
        if (lost_)
            lines << QString("Link lost at %1 s: %2")
                         .arg(QString::number(lost_->first, 'f', 1), QString::fromStdString(lossReason(lost_->second)));
        // Only what was missed since the chart was shown: a count of 130 now and 100 at the start
        // gives 30.
        std::uint64_t missed = trace_.chartDropped() - missedAtStart_;
        if (missed > 0)
            lines << QString("The chart fell behind and missed %1 reports.").arg(missed);
        lines << (recordingStatus_ ? recordingStatus_() : QString("Not recording."));
    }
    QString status = lines.join('\n');
    if (status != status_->text())
        status_->setText(status);
}

// Draws the history it is given and leaves history_ as it is, which lets savePicture() draw
// session_ for a moment and then go back with redraw(). The models are not drawn here.
void SpeedChart::drawHistory(const SpeedHistory& h, double start, double length)
{
    speedSeries_->replace(h.speedLine());
    setPointSeries_->replace(h.setPointLine());
    for (std::size_t i = 0; i < std::size(allMarks); ++i)
        markSeries_[i]->replace(h.marks(allMarks[i]));
    if (timeAxis_->min() != start || timeAxis_->max() != start + length) {
        // Of the two, what makes fewer ticks goes first: a day's range under the live
        // minute's 10 s ticks would lay out 8,640 of them (seconds of the UI thread and
        // some 200 MB), however briefly.
        const double interval = tickFor(length);
        // From 60 s to 86,400 s the interval goes from 10 to 20,000 before the range grows; on the
        // way back the range shrinks first.
        if (interval > timeAxis_->tickInterval()) {
            timeAxis_->setTickInterval(interval);
            timeAxis_->setRange(start, start + length);
        } else {
            timeAxis_->setRange(start, start + length);
            timeAxis_->setTickInterval(interval);
        }
    }
    redrawShading(h, start);
}

// Brings everything in the window into line with the present state: step table, lines, shading,
// readout, models and status. Code that changes history_, the steps or the mode calls it
// afterwards. The table of a recording is complete already, so the live analysis must not write
// its open step into it.
void SpeedChart::redraw()
{
    if (!showingRecording())
        steps_->setCurrent(analysis_.current());  // before the shading, which shows the open step's window
    drawHistory(history_, history_.windowStart(), history_.windowSeconds());
    QString readout;
    if (showingRecording()) {
        readout = recordingSummary_;
    } else {
        auto speed = history_.lastSpeed();
        auto setPoint = history_.setPoint();
        readout = QString("Speed %1    Set point %2")
                      .arg(speed ? QString("%1 RPM").arg(*speed) : QString("-"),
                           setPoint ? QString("%1 RPM").arg(*setPoint) : QString("none sent"));
    }
    // The accessible description changes only together with the readout, so a redraw that brings
    // no new figures does not touch it.
    if (readout != readout_->text()) {
        readout_->setText(readout);
        QString description = plotDescription();
        view_->setAccessibleDescription(description);
        view_->viewport()->setAccessibleDescription(description);
    }
    redrawModels();
    refreshStatus();
}

// Draws the fitted models as runs. A line series joins all its points, so steps that follow on
// directly share one series, while a gap needs another; otherwise a false line would cross it.
// Steps 3 and 4 that touch, followed by step 6, give two runs.
void SpeedChart::redrawModels()
{
    std::vector<const StepFigures*> fitted;
    std::vector<int> numbers;
    for (const StepFigures* step : steps_->windows()) {
        if (step->model) {
            fitted.push_back(step);
            numbers.push_back(step->number);
        }
    }
    if (numbers == modelsDrawn_)
        return;  // a model is drawn once, when its window ends
    modelsDrawn_ = std::move(numbers);
    std::vector<QList<QPointF>> runs;
    const StepFigures* before = nullptr;
    for (const StepFigures* step : fitted) {
        // A run goes on only when the numbers are consecutive and the earlier window ends exactly
        // where this one begins.
        if (!before || before->number + 1 != step->number || before->endAt != step->setAt)
            runs.emplace_back();
        const FirstOrderModel& m = *step->model;
        const double length = step->endAt - step->setAt;
        QList<QPointF>& line = runs.back();
        line << QPointF(step->setAt, m.at(0));
        // Flat through the dead time, then points close enough for a smooth curve while it
        // moves, and its end.
        const double moving = std::min(length, m.theta + 6 * m.tau);
        // The points are spent where the curve moves. With theta 0.5, tau 1 and a window of 10 s,
        // they run from 0.5 s to 6.5 s, 0.125 s apart, and one more point at 10 s closes the line.
        // When the window is shorter than theta, `moving` equals the length and the points all
        // fall on its end.
        constexpr int points = 48;
        for (int i = 0; i <= points; ++i) {
            double t = std::min(m.theta, length) + (moving - std::min(m.theta, length)) * i / points;
            line << QPointF(step->setAt + t, m.at(t));
        }
        if (moving < length)
            line << QPointF(step->endAt, m.at(length));
        before = step;
    }
    const bool dark = plotIsDark();
    // Series are added but not removed; those left over when there are fewer runs are emptied and
    // hidden below, ready for later use.
    while (modelSeries_.size() < runs.size()) {
        auto* series = new QLineSeries(chart_);
        series->setName(modelLook.name);
        series->setPen(modelLook.pen(dark));
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(rpmAxis_);
        modelSeries_.push_back(series);
    }
    for (std::size_t i = 0; i < modelSeries_.size(); ++i) {
        if (i < runs.size())
            modelSeries_[i]->replace(runs[i]);
        else
            modelSeries_[i]->clear();
        // The first series stays visible even when it is empty, because it carries the legend
        // entry for all the models.
        modelSeries_[i]->setVisible(i < runs.size() || i == 0);
        if (i > 0)  // one legend entry for them all
            for (QLegendMarker* marker : chart_->legend()->markers(modelSeries_[i]))
                marker->setVisible(false);
    }
}

// Each window becomes four points: up from 0 at its start, across the top and down to 0 at its
// end. Windows of the same shade are therefore joined along the zero line, where nothing shows.
// Steps are shared out by odd and even number, so neighbours differ in shade.
void SpeedChart::redrawShading(const SpeedHistory& h, double from)
{
    QList<QPointF> shade[2];
    const double top = maxCarriedSpeed;
    for (const StepFigures* step : steps_->windows()) {
        // An open window reaches at least to the newest data, so its shade grows with the line.
        double end = step->end == WindowEnd::Open ? std::max(step->endAt, h.latest()) : step->endAt;
        if (end < from)
            continue;
        // Cut off at the left edge of the plot: a step from 35 s to 50 s in a window that starts
        // at 40 s is shaded from 40 to 50. One that ended before the edge was skipped above.
        double begin = std::max(step->setAt, from);
        shade[step->number % 2] << QPointF(begin, 0) << QPointF(begin, top) << QPointF(end, top) << QPointF(end, 0);
    }
    for (int i = 0; i < 2; ++i)
        if (shadeEdges_[i]->points() != shade[i])
            shadeEdges_[i]->replace(shade[i]);
}

void SpeedChart::contextMenuEvent(QContextMenuEvent* e)
{
    updateMenu();
    menu_->popup(e->globalPos());
}

void SpeedChart::updateMenu()
{
    liveAction_->setVisible(showingRecording());
}

// The message goes into the status line before the box is shown, so it can still be read after the
// box is closed, and also when no showError_ is set. It stays there until a later success or a
// change of mode clears it.
void SpeedChart::fail(const QString& message, const char* boxName)
{
    lastFailure_ = message;
    refreshStatus();
    if (showError_)
        showError_(message, boxName);
}

void SpeedChart::clearFailure()
{
    if (lastFailure_.isEmpty())
        return;
    lastFailure_.clear();
    refreshStatus();
}

void SpeedChart::copyStepFigures()
{
    steps_->copy();
}

void SpeedChart::askAndSavePicture()
{
    QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QString selected;
    QString path = QFileDialog::getSaveFileName(this, "Save chart as", QDir::home().filePath("korvane-chart-" + stamp + ".svg"),
                                                "SVG drawing (*.svg);;PNG picture (*.png)", &selected);
    if (path.isEmpty())
        return;
    // A suffix typed by the user is kept and decides the format; the chosen filter counts only
    // when there is none. "run" with the PNG filter becomes "run.png"; without a PNG filter it
    // becomes "run.svg".
    if (QFileInfo(path).suffix().isEmpty())
        path += selected.startsWith("PNG") ? ".png" : ".svg";
    savePicture(path);
}

void SpeedChart::askAndSaveReport()
{
    QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QString path = QFileDialog::getSaveFileName(this, "Save report", QDir::home().filePath("korvane-report-" + stamp + ".pdf"),
                                                "PDF document (*.pdf)");
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += ".pdf";
    saveReport(path);
}

bool SpeedChart::saveReport(const QString& path)
{
    ReportData data;
    // The header callback is optional. What it gives for the date is overwritten, and for a
    // recording so are the port and the programme, as these would describe the live panel and not
    // the file.
    if (reportHeader_)
        data.header = reportHeader_();
    data.header.date = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
    if (showingRecording()) {
        data.header.port = "not kept in the recording";
        data.header.programme.clear();
        data.header.recording = recordingPath_;
    }
    // A recording's history is its whole length already; live, the session's since the chart opened.
    data.history = showingRecording() ? history_ : session_;
    for (const StepFigures* step : steps_->windows())
        data.steps.push_back(*step);
    QString error = writeReportPdf(data, path);
    if (!error.isEmpty()) {
        fail(error, "SaveReportErrorBox");
        return false;
    }
    lastFailure_.clear();
    refreshStatus();
    return true;
}

SpeedChart::PictureChoice SpeedChart::pictureChoice() const
{
    return {wholeSession_->isChecked() ? PictureSpan::WholeSession : PictureSpan::LastMinute,
            printColours_->isChecked() ? PictureColours::Print : PictureColours::Screen};
}

// Redraws the chart for the picture, saves it and puts the window back. Both changes are undone
// before the error is looked at, so a failed save leaves the window as it was too.
bool SpeedChart::savePicture(const QString& path, PictureChoice choice)
{
    // The chart is drawn as chosen for the picture alone, and as the window shows it again after.
    const bool whole = choice.span == PictureSpan::WholeSession && !showingRecording();
    const bool print = choice.colours == PictureColours::Print;
    if (whole)
        drawHistory(session_, 0, std::max(10.0, std::ceil(session_.latest() / 10) * 10));
    if (print)
        applyColours(Qt::white, QColor(0x10, 0x10, 0x10), false);
    QString error = saveChartPicture(*view_, path, windowTitle());
    if (print)
        followPalette();
    if (whole)
        redraw();
    if (!error.isEmpty()) {
        fail(error, "SaveChartErrorBox");
        return false;
    }
    clearFailure();
    return true;
}

void SpeedChart::askAndOpenRecording()
{
    QString path = QFileDialog::getOpenFileName(this, "Open recording", QDir::homePath(), "CSV files (*.csv);;All files (*)");
    if (!path.isEmpty())
        openRecording(path);
}

namespace {

QString cannotShow(const QString& path, const std::string& why)
{
    return QString("Cannot show the recording \"%1\": %2.").arg(path, QString::fromStdString(why));
}

}  // namespace

// Starts a reading and returns; true means only that it has begun. What the window shows stays
// until recordingRead() has the result, so a cancelled reading changes nothing. An earlier reading
// is ended first, as there is one load_ and one progress dialog.
bool SpeedChart::openRecording(const QString& path)
{
    cancelReading();
    const std::string file = QFile::encodeName(path).toStdString();
    {
        // What is no regular file, or cannot be opened, is refused here and now: a FIFO
        // would otherwise wait for a writer.
        RecordingReader look(file);
        if (!look.error().empty()) {
            fail(cannotShow(path, look.error()), "RecordingOpenErrorBox");
            return false;
        }
    }
    readingPath_ = path;
    // Each reading has its own number. The finished call is queued from the reading thread, so by
    // the time it runs the user may have cancelled, or opened another file. The number turns away
    // a call from an earlier reading, and the test of load_ one that was cancelled with none after
    // it.
    const std::uint64_t reading = ++loads_;
    load_ = std::make_unique<RecordingLoad>(file, [this, reading] {
        QMetaObject::invokeMethod(
            this,
            [this, reading] {
                if (reading == loads_ && load_)
                    recordingRead();
            },
            Qt::QueuedConnection);
    });
    readProgress_ = new QProgressDialog(QString("Reading the recording %1...").arg(QFileInfo(path).fileName()),
                                        "Cancel", 0, 1000, this);
    readProgress_->setObjectName("RecordingProgress");
    readProgress_->setWindowTitle("Open recording");
    readProgress_->setWindowModality(Qt::WindowModal);
    // The dialog is not to close or reset itself at 1,000; cancelReading() takes it away, after
    // success as well.
    readProgress_->setAutoClose(false);
    readProgress_->setAutoReset(false);
    readProgress_->setMinimumDuration(500);  // a file read in a moment shows no dialog at all
    // The Cancel button and a rejected dialog, as by Escape, both end the reading. cancelReading()
    // can be called twice, because the first call leaves nothing to undo.
    connect(readProgress_, &QProgressDialog::canceled, this, [this] { cancelReading(); });
    connect(readProgress_, &QDialog::rejected, this, [this] { cancelReading(); });
    readProgressTimer_.start();
    return true;
}

void SpeedChart::showReadProgress()
{
    if (load_ && readProgress_)
        readProgress_->setValue(static_cast<int>(load_->progress() * 1000));
}

// Ends a reading in any state, and does nothing harmful when there is none. Letting go of load_
// waits for its thread, which looks at the cancel flag at each row. The dialog pointer is cleared
// before the dialog is touched, so a signal it sends while closing comes back here and finds no
// dialog.
void SpeedChart::cancelReading()
{
    load_.reset();
    readingPath_.clear();
    readProgressTimer_.stop();
    if (QProgressDialog* dialog = std::exchange(readProgress_, nullptr)) {
        dialog->reset();  // its own timer, which would show it, stops
        dialog->hide();
        dialog->deleteLater();  // it may be the one calling
    }
}

void SpeedChart::recordingRead()
{
    LoadedRecording r = load_->take();
    // Copied first, because cancelReading() clears readingPath_.
    const QString path = readingPath_;
    cancelReading();  // the thread has ended: this only lets go of it and of the dialog
    // Without a single row there is nothing to draw, so the window keeps what it showed. With some
    // rows the recording is shown and an error is reported at the end.
    if (r.rows == 0) {
        fail(cannotShow(path, r.error), "RecordingOpenErrorBox");
        return;
    }

    // Live listening stops only now that there is something to show in its place; a take() still
    // waiting would otherwise mix live points into the recording's history.
    if (listening_) {
        trace_.stopChart();
        throttle_.cancel();
        windowEnd_.stop();
        listening_ = false;
    }
    recordingPath_ = path;
    history_ = std::move(r.history);
    // Counted before the move empties the list. With 1,500 steps the summary gives 1,500 and adds
    // that the table holds the first 1,000.
    const std::size_t kept = r.steps.size();
    steps_->showAll(std::move(r.steps));
    const QString name = QFileInfo(path).fileName();
    recordingSummary_ = QString("Recording %1: %2 s, %3 rows, %4 steps")
                            .arg(name, QString::fromStdString(numberText(r.length, 1)))
                            .arg(r.rows)
                            .arg(r.stepCount);
    if (r.stepCount > kept)
        recordingSummary_ += QString(" (the table holds the first %1)").arg(kept);
    setWindowTitle(QString("%1: recording %2 (not live)").arg(title, name));
    chart_->setTitle(QString("Recording %1 \u2014 not the live motor").arg(name));
    chart_->setPlotAreaBackgroundBrush(recordingTint(plotIsDark()));
    chart_->setPlotAreaBackgroundVisible(true);
    timeAxis_->setTitleText(recordingTimeTitle);
    lastFailure_.clear();
    redraw();
    // Reported after the redraw, so the recording is already drawn when the box opens. An error
    // comes before dropped rows, and only one of the two is reported.
    if (!r.error.empty())
        fail(QString("The recording \"%1\" is shown up to its line %2 only: %3.")
                 .arg(path)
                 .arg(r.lastGoodLine)
                 .arg(QString::fromStdString(r.error)),
             "RecordingOpenErrorBox");
    else if (r.dropped > 0)
        fail(QString("The recording \"%1\" says it dropped %2 rows (the disk fell behind); the figures of the steps "
                     "around them may be off.")
                 .arg(path)
                 .arg(r.dropped),
             "RecordingOpenErrorBox");
}

// Leaves the recording and undoes what recordingRead() set: titles, tint, axis text and summary. A
// reading under way is cancelled even when the chart is live already. The path is cleared before
// anything is drawn, so that the drawing no longer takes the chart for a recording.
void SpeedChart::showLive()
{
    cancelReading();
    if (!showingRecording())
        return;
    recordingPath_.clear();
    recordingSummary_.clear();
    lastFailure_.clear();
    setWindowTitle(title);
    chart_->setTitle(QString());
    chart_->setPlotAreaBackgroundVisible(false);
    timeAxis_->setTitleText(liveTimeTitle);
    if (isVisible()) {
        startLive();
    } else {
        // A hidden chart is only emptied; showEvent() starts the live feed when it is shown.
        history_ = SpeedHistory();
        session_ = SpeedHistory::session();
        steps_->clearSteps();
        redraw();
    }
}

}  // namespace korvane
