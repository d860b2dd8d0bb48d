#pragma once
// Whether the window has a display to open on. Qt's xcb and wayland platforms end the
// program with abort() when they find none, so the entry asks first and says what to do.

#include <QByteArray>
#include <QString>

#include <functional>

#include "CommandLine.h"

namespace korvane {

using Environment = std::function<QByteArray(const char* name)>;
QByteArray processEnvironment(const char* name);

// Empty when the platform that Qt will load may start; else the one line to print.
QString missingDisplay(Program program, const StartOptions& options, const Environment& env = processEnvironment);

}  // namespace korvane
