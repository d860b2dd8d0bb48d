/*
 * Keeps the steps of a live session or of a recording and shows them as table rows, newest on top.
 * The finished steps lie oldest first in one queue and the open step apart from it, and the cells
 * are only a view of the two. A change in the number of steps refills the table, while new figures
 * for the same open step touch just its row. Copying reads the stored steps and not the cells'
 * text. Loading a recording lifts the limit on the number of steps until the table is cleared.
 */
#include "StepTable.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>

#include <set>

#include "StepReport.h"

namespace korvane {

namespace {

QString capitalised(const char* title)
{
    QString text = QString::fromUtf8(title);
    if (!text.isEmpty() && text[0] >= 'a' && text[0] <= 'z')  // the model's Greek letters stay as they are
        text[0] = text[0].toUpper();
    return text;
}

// For example "3  200 → 350"; without a known starting speed the noFigure text stands before the
// arrow.
QString stepText(const StepFigures& step)
{
    QString from = step.from ? QString::fromStdString(numberText(*step.from, 0)) : QString::fromUtf8(noFigure);
    return QString("%1  %2 \u2192 %3").arg(step.number).arg(from).arg(step.to);
}

QString windowText(const StepFigures& step)
{
    QString set = QString("Set at %1 s").arg(QString::fromStdString(numberText(step.setAt, 3)));
    // An open window has no end to tell yet, so its length is left out.
    if (step.end == WindowEnd::Open)
        return set + ", window open";
    QString ended = QString::fromUtf8(windowEndText(step.end));
    if (step.end == WindowEnd::Lost && !step.endDetail.empty())
        ended += ": " + QString::fromStdString(step.endDetail);
    // Both values go in with one call, so a "%1" inside the end's detail would stay as text and
    // not be filled in.
    return set + QString(", window of %1 s, ended by %2")
                     .arg(QString::fromStdString(numberText(step.endAt - step.setAt, 3)), ended);
}

// Tells whether the open step's row needs drawing again. endAt is not compared, so a window that
// has only grown counts as unchanged.
bool sameFigures(const StepFigures& a, const StepFigures& b)
{
    auto x = a.figures(), y = b.figures();
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!(*x[i] == *y[i]))
            return false;
    return a.number == b.number && a.end == b.end;
}

}  // namespace

StepTable::StepTable(QWidget* parent) : QTableWidget(parent)
{
    setObjectName("StepTable");
    // The step's own column comes first, which is why fillRow() puts figure i in column i + 1.
    QStringList titles{"Step (RPM)"};
    for (const FigureColumn& column : figureColumns())
        titles << capitalised(column.title);
    setColumnCount(static_cast<int>(titles.size()));
    setHorizontalHeaderLabels(titles);
    verticalHeader()->hide();
    // Every column as wide as its title and figures, the last one taking what is left;
    // the table is never narrower than its titles, whatever the desktop's font.
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    // Needs the labels set above, since each section's hint is measured from its title. The frame
    // counts twice, for left and right.
    int titlesWidth = 2 * frameWidth();
    for (int column = 0; column < columnCount(); ++column)
        titlesWidth += horizontalHeader()->sectionSizeHint(column);
    setMinimumWidth(titlesWidth);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setWordWrap(false);
    setAccessibleName("Step figures");
}

// Also brings back the limit on steps that showAll() lifted.
void StepTable::clearSteps()
{
    finished_.clear();
    current_.reset();
    bounded_ = true;
    rebuild();
}

void StepTable::addFinished(const StepFigures& step)
{
    finished_.push_back(step);
    // With 50 steps kept, the 51st pushes out the oldest. A recording's steps are not cut.
    while (bounded_ && finished_.size() > mostLiveSteps)
        finished_.pop_front();
    // The step that ended was the open one until now; kept in both places it would show twice.
    if (current_ && current_->number == step.number)
        current_.reset();
    rebuild();
}

