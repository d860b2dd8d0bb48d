/*
 * Writes one step-response report to a PDF file and gives back an empty string or a message saying
 * why it failed. The writer's page layout and resolution come first, because all later sizes are
 * measured in its dots; then the painter starts and a small cursor object carries the vertical
 * position down the page. Text lines, table rows and notes ask that cursor for room, draw, then
 * move it on, while the plot gets a fixed box on the first page. The table's titles, widths and
 * cells are built apart and matched by index alone, so they must keep one order.
 */
#include "StepPdf.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

#include "Messages.h"
#include "StepReport.h"

namespace korvane {

namespace {

// Print colours, each dark enough on white.
const QColor ink(0x10, 0x10, 0x10);
const QColor grid(0xc8, 0xc8, 0xc8);
// Also the base of the step windows' shading, there with a low alpha.
const QColor speedInk(0x1f, 0x5f, 0xbf);
const QColor setPointInk(0x2e, 0x8b, 0x3e);
const QColor modelInk(0x8a, 0x2b, 0xb0);
const QColor markInk(0x70, 0x70, 0x70);

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// Both lists run by the same index, and cellsOf() must give its cells in that order too.
struct Columns {
    QStringList titles;
    std::vector<double> shares;  // of the table's width
};

// Four fixed titles, then one for each figure column, then two fixed ones. The widths start as
// relative weights and leave here as fractions that add up to 1.
Columns columns()
{
    Columns c;
    c.titles << "Step" << "Set at s" << "From RPM" << "To RPM";
    for (const FigureColumn& column : figureColumns())
        c.titles << QString::fromUtf8(column.title);
    c.titles << "Window s" << "Ended by";
    c.shares.assign(static_cast<std::size_t>(c.titles.size()), 1.0);
    c.shares.back() = 2.0;  // "end of recording"
    c.shares[0] = 0.7;      // the step's number
    // Indexes 0 to 3 are the fixed columns, so these are the second and third figure columns. The
    // numbers are positions, not names: another order in figureColumns() needs other indexes here.
    c.shares[5] = c.shares[6] = 1.35;  // "Overshoot" in one piece
    // Divides the weights by their sum. With seven figure columns, for example, there are 13
    // weights adding up to 0.7 + 2 + 2 * 1.35 + 9 = 14.4, and the step number gets 0.7 / 14.4,
    // about 4.9 % of the width.
    double sum = 0;
    for (double s : c.shares)
        sum += s;
    for (double& s : c.shares)
        s /= sum;
    return c;
}

// One row of the table, in the order of columns(). A step whose starting speed is unknown gets the
// noFigure text there, so the row keeps its full number of cells.
QStringList cellsOf(const StepFigures& step)
{
    QStringList cells;
    cells << QString::number(step.number) << text(numberText(step.setAt, 3))
          << (step.from ? text(numberText(*step.from, 0)) : QString::fromUtf8(noFigure)) << QString::number(step.to);
    const auto& figureCols = figureColumns();
    // Figure i takes its decimals from figure column i, so the two lists must agree in length and
    // order.
    auto figures = step.figures();
    for (std::size_t i = 0; i < figures.size(); ++i)
        cells << text(figureText(*figures[i], figureCols[i].decimals));
    // The length of the window, not the time it ended: set at 12.5 s and ended at 20.25 s gives
    // 7.75.
    cells << text(numberText(step.endAt - step.setAt, 3)) << QString::fromUtf8(windowEndText(step.end));
    return cells;
}

// A cursor down the page, in the writer's dots. It keeps references only, so the writer and the
// painter must outlive it.
class Page {
public:
    Page(QPdfWriter& pdf, QPainter& painter) : pdf_(pdf), p_(painter)
    {
        // Width and height are those of the area inside the margins at the current resolution,
        // read once here. Layout and resolution must therefore be set before a Page is made.
        area_ = QRectF(0, 0, pdf.width(), pdf.height());
        y_ = area_.top();
    }
    QPainter& painter() { return p_; }
    const QRectF& area() const { return area_; }
    double y() const { return y_; }
    // Moves without looking at the page's end; whoever draws calls need() first.
    void advance(double dy) { y_ += dy; }
    // Room for `height` more, on a new page when this one is full.
    void need(double height)
    {
        // With the bottom at 3000, y at 2950 and a height of 60, the sum 3010 is too much and a
        // page is added. Something higher than a whole page still starts at the top of a new one.
        if (y_ + height <= area_.bottom())
            return;
        pdf_.newPage();
        y_ = area_.top();
    }
    void line(const QString& s, const QFont& font)
    {
        p_.setFont(font);
        // Measured for the PDF and not for a screen: 9 points are 37.5 dots at 300 dots per inch.
        QFontMetricsF m(font, &pdf_);
        need(m.height());
        p_.setPen(ink);
        // This form of drawText takes the baseline, so the ascent puts the top of the letters'
        // line at y_.
        p_.drawText(QPointF(area_.left(), y_ + m.ascent()), s);
        y_ += m.height();
    }

private:
    QPdfWriter& pdf_;
    QPainter& p_;
    QRectF area_;
    double y_;
};

QFont font(double points, bool bold = false)
{
    QFont f("Liberation Sans");
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Paints from back to front: window shading, grid, frame, marks, set point, speed, models, then
// the legend. What comes later covers what came before. The page's cursor is not moved; the caller
// does that.
void drawPlot(QPainter& p, const QRectF& box, const ReportData& data, QPdfWriter& pdf)
{
    const SpeedHistory& h = data.history;
    const double t0 = h.windowStart();
    // At least one second wide, so that the mapping below never divides by zero, and long enough
    // to hold the end of each step's window.
    double t1 = std::max(t0 + 1, h.latest());
    for (const StepFigures& s : data.steps)
        t1 = std::max(t1, s.endAt);
    const double top = maxCarriedSpeed;
    const QFont small = font(7);
    QFontMetricsF m(small, &pdf);
    // The left margin holds the RPM labels and the top one half a line for the uppermost label.
    // The 3.8 lines below hold the tick labels, the caption from 1.1 lines down and the legend,
    // whose baseline is at 3.4.
    const QRectF plot = box.adjusted(m.horizontalAdvance("5000") + m.height(), m.height() * 0.5, 0, -3.8 * m.height());
    // Seconds and RPM to dots. From 0 to 10 s, t = 2.5 lands a quarter of the way across. The RPM
    // part is subtracted from the bottom because y grows downwards.
    auto at = [&](double t, double rpm) {
        return QPointF(plot.left() + (t - t0) / (t1 - t0) * plot.width(), plot.bottom() - rpm / top * plot.height());
    };
    p.setFont(small);
    // The steps' windows under everything, in two shades by turns.
    for (const StepFigures& s : data.steps) {
        QColor shade = speedInk;
        // Odd steps get the lighter shade and even ones the darker, so two windows that touch can
        // be told apart.
        shade.setAlpha(s.number % 2 ? 28 : 50);
        // A window that began before the plot does is cut at the left edge.
        p.fillRect(QRectF(at(std::max(s.setAt, t0), top), at(s.endAt, 0)), shade);
    }
    // Grid and labels.
    const double range = t1 - t0;
    // Ticks at 1, 2 or 5 times a power of ten, the smallest step that cuts the range into eight
    // parts or fewer. A range of 30 s gives raw 3.75 and power 1, so the tick is 5.
    const double raw = range / 8;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // Stays when raw lies above five times the power: a range of 60 s gives raw 7.5, and the tick
    // is 10.
    double tick = 10 * power;
    for (double k : {1.0, 2.0, 5.0})
        if (k * power >= raw) {
            tick = k * power;
            break;
        }
    p.setPen(QPen(grid, 0));
    for (int rpm = 0; rpm <= 500; rpm += 100) {
        // Set again on each turn, because the label below leaves the pen at ink.
        p.setPen(QPen(grid, 0));
        p.drawLine(at(t0, rpm), at(t1, rpm));
        p.setPen(ink);
        QPointF left = at(t0, rpm);
        p.drawText(QRectF(box.left(), left.y() - m.height() / 2, plot.left() - box.left() - m.height() * 0.3, m.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(rpm));
    }
    // Starts at the first multiple of the tick at or after t0: from 3 s with a tick of 5, at 5.
    // The small allowance keeps the last tick when repeated adding has rounded it just past t1.
    for (double t = std::ceil(t0 / tick) * tick; t <= t1 + 1e-9; t += tick) {
        p.setPen(QPen(grid, 0));
        p.drawLine(at(t, 0), at(t, top));
        p.setPen(ink);
        QPointF foot = at(t, 0);
        // The box is far wider than a label and centred on the tick, so its width never matters.
        // The range is at least 1 s, which makes the smallest tick 0.2, and one decimal is enough.
        p.drawText(QRectF(foot.x() - 40 * m.height(), foot.y(), 80 * m.height(), m.height()), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(t, 'f', tick < 1 ? 1 : 0));
    }
    p.drawText(QRectF(plot.left(), plot.bottom() + 1.1 * m.height(), plot.width(), m.height()), Qt::AlignHCenter,
               "Seconds since the start; RPM up the side");
    p.setPen(QPen(ink, 0));
    p.drawRect(plot);

    // Draws the points as a single path, so that dashes run on across them instead of starting
    // anew at each point. An empty list draws nothing.
    auto polyline = [&](const QList<QPointF>& points, const QPen& pen) {
        QPainterPath path;
        for (qsizetype i = 0; i < points.size(); ++i) {
            QPointF q = at(points[i].x(), points[i].y());
            i == 0 ? path.moveTo(q) : path.lineTo(q);
        }
        p.setPen(pen);
        p.drawPath(path);
    };
    const double unit = plot.height() / 400;  // a line's width
    for (Mark kind : allMarks) {
        QList<QPointF> points = h.marks(kind);
        for (qsizetype i = 0; i + 1 < points.size(); i += 3)
            polyline({points[i], points[i + 1]}, QPen(markInk, unit, Qt::DotLine));
    }
    polyline(h.setPointLine(), QPen(setPointInk, 1.5 * unit, Qt::DashLine));
    polyline(h.speedLine(), QPen(speedInk, 1.5 * unit));
    for (const StepFigures& s : data.steps) {
        // Steps without a fitted model get no curve.
        if (!s.model)
            continue;
        QList<QPointF> curve;
        const double length = s.endAt - s.setAt;
        // 121 samples with both ends included, for a 6 s window one every 0.05 s. The model counts
        // its time from the Set, the plot from the start, hence setAt is added only to the point.
        for (int i = 0; i <= 120; ++i) {
            double t = length * i / 120;
            curve << QPointF(s.setAt + t, s.model->at(t));
        }
        polyline(curve, QPen(modelInk, 1.5 * unit, Qt::DashLine));
    }
    // The legend, under the plot's caption.
    double x = plot.left();
    const double y = plot.bottom() + 3.4 * m.height();
    // Draws one entry at x and moves x past it, so the order of the calls is the order on the
    // page. The name is measured to place the next entry.
    auto key = [&](const QString& name, const QPen& pen) {
        p.setPen(pen);
        p.drawLine(QPointF(x, y - m.height() * 0.3), QPointF(x + 3 * m.height(), y - m.height() * 0.3));
        p.setPen(ink);
        x += 3.5 * m.height();
        p.drawText(QPointF(x, y), name);
        x += m.horizontalAdvance(name) + 1.5 * m.height();
    };
    key("Speed", QPen(speedInk, 1.5 * unit));
    key("Set point", QPen(setPointInk, 1.5 * unit, Qt::DashLine));
    key("Model", QPen(modelInk, 1.5 * unit, Qt::DashLine));
    key("Marks", QPen(markInk, unit, Qt::DotLine));
    // The sample's alpha of 40 lies between the two shades of the windows, 28 and 50.
    p.fillRect(QRectF(x, y - m.height() * 0.7, 2.5 * m.height(), 0.6 * m.height()), QColor(speedInk.red(), speedInk.green(), speedInk.blue(), 40));
    x += 3 * m.height();
    p.setPen(ink);
    p.drawText(QPointF(x, y), "Step window");
}

}  // namespace

QString writeReportPdf(const ReportData& data, const QString& path)
{
    QPdfWriter pdf(path);
    // A4 less 15 mm on each side leaves 180 by 267 mm, about 2126 by 3154 dots at the resolution
    // set next.
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                  QPageLayout::Millimeter));
    pdf.setResolution(300);
    pdf.setTitle("Korvane step-response report");
    pdf.setCreator("korvane-panel");
    QPainter painter;
    // begin() fails when the file cannot be opened for writing; nothing has been drawn yet.
    if (!painter.begin(&pdf))
        return QString("Cannot write the report \"%1\": the file cannot be written.").arg(path);
    Page page(pdf, painter);
    const QFont title = font(14, true), body = font(9), small = font(7), smallBold = font(6, true);
    page.line("Korvane step-response report", title);
    page.advance(QFontMetricsF(body, &pdf).height() * 0.3);
    const ReportHeader& h = data.header;
    page.line("Date: " + h.date, body);
    page.line("Port: " + h.port, body);
    page.line("Programme: " + (h.programme.isEmpty() ? QString("none") : h.programme), body);
    page.line("Recording: " + (h.recording.isEmpty() ? QString("none") : h.recording), body);
    page.advance(QFontMetricsF(body, &pdf).height() * 0.5);

