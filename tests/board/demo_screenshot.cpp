// Shows the demo window on a real X display (Xvfb), lets the speed climb, and writes a
// screenshot of the screen to the path given, for a person to look at. On the pixels of
// the screen it then checks that the disabled speed field's text reads well against the
// field, and that no label's text is cut off (at any QT_SCALE_FACTOR).

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QtTest>

#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "Contrast.h"
#include "Form1.h"
#include "FormHarness.h"
#include "Screenshot.h"
#include "VirtualBoardDevice.h"

namespace {

using korvane::luminance;
using korvane::mostCommon;

// The widget as the screen shows it, in device pixels.
QImage onScreen(QWidget* widget)
{
    QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return widget->screen()->grabWindow(0, at.x(), at.y(), widget->width(), widget->height()).toImage();
}

// Contrast of the text against the field's own colour, inside its frame.
double speedContrast(QLineEdit* field)
{
    QImage image = onScreen(field);
    int inset = static_cast<int>(std::ceil(3 * field->devicePixelRatioF()));
    return korvane::textContrast(image, image.rect().adjusted(inset, inset, -inset, -inset));
}

// The bounding box of whatever differs clearly from the background.
QRect inkBox(const QImage& image, QRect area, QRgb background)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (std::abs(luminance(image.pixel(x, y)) - luminance(background)) > 0.1)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The size of `text`'s ink drawn in `font` with room to spare, in device pixels.
QSize freeInk(const QString& text, const QFont& font, qreal ratio)
{
    QImage image(QSize(400, 100) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, 400, 100), Qt::AlignCenter, text);
    painter.end();
    return inkBox(image, image.rect(), qRgb(255, 255, 255)).size();
}

// Text is whole when its ink on the screen is as large as the same text drawn freely.
bool textIsWhole(QWidget* control, const QString& text, int inset)
{
    QImage image = onScreen(control);
    int border = static_cast<int>(std::ceil(inset * control->devicePixelRatioF()));
    QRect inside = image.rect().adjusted(border, border, -border, -border);
    QSize shown = inkBox(image, inside, mostCommon(image, inside)).size();
    QSize free = freeInk(text, control->font(), control->devicePixelRatioF());
    std::printf("  %s \"%s\": ink %dx%d on the screen, %dx%d drawn freely\n", qPrintable(control->objectName()),
                qPrintable(text), shown.width(), shown.height(), free.width(), free.height());
    return shown.width() >= free.width() - 1 && shown.height() >= free.height() - 1;
}

int checkReadable(TForm1& form)
{
    int faults = 0;
    double contrast = speedContrast(form.Edit1);
    std::printf("speed field \"%s\": contrast %.2f:1 at %.1fx\n", qPrintable(form.Edit1->text()), contrast,
                form.devicePixelRatioF());
    if (contrast < 4.5) {
        std::fprintf(stderr, "the speed field's text gives only %.2f:1 against the field\n", contrast);
        ++faults;
    }
    std::vector<std::pair<QWidget*, int>> texts;  // each with the frame to look inside
    for (QLabel* label : form.findChildren<QLabel*>())
        texts.emplace_back(label, 0);
    texts.emplace_back(form.Edit1, 3);
    texts.emplace_back(form.Edit2, 3);
    for (auto [control, inset] : texts) {
        QString text = control->property("text").toString();
        if (!textIsWhole(control, text, inset)) {
            std::fprintf(stderr, "%s: \"%s\" is cut off\n", qPrintable(control->objectName()), qPrintable(text));
            ++faults;
        }
    }
    for (QWidget* control : form.findChildren<QWidget*>()) {
        QString text = control->property("text").toString().remove('&');
        if (!text.isEmpty() && control->fontMetrics().horizontalAdvance(text) > control->width()) {
            std::fprintf(stderr, "%s: \"%s\" is wider than the control\n", qPrintable(control->objectName()),
                         qPrintable(text));
            ++faults;
        }
    }
    return faults;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (!korvane::namesOutput(argc, argv))
        return 2;
    QApplication app(argc, argv);
    TForm1 form(korvane::makeVirtualBoardDevice());
    korvane::ErrorBoxWatcher boxes;
    if (!korvane::showActive(form) || !korvane::setPointReaches(form, "300", "300"))
        return 1;
    QTest::qWait(100);
    if (!korvane::noErrorBoxes(boxes))
        return 1;
    QRect frame = form.frameGeometry().adjusted(-8, -8, 8, 8);
    if (!korvane::saveScreen(form.screen(), frame, argv[1]))
        return 1;
    return checkReadable(form) == 0 ? 0 : 1;
}
