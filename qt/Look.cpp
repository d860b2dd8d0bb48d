#include "Look.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QKeyEvent>
#include <QMessageBox>

#include <cmath>
#include <utility>
#include <vector>

namespace korvane {

QString errorBoxText(const QString& message)
{
    return QString::fromStdString(errorBoxText(message.toStdString()));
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
    if (!keys_.isEmpty() && !keys_.contains(key->key()))
        return false;
    if (e->type() == QEvent::KeyRelease) {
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
    execErrorBoxText(parent, errorBoxText(message), name);
}

void execErrorBoxText(QWidget* parent, const QString& text, const char* name)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle, text, QMessageBox::Ok, parent);
    box.setObjectName(name);
    auto* held = new HeldKeyFilter({}, &box);
    held->watch(&box);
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
    return contrastRatio(black, base) >= contrastRatio(white, base) ? black : white;
}

QFont designFont()
{
    QFont font(designFontFamily);
    font.setPixelSize(designFontPixelHeight);
    if (!QFontDatabase::hasFamily(font.family())) {
        // Arial's metrics, a shade wider than the design's font: at 96% every caption
        // fits the label it was laid out for.
        font.setFamily("Liberation Sans");
        font.setStretch(96);
    }
    return font;
}

namespace {

// The icon's renderings, each read only when something asks for it. An icon built with
// addFile reads and decodes every file as it is added (and asks the image plug-ins what
// it is), which the window's making would wait for, though nothing shows the icon
// before the window has painted; a platform that hands it to the window manager asks for
// each rendering then.
class RenderingsIcon final : public QIconEngine {
public:
    explicit RenderingsIcon(QList<std::pair<QSize, QString>> files)
        : files_(std::move(files)), renderings_(static_cast<std::size_t>(files_.size()))
    {
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const std::size_t i = closest(size);
        if (renderings_[i].isNull()) {
            QImageReader reader(files_[static_cast<qsizetype>(i)].second, "png");
            reader.setAutoDetectImageFormat(false);
            renderings_[i] = QPixmap::fromImage(reader.read());
        }
        const QPixmap& rendering = renderings_[i];
        if (rendering.isNull() || rendering.size() == size)
            return rendering;
        return rendering.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const QSize own = files_[static_cast<qsizetype>(closest(size))].first;
        return own.width() <= size.width() && own.height() <= size.height() ? own : size;
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const auto& file : files_)
            sizes << file.first;
        return sizes;
    }
    bool isNull() override { return files_.isEmpty(); }
    QIconEngine* clone() const override { return new RenderingsIcon(*this); }
    QString key() const override { return "korvane-renderings"; }

private:
    // The smallest rendering at least as large as `size`, else the largest.
    std::size_t closest(const QSize& size) const
    {
        for (qsizetype i = 0; i < files_.size(); ++i)
            if (files_[i].first.width() >= size.width() && files_[i].first.height() >= size.height())
                return static_cast<std::size_t>(i);
        return static_cast<std::size_t>(files_.size() - 1);
    }

    QList<std::pair<QSize, QString>> files_;
    std::vector<QPixmap> renderings_;
};

}  // namespace

QIcon applicationIcon()
{
    QList<std::pair<QSize, QString>> files;
    for (int size : {16, 32, 48, 64, 128, 256})
        files.append({QSize(size, size), QString(":/icons/korvane-panel-%1.png").arg(size)});
    return QIcon(new RenderingsIcon(std::move(files)));
}

}  // namespace korvane
