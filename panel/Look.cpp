/*
 * Supplies the panel's fonts, icon, error box and colour choice, and a key filter that drops
 * presses made by a key being held. The error box puts that filter on itself and its children, so
 * a held key cannot answer it. The speed colour is chosen by measured contrast, built on relative
 * luminance.
 */
#include "Look.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMessageBox>

#include <cmath>

namespace korvane {

QString errorBoxText(const QString& message)
{
    // '.' does not sort above itself, so "Port closed" gains a stop and "Port closed." stays as it
    // is.
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + QChar('.');
    return message;
}

HeldKeyFilter::HeldKeyFilter(QList<int> keys, QObject* owner) : QObject(owner), keys_(std::move(keys))
{
}

void HeldKeyFilter::watch(QWidget* widget)
{
    widget->installEventFilter(this);
}

bool HeldKeyFilter::eventFilter(QObject*, QEvent* e)
{
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease)
        return false;
    const auto* key = static_cast<QKeyEvent*>(e);
    // An empty key list filters every key.
    if (!keys_.isEmpty() && !keys_.contains(key->key()))
        return false;
    if (e->type() == QEvent::KeyRelease) {
        // Noted even for an auto-repeat release: a press of the same key bearing the same
        // timestamp is then taken as the key still held.
        releasedKey_ = key->key();
        releasedAt_ = key->timestamp();
        return key->isAutoRepeat();
    }
    // A press made up by a program rather than the window system may carry no time at all.
    bool releasedJustNow = key->timestamp() != 0 && key->key() == releasedKey_ && key->timestamp() == releasedAt_;
    return key->isAutoRepeat() || releasedJustNow;
}

void execErrorBox(QWidget* parent, const QString& message, const char* name)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle, errorBoxText(message), QMessageBox::Ok, parent);
    box.setObjectName(name);
    auto* held = new HeldKeyFilter({}, &box);
    held->watch(&box);
    // A filter sees only events sent to the objects it is installed on, and the focused button
    // gets keys before the box does.
    for (QWidget* child : box.findChildren<QWidget*>())
        held->watch(child);
    box.exec();
}

namespace {

double relativeLuminance(const QColor& colour)
{
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    double la = relativeLuminance(a);
    double lb = relativeLuminance(b);
    // White on black gives 1.05 / 0.05 = 21; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor speedTextColour(const QPalette& field)
{
    const QColor base = field.color(QPalette::Disabled, QPalette::Base);
    const QColor text = field.color(QPalette::Active, QPalette::Text);
    if (contrastRatio(text, base) >= readableContrast)
        return text;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // The two ratios multiply to 21, so the larger is at least 4.58, above readableContrast.
    return contrastRatio(black, base) >= contrastRatio(white, base) ? black : white;
}

QFont designFont()
{
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    if (!QFontDatabase::hasFamily(font.family())) {
        // Arial's metrics, a shade wider than the design's font: at 96% every caption
        // fits the label it was laid out for.
        font.setFamily("Liberation Sans");
        font.setStretch(96);
    }
    return font;
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/icons/korvane-panel-%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace korvane