    // Placed at the cursor without asking need(): only the title and the header's four lines stand
    // above it on the first page.
    const QRectF plot(page.area().left(), page.y(), page.area().width(), page.area().height() * 0.38);
    drawPlot(painter, plot, data, pdf);
    // drawPlot() left the cursor at the plot's top; without this the table would be drawn over it.
    page.advance(plot.height() + QFontMetricsF(body, &pdf).height());

    // The table: every figure of every step, the reasons for a missing one under its row.
    const Columns c = columns();
    QFontMetricsF m(small, &pdf);
    const double rowHeight = m.height() * 1.35;
    // Draws one row whole on one page, as need() is asked for its full height first. Each cell
    // needs a share in c, so a row may not have more cells than there are columns. The last
    // column, which holds words, is aligned left and the others right.
    auto drawRow = [&](const QStringList& cells, const QFont& f, double height) {
        page.need(height);
        painter.setFont(f);
        painter.setPen(ink);
        double x = page.area().left();
        for (qsizetype i = 0; i < cells.size(); ++i) {
            double w = c.shares[static_cast<std::size_t>(i)] * page.area().width();
            painter.drawText(QRectF(x + m.height() * 0.3, page.y(), w - m.height() * 0.6, height),
                             (i + 1 == cells.size() ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter |
                                 Qt::TextWordWrap,
                             cells[i]);
            x += w;
        }
        page.advance(height);
    };
    page.line(QString("Steps (%1)").arg(data.steps.size()), font(10, true));
    QStringList titles;
    // Works on a copy, so c keeps its titles. Only a to z are raised; a title that starts with a
    // Greek letter stays as it is.
    for (QString title : c.titles) {
        if (!title.isEmpty() && title[0] >= 'a' && title[0] <= 'z')
            title[0] = title[0].toUpper();
        titles << title;
    }
    // Room for a title wrapped onto three lines.
    drawRow(titles, smallBold, 3.2 * m.height());
    painter.setPen(QPen(ink, 0));
    painter.drawLine(QPointF(page.area().left(), page.y()), QPointF(page.area().right(), page.y()));
    for (const StepFigures& step : data.steps) {
        drawRow(cellsOf(step), small, rowHeight);
        std::string notes = stepNotes(step, "\n", false);
        // Each reason gets a line of its own, and a step with none adds no line.
        for (const QString& note : text(notes).split('\n', Qt::SkipEmptyParts)) {
            painter.setFont(small);
            QFontMetricsF nm(small, &pdf);
            // Cut with an ellipsis instead of wrapped, so a note is one line high and need() can
            // be asked for exactly that. The notes ask one by one and may go on to the next page
            // without their row.
            QString shown = nm.elidedText(note, Qt::ElideRight, page.area().width() * 0.95);
            page.need(nm.height());
            painter.setPen(QColor(0x40, 0x40, 0x40));
            painter.drawText(QPointF(page.area().left() + 3 * nm.height(), page.y() + nm.ascent()), shown);
            page.advance(nm.height());
        }
    }
    page.advance(m.height());
    // Page::line() does not wrap, so the explanation is split by hand into two calls.
    page.line(QString::fromUtf8("Model of each step: the speed holds at its start for the dead time \u03b8 after the Set, "
                                "then moves toward K times the set point's change"),
              small);
    page.line(QString::fromUtf8("with the time constant \u03c4: y(t) = y0 + K \u0394u (1 \u2212 e^(\u2212(t \u2212 \u03b8)/\u03c4)), "
                                "fitted to the step's reports by least squares; Fit RMS is the root mean square "
                                "of the misses."),
              small);
    // Finishes the document; a failure at this point still counts as a report not written.
    if (!painter.end())
        return QString("Cannot write the report \"%1\": the file cannot be written.").arg(path);
    // A last look at the disk itself: a missing or zero-length file is an error even when the
    // painter reported none.
    if (!QFile::exists(path) || QFile(path).size() == 0)
        return QString("Cannot write the report \"%1\": the file cannot be written.").arg(path);
    return {};
}

}  // namespace korvane
