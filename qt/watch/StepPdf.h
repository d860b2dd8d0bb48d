#pragma once
// The step report as a PDF, A4 portrait, dark on white whatever the theme: a header (the
// date, the port, the programme's file, the recording's file), the session's plot with
// the steps' windows shaded and each fitted model dashed, then the step table with every
// figure and the reasons for the missing ones, and the model's form. Drawn with QPainter
// on QPdfWriter: it needs a QGuiApplication, not a display.

#include <QString>

#include <vector>

#include "SpeedHistory.h"
#include "StepResponse.h"

namespace korvane {

struct ReportHeader {
    QString date;       // when the report was made
    QString port;       // the device COM1 opened, or why none is known
    QString programme;  // the programme's file, or empty
    QString recording;  // the recording's file, or empty
};

struct ReportData {
    ReportHeader header;
    SpeedHistory history;  // the plot's lines and marks
    std::vector<StepFigures> steps;  // oldest first
};

// Writes the report to `path`; empty, or why it could not be written.
QString writeReportPdf(const ReportData& data, const QString& path);

}  // namespace korvane
