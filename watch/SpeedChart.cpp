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

QLineSeries* addSeries(QChart& chart, const QString& name, const QPen& pen)
{
    auto* series = new QLineSeries(&chart);
    series->setName(name);
    series->setPen(pen);
    chart.addSeries(series);
    return series;
}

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
    speedSeries_ = addSeries(*chart_, "Speed", QPen(QColor(0x1f, 0x5f, 0xbf), 2));
    QPen setPen(QColor(0x2e, 0x8b, 0x3e), 2);
    setPen.setStyle(Qt::DashLine);
    setPointSeries_ = addSeries(*chart_, "Set point", setPen);
    const struct {
        const char* name;
        QColor colour;
        int width;
        Qt::PenStyle style;
    } markLooks[] = {
        {"Reset", QColor(0xc0, 0x30, 0x30), 1, Qt::DotLine},
        {"Opened", QColor(0x1f, 0x7f, 0x7f), 1, Qt::DashDotLine},
        {"Stopped", QColor(0x70, 0x70, 0x70), 1, Qt::DashLine},
        {"Lost", QColor(0xd0, 0x68, 0x00), 2, Qt::SolidLine},
    };
    static_assert(std::size(markLooks) == std::size(allMarks));
    for (std::size_t i = 0; i < std::size(allMarks); ++i) {
        QPen pen(markLooks[i].colour, markLooks[i].width);
        pen.setStyle(markLooks[i].style);
        markSeries_[i] = addSeries(*chart_, markLooks[i].name, pen);
    }
    timeAxis_ = addAxis(*chart_, "Seconds since the chart opened", Qt::AlignBottom, 10);
    rpmAxis_ = addAxis(*chart_, "RPM", Qt::AlignLeft, 100);
    rpmAxis_->setRange(0, maxCarriedSpeed);
    for (QAbstractSeries* series : chart_->series()) {
        series->attachAxis(timeAxis_);
        series->attachAxis(rpmAxis_);
    }

    auto* view = new QChartView(chart_, this);
    view->setObjectName("ChartView");
    view->setMinimumSize(560, 320);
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

    redraw();
}

SpeedChart::~SpeedChart()
{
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
    return static_cast<double>(atNs - startNs_) / 1e9;
}

void SpeedChart::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (listening_)
        return;
    // A fresh minute each time the chart is shown: what happened while it was away is not known.
    history_ = SpeedHistory();
    lost_.reset();
    startNs_ = traceNowNs();
    missedAtStart_ = trace_.chartDropped();
    takes_ = 0;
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
            lost_.reset();
            break;
        case TraceEvent::Stop:
            history_.addMark(t, Mark::Stop);
            break;
        case TraceEvent::Lost:
            history_.addMark(t, Mark::Lost);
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
    lines << (recordingStatus_ ? recordingStatus_() : QString("Not recording."));
    QString status = lines.join('\n');
    if (status != status_->text())
        status_->setText(status);
}

void SpeedChart::redraw()
{
    speedSeries_->replace(history_.speedLine());
    setPointSeries_->replace(history_.setPointLine());
    for (std::size_t i = 0; i < std::size(allMarks); ++i)
        markSeries_[i]->replace(history_.marks(allMarks[i]));
    double start = history_.windowStart();
    if (timeAxis_->min() != start || timeAxis_->max() != start + SpeedHistory::windowSeconds)
        timeAxis_->setRange(start, start + SpeedHistory::windowSeconds);

    auto speed = history_.lastSpeed();
    auto setPoint = history_.setPoint();
    QString readout = QString("Speed %1    Set point %2")
                          .arg(speed ? QString("%1 RPM").arg(*speed) : QString("-"),
                               setPoint ? QString("%1 RPM").arg(*setPoint) : QString("none sent"));
    if (readout != readout_->text())
        readout_->setText(readout);
    refreshStatus();
}

}  // namespace korvane
