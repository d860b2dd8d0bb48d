#include "ChartPicture.h"

#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QPainter>
#include <QPixmap>
#include <QSvgGenerator>
#include <QWidget>

namespace korvane {

namespace {

QString cannot(const QString& path, const QString& why)
{
    return QString("Cannot save the chart as \"%1\": %2.").arg(path, why);
}

QString savePng(QWidget& view, const QString& path)
{
    // grab() renders at the widget's own device pixel ratio: a 2x screen gives a 2x picture.
    QPixmap picture = view.grab();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return cannot(path, file.errorString());
    if (!picture.save(&file, "PNG") || !file.flush())
        return cannot(path, file.error() != QFileDevice::NoError ? file.errorString() : QString("the PNG was not written"));
    return {};
}

QString saveSvg(QWidget& view, const QString& path, const QString& title)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return cannot(path, file.errorString());
    {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(view.size());
        svg.setViewBox(QRect(QPoint(0, 0), view.size()));
        // The screen's dots per inch: text set in points keeps the size it has against the plot on screen.
        svg.setResolution(view.logicalDpiX());
        svg.setTitle(title);
        svg.setDescription("Speed and set point against time, drawn by the Korvane panel");
        QPainter painter(&svg);
        // A graphics view draws its scene straight into the generator: paths stay paths.
        if (auto* graphics = qobject_cast<QGraphicsView*>(&view))
            graphics->render(&painter);
        else
            view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }  // the painter and generator end the document here
    if (file.error() != QFileDevice::NoError || !file.flush())
        return cannot(path, file.errorString());
    return {};
}

}  // namespace

QString saveChartPicture(QWidget& view, const QString& path, const QString& title)
{
    QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "png")
        return savePng(view, path);
    if (suffix == "svg")
        return saveSvg(view, path, title);
    return cannot(path, "a chart is saved as .png or .svg; the file's name says which");
}

}  // namespace korvane
