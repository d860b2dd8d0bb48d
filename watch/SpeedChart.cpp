/*
 * Shows the speed, the set point and event marks in a time window that moves along, with a readout
 * and status lines below. Showing the widget clears history_, sets the zero of its time and starts
 * listening to the trace. From then on the trace calls arrived, which asks the throttle for a
 * redraw; the throttle calls take, which moves the waiting points into history_, and redraw copies
 * that into the chart series. Hiding or destroying the widget ends the listening, and listening_
 * guards each of these steps.
 */
#include "SpeedChart.h"

#include <QChart>
#include <QChartView>
#include <QHideEvent>
#include <QLabel>
#include <QLineSeries>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

#include "Messages.h"
#include "SpeedTrace.h"

namespace korvane {

namespace {

QLineSeries* addSeries(QChart& chart, const QString& name)
{
    auto* series = new QLineSeries(&chart);
    series->setName(name);
    chart.addSeries(series);
    return series;
}

// A share of 0 gives `from` and 1 gives `to`; the followPalette call with 0.2 keeps the grid close
// to the plot's colour.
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
// In the order of allMarks.
constexpr LineLook markLooks[] = {
    {"Reset", QColor(0xc0, 0x30, 0x30), QColor(0xff, 0x70, 0x70), 1, Qt::DotLine},
    {"Opened", QColor(0x1f, 0x7f, 0x7f), QColor(0x4f, 0xd0, 0xd0), 1, Qt::DashDotLine},
    {"Stopped", QColor(0x70, 0x70, 0x70), QColor(0xa8, 0xa8, 0xa8), 1, Qt::DashLine},
    {"Lost", QColor(0xd0, 0x68, 0x00), QColor(0xff, 0xa0, 0x40), 2, Qt::SolidLine},
};

QValueAxis* addAxis(QChart& chart, const QString& title, Qt::Alignment where, double interval)
{
    auto* axis = new QValueAxis(&chart);
    axis->setTitleText(title);
    axis->setLabelFormat("%.0f");
    // Dynamic ticks sit at multiples of the interval counted from the anchor, not at fractions of
    // the range. An axis starting at 63.4 with an interval of 10 has its first tick at 70, so the
    // labels stay round while the window moves.
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(interval);
    chart.addAxis(axis, where);
    return axis;
}

}  // namespace

SpeedChart::SpeedChart(SpeedTrace& trace, QWidget* parent) : QWidget(parent), trace_(trace), throttle_(redrawEvery, [this] { take(); })
{
    setObjectName("SpeedChart");
    setWindowTitle(title);
    setAttribute(Qt::WA_ShowWithoutActivating);  // coming back to the panel would pulse the reset line

    chart_ = new QChart();
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->setDropShadowEnabled(false);
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setBackgroundRoundness(0);
    speedSeries_ = addSeries(*chart_, speedLook.name);
    setPointSeries_ = addSeries(*chart_, setPointLook.name);
    // The loops use one index for both tables, so their lengths must match. Their order is not
    // checked: a new mark needs its look at the same place.
    static_assert(std::size(markLooks) == std::size(allMarks));
    for (std::size_t i = 0; i < std::size(allMarks); ++i)
        markSeries_[i] = addSeries(*chart_, markLooks[i].name);
    timeAxis_ = addAxis(*chart_, "Seconds since the chart opened", Qt::AlignBottom, 10);
    rpmAxis_ = addAxis(*chart_, "RPM", Qt::AlignLeft, 100);
    // A fixed range keeps the same speed at the same height while the time axis moves.
    rpmAxis_->setRange(0, maxCarriedSpeed);
    // An axis can be attached only once it and the series both belong to the chart, so this
    // follows all the adding above.
    for (QAbstractSeries* series : chart_->series()) {
        series->attachAxis(timeAxis_);
        series->attachAxis(rpmAxis_);
    }

    // The view takes ownership of the chart, which was made without a parent.
    auto* view = new QChartView(chart_, this);
    view->setObjectName("ChartView");
    view->setMinimumSize(560, 320);
    view_ = view;
    // The viewport is a widget of its own inside the view, so both get the name, and later the
    // description.
    for (QWidget* plot : {static_cast<QWidget*>(view), view->viewport()})
        plot->setAccessibleName("Speed chart");
    readout_ = new QLabel(this);
    readout_->setObjectName("Readout");
    QFont big = readout_->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    readout_->setFont(big);
    status_ = new QLabel(this);
    status_->setObjectName("Status");
    status_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view, 1);
    layout->addWidget(readout_);
    layout->addWidget(status_);
    resize(640, 440);

    // Both calls come last: followPalette needs the series and axes, and redraw writes to the
    // labels and to view_.
    followPalette();
    redraw();
}

// The plot in the desktop's colours, light or dark: its text in the palette's text
// colour on the palette's field colour, the grid between the two.
void SpeedChart::followPalette()
{
    const QPalette& p = palette();
    const QColor plot = p.color(QPalette::Base);
    const QColor text = p.color(QPalette::Text);
    // Dark is judged by the colours themselves: a field darker than its text. That picks the
    // matching set of line colours.
    const bool dark = plot.lightnessF() < text.lightnessF();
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
}

void SpeedChart::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // Lets an open chart follow a change of the desktop's theme.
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
    // The trace holds a callback that uses this object, so it has to be stopped before the object
    // goes. hideEvent cannot be left to do it: once this destructor has run, a hide no longer
    // reaches this class's override.
    if (listening_)
        trace_.stopChart();
}

