#pragma once
// How the panel looks and speaks in Qt: the error box, its font, icon and the speed
// field's colour, on the titles and texts of the design (FormDesign.h). Shared by the
// window and the boxes shown over it.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QString>

#include "FormDesign.h"

class QWidget;

namespace korvane {

// errorBoxText (FormDesign.h) on a QString.
QString errorBoxText(const QString& message);
// Swallows the repeats of a key held down on the widgets it watches. Held, the key that
// answered a box would go on to press the window's buttons: Reset opens a new box, the
// next repeat answers it, a dozen boxes a second. Qt tells a repeat by the release that
// comes with it; where the two reach it apart, the press looks new but carries the
// release's own time, and is a repeat all the same.
class HeldKeyFilter : public QObject {
public:
    // The keys whose repeats it swallows; none named: every key (a box takes no typing).
    HeldKeyFilter(QList<int> keys, QObject* owner);
    void watch(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QList<int> keys_;
    int releasedKey_ = 0;
    quint64 releasedAt_ = 0;
};

// The error box over `parent`, modal, titled with the application's title, showing
// errorBoxText(message); `name` is its object name, for tests to find it by. A held key's
// repeats do not answer it.
void execErrorBox(QWidget* parent, const QString& message, const char* name);
// The same, showing `text` as it is.
void execErrorBoxText(QWidget* parent, const QString& text, const char* name);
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
