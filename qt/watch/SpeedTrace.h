#pragma once
// The trace in the Qt face: the chart's points are handed to the window's thread through
// Qt's event queue.

#include <QObject>

#include <cstdint>
#include <functional>

#include "SpeedTraceCore.h"

namespace korvane {

class SpeedTrace : public QObject, public SpeedTraceCore {
    Q_OBJECT

public:
    explicit SpeedTrace(QObject* parent = nullptr, std::function<std::int64_t()> clock = {});

private:
    void postChartDelivery() override;
    // Queued by name from the monitoring thread, so that TSan sees no slot object cross.
    Q_INVOKABLE void deliverChartHere();
};

}  // namespace korvane
