#pragma once
// How the panel looks and speaks: its titles, the error box's text rule, its font, icon
// and the speed field's colour. Shared by the window and the boxes shown over it.

#include <QColor>
#include <QFont>
#include <QIcon>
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
// The disabled speed field's text: about 11:1 on the field, where the style's grey gives 1.6:1.
inline constexpr QRgb speedTextColour = 0xff333333;

}  // namespace korvane
