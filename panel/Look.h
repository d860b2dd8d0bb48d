#pragma once
// How the panel looks and speaks: its titles, the error box's text rule, its font, icon
// and the speed field's colour. Shared by the window and the boxes shown over it.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>

class QWidget;

namespace korvane {

inline constexpr const char* applicationTitle = "Korvane";
inline constexpr const char* startTitle = "Contoh Aplikasi Korvane  [Running ...]";
inline constexpr const char* resetTitle = "Korvane [Running ...]";
inline constexpr const char* stopTitle = "Contoh Aplikasi Korvane [Stopping ...]";

// The error box's text: a full stop is added only after a character that sorts above '.'.
QString errorBoxText(const QString& message);
// The error box over `parent`, modal, titled with the application's title; `name` is its
// object name, for tests to find it by.
void execErrorBox(QWidget* parent, const QString& message, const char* name);
// The design's font, 11 pixels high, or where it is missing a substitute of the same size.
QFont designFont();
// The Korvane icon in every size it is drawn in.
QIcon applicationIcon();
// The contrast that text needs against its background to be read (WCAG's 4.5:1).
inline constexpr double readableContrast = 4.5;
// The contrast of two colours by their relative luminance, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// The disabled speed field's text on `field`'s palette. The style's disabled grey gives
// 1.6:1 on a light field and next to nothing on a dark one; the speed is the panel's main
// output, so it takes the theme's own text colour for fields, or black or white where a
// theme's pair is no readable one.
QColor speedTextColour(const QPalette& field);

}  // namespace korvane