void SpeedChart::setRecordingStatus(std::function<QString()> status)
{
    recordingStatus_ = std::move(status);
    // Shown at once rather than at the next redraw, which may be long in coming if no points
    // arrive.
    refreshStatus();
}

QString SpeedChart::readout() const
{
    return readout_->text();
}

std::pair<double, double> SpeedChart::timeAxisRange() const
{
    return {timeAxis_->min(), timeAxis_->max()};
}

QString SpeedChart::status() const
{
    return status_->text();
}

double SpeedChart::seconds(std::int64_t atNs) const
{
    // Subtracted as whole nanoseconds first, because a large clock value would lose its last
    // digits as a double. 2500000000 ns after the start gives 2.5.
    return static_cast<double>(atNs - startNs_) / 1e9;
}

void SpeedChart::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // A further show event while already listening must not wipe the history.
    if (listening_)
        return;
    // A fresh minute each time the chart is shown: what happened while it was away is not known.
    history_ = SpeedHistory();
    lost_.reset();
    // Taken before the listening starts, as take() drops points older than this.
    startNs_ = traceNowNs();
    // The trace's count of missed points is not reset here, so the status line shows the growth
    // since this value.
    missedAtStart_ = trace_.chartDropped();
    takes_ = 0;
    // Puts the set point already in force at time 0; otherwise its line would begin only at the
    // next change.
    if (auto setPoint = trace_.setPoint())
        history_.addSetPoint(0, *setPoint);
    trace_.startChart([this] { arrived(); });
    listening_ = true;
    redraw();
}

void SpeedChart::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    if (!listening_)
        return;
    // The trace is stopped first so that it makes no new requests, then a redraw still waiting is
    // cancelled.
    trace_.stopChart();
    throttle_.cancel();
    listening_ = false;
}

void SpeedChart::arrived()
{
    if (listening_)
        throttle_.request();
}

void SpeedChart::take()
{
    if (!listening_)
        return;
    ++takes_;
    std::size_t taken = trace_.takeChartPoints([this](const TracePoint& p) {
        if (p.atNs < startNs_)
            return;  // left over from before the chart was shown
        double t = seconds(p.atNs);
        switch (p.event) {
        case TraceEvent::Report:
            history_.addSpeed(t, p.value);
            break;
        case TraceEvent::Set:
            history_.addSetPoint(t, p.value);
            break;
        case TraceEvent::Reset:
            history_.addMark(t, Mark::Reset);
            break;
        case TraceEvent::Open:
            history_.addMark(t, Mark::Open);
            // The mark of an earlier loss stays on the chart, but the status line no longer speaks
            // of it once the link is open again.
            lost_.reset();
            break;
        case TraceEvent::Stop:
            history_.addMark(t, Mark::Stop);
            break;
        case TraceEvent::Lost:
            history_.addMark(t, Mark::Lost);
            // On a loss the point's value is not a speed but the code that lossReason turns into
            // words.
            lost_.emplace(t, p.value);
            break;
        }
    });
    redraw();
    if (taken == SpeedTrace::chartCapacity)
        throttle_.request();  // more may wait, with nothing left to ring for them
}

void SpeedChart::refreshStatus()
{
    QStringList lines;
    if (lost_)
        lines << QString("Link lost at %1 s: %2")
                     .arg(QString::number(lost_->first, 'f', 1), QString::fromStdString(lossReason(lost_->second)));
    std::uint64_t missed = trace_.chartDropped() - missedAtStart_;
    if (missed > 0)
        lines << QString("The chart fell behind and missed %1 reports.").arg(missed);
    // Without a status function the line reads "Not recording."
    lines << (recordingStatus_ ? recordingStatus_() : QString("Not recording."));
    QString status = lines.join('\n');
    // redraw comes here each time, so the label is touched only if its text differs.
    if (status != status_->text())
        status_->setText(status);
}

void SpeedChart::redraw()
{
    // replace swaps all the points in one step, where clearing and appending would have the chart
    // update for each point.
    speedSeries_->replace(history_.speedLine());
    setPointSeries_->replace(history_.setPointLine());
    for (std::size_t i = 0; i < std::size(allMarks); ++i)
        markSeries_[i]->replace(history_.marks(allMarks[i]));
    double start = history_.windowStart();
    // Setting the range lays the axis out anew, so it is left alone until the window has moved.
    if (timeAxis_->min() != start || timeAxis_->max() != start + SpeedHistory::windowSeconds)
        timeAxis_->setRange(start, start + SpeedHistory::windowSeconds);

    auto speed = history_.lastSpeed();
    auto setPoint = history_.setPoint();
    QString readout = QString("Speed %1    Set point %2")
                          .arg(speed ? QString("%1 RPM").arg(*speed) : QString("-"),
                               setPoint ? QString("%1 RPM").arg(*setPoint) : QString("none sent"));
    // The description for screen readers is made from the same two values as the readout, so it
    // changes only along with it. The label starts out empty, so the first redraw sets both.
    if (readout != readout_->text()) {
        readout_->setText(readout);
        QString description = plotDescription();
        view_->setAccessibleDescription(description);
        view_->viewport()->setAccessibleDescription(description);
    }
    refreshStatus();
}

}  // namespace korvane
