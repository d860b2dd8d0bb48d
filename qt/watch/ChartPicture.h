#pragma once
// The chart as a picture for a report: PNG at the window's pixel ratio, or SVG, whose
// lines stay lines at any size; the file's extension decides.

#include <QString>

class QWidget;

namespace korvane {

// Writes `view` to `path`; empty, or what went wrong, in a sentence.
QString saveChartPicture(QWidget& view, const QString& path, const QString& title);

}  // namespace korvane
