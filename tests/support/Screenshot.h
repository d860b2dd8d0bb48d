#pragma once
// What the screenshot programs share: their one argument, the demo started with its chart,
// and a part of the screen written to a file for a person to look at.

#include <memory>

class QRect;
class QScreen;

namespace korvane {

class Panel;

// True when the command line names the picture to write; else says how to call it.
bool namesOutput(int argc, char* argv[]);

// The demo's panel on the virtual board with its chart open, as `korvane-demo --chart`
// starts, once the board reports again after the activation's reset; null, said on
// stderr, unless the window is active and the chart shown.
std::unique_ptr<Panel> showDemoWithChart();

// Writes `area` of `screen` to `path` and says so; says on stderr when it cannot.
bool saveScreen(QScreen* screen, const QRect& area, const char* path);

}  // namespace korvane
