/*
 * Turns a request for chart delivery into a queued call, so deliverChart runs on this object's own
 * thread.
 */
#include "SpeedTrace.h"

namespace korvane {

SpeedTrace::SpeedTrace(QObject* parent, std::function<std::int64_t()> clock)
    : QObject(parent), SpeedTraceCore(std::move(clock))
{
}

void SpeedTrace::postChartDelivery()
{
    QMetaObject::invokeMethod(this, "deliverChartHere", Qt::QueuedConnection);
}

void SpeedTrace::deliverChartHere()
{
    deliverChart();
}

}  // namespace korvane