// Three ways through: nothing visible changed, the same step has new figures, or the open step
// came, went or was replaced. Only the last changes the rows.
void StepTable::setCurrent(const std::optional<StepFigures>& step)
{
    if (step && current_ && sameFigures(*step, *current_)) {
        current_->endAt = step->endAt;  // the window grows; its row says nothing of it
        return;
    }
    if (!step && !current_)
        return;
    bool sameRows = step && current_ && step->number == current_->number;
    current_ = step;
    // The open step is in row 0 whenever there is one.
    if (sameRows)
        fillRow(0, *current_);
    else
        rebuild();
}

void StepTable::showAll(std::vector<StepFigures> steps)
{
    finished_.assign(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
    current_.reset();
    bounded_ = false;
    rebuild();
}

// Turns a row into a step, counting back from the newest. With an open step and three finished
// ones, row 0 is the open one, row 1 is finished_[2] and row 3 is finished_[0]. The row must be
// below stepCount().
const StepFigures& StepTable::stepAt(int row) const
{
    if (current_) {
        if (row == 0)
            return *current_;
        --row;
    }
    return finished_[finished_.size() - 1 - static_cast<std::size_t>(row)];
}

void StepTable::rebuild()
{
    int rows = static_cast<int>(stepCount());
    setRowCount(rows);
    for (int row = 0; row < rows; ++row)
        fillRow(row, stepAt(row));
}

void StepTable::fillRow(int row, const StepFigures& step)
{
    auto set = [&](int column, const QString& text, const QString& tip, Qt::Alignment align) {
        // Null for a row just added. The table owns the item once it is set, and later calls reuse
        // it.
        QTableWidgetItem* cell = item(row, column);
        if (!cell) {
            cell = new QTableWidgetItem;
            setItem(row, column, cell);
        }
        if (cell->text() != text)
            cell->setText(text);
        if (cell->toolTip() != tip)
            cell->setToolTip(tip);
        const int alignment = static_cast<int>(align | Qt::AlignVCenter);
        if (cell->textAlignment() != alignment)  // every change repaints the table
            cell->setTextAlignment(Qt::Alignment(alignment));
    };
    set(0, stepText(step), windowText(step), Qt::AlignLeft);
    const auto& columns = figureColumns();
    auto figures = step.figures();
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figure& figure = *figures[i];
        set(static_cast<int>(i) + 1, QString::fromStdString(figureText(figure, columns[i].decimals)),
            QString::fromStdString(figure.why), Qt::AlignRight);
    }
}

QString StepTable::tabText() const
{
    // Rows are gathered first and then walked from the top, so the copy follows the table's order
    // and not the order of selecting.
    std::set<int> chosen;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        chosen.insert(index.row());
    std::string text = stepHeader(StepFormat::Tabs);
    for (int row = 0; row < rowCount(); ++row)
        if (chosen.empty() || chosen.count(row))
            text += stepRow(stepAt(row), StepFormat::Tabs);
    return QString::fromStdString(text);
}

void StepTable::copy() const
{
    QGuiApplication::clipboard()->setText(tabText());
    // An empty std::function throws when called, so it is tested first.
    if (onCopied)
        onCopied();
}

// The view's own Ctrl+C copies one cell; here it copies the figures of the rows, as the
// window's "Copy step figures" does.
bool StepTable::event(QEvent* e)
{
    if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy)) {
        // Accepting the override keeps a window shortcut on the same keys from taking them; the
        // press then arrives in keyPressEvent().
        e->accept();
        return true;
    }
    return QTableWidget::event(e);
}

void StepTable::keyPressEvent(QKeyEvent* e)
{
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    QTableWidget::keyPressEvent(e);
}

// The pointers lead into finished_ and current_, so they hold only until the steps next change.
std::vector<const StepFigures*> StepTable::windows() const
{
    std::vector<const StepFigures*> out;
    for (const StepFigures& step : finished_)
        out.push_back(&step);
    if (current_)
        out.push_back(&*current_);
    return out;
}

}  // namespace korvane
