// The step figures in the chart window, on the fake device, offscreen: the table of the
// live steps with its reasons and its copied text, the shaded windows, the window that
// ends by itself, the saved pictures, and a recording opened read-only.

#include <QAction>
#include <QChartView>
#include <QLineSeries>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>

#include "Entry.h"
#include "FakeDevice.h"
#include "Form1.h"
#include "FormHarness.h"
#include "RecordingLoad.h"
#include "SpeedChart.h"
#include "SpeedTrace.h"
#include "SpeedWatch.h"
#include "StepTable.h"
#include "StopSignals.h"

extern char** environ;

using korvane::FakeDevice;

namespace {

const QString dash = QString::fromUtf8("\u2014");

struct Panel {
    Panel()
    {
        auto device = std::make_unique<FakeDevice>();
        fake = device.get();
        panel = std::make_unique<korvane::Panel>(std::move(device), korvane::Com1Choice{});
        form = &panel->form();
        form->show();
        QTRY_VERIFY(form->isActiveWindow());
        panel->watch().openChart();
        chart = panel->watch().chart();
    }
    ~Panel() { form->ComPort1->OnRxChar = nullptr; }
    void setPoint(const QString& text)
    {
        form->Edit2->setText(text);
        form->BitBtn4->click();
    }
    // Reports of `speeds`, one every `spacingMs`, each waited for until Edit1 shows it.
    void speeds(const std::vector<int>& speeds, int spacingMs = 0)
    {
        for (int s : speeds) {
            fake->feed(std::string{static_cast<char>(s & 0xFF), static_cast<char>(s >= 256 ? 1 : 0)});
            QTRY_COMPARE_WITH_TIMEOUT(form->Edit1->text(), QString::number(s), 10000);
            if (spacingMs > 0)
                QTest::qWait(spacingMs);
        }
    }
    // Held at `speed` for `ms`, a report every 20 ms (the value alternates by one RPM).
    void hold(int speed, int ms)
    {
        for (int t = 0; t < ms; t += 20)
            speeds({(t / 20) % 2 ? speed : speed + 1}, 20);
        speeds({speed});
    }
    const korvane::StepTable& table() const { return chart->stepTable(); }
    QString cell(int row, int column) const
    {
        auto* item = table().item(row, column);
        return item ? item->text() : QString();
    }
    QString tip(int row, int column) const
    {
        auto* item = table().item(row, column);
        return item ? item->toolTip() : QString();
    }
    bool chartTimersIdle() const
    {
        for (QTimer* timer : chart->findChildren<QTimer*>())
            if (timer->isActive())
                return false;
        return true;
    }

    korvane::ErrorBoxWatcher boxes;
    FakeDevice* fake = nullptr;
    std::unique_ptr<korvane::Panel> panel;
    TForm1* form = nullptr;
    korvane::SpeedChart* chart = nullptr;
};

// Columns of the table: the step, then rise, overshoot RPM, overshoot %, settling, error, peak.
enum Column { StepColumn, Rise, OvershootRpm, OvershootPercent, Settling, Error, Peak, Gain, Tau, Theta, FitRms };

// One step from 100 to 400 that overshoots to 420 and settles at 398, then a second Set.
void stepAndNext(Panel& p)
{
    p.speeds({100, 101, 100});
    p.setPoint("400");
    p.speeds({150, 250, 350, 410, 420, 415, 405}, 20);
    p.hold(398, 600);
    p.setPoint("200");
    p.speeds({390});
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

// Runs a poppler tool to its end: its exit status, or -1. Spawned, not forked by QProcess: a
// second fork of this many-threaded process is one that TSan refuses.
int runTool(const char* exe, const QStringList& args)
{
    std::vector<QByteArray> bytes{QByteArray(exe)};
    for (const QString& a : args)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A chart on a trace of a clock of the test's own, fed at once 90 s of a first-order motor
// (tau 0.3 s) reporting every 50 ms, with steps at 5 s to 400, at 40 s to 200, at 75 s to 300.
struct Session {
    std::atomic<std::int64_t> clockNs{1'000'000'000};
    korvane::SpeedTrace trace{nullptr, [this] { return clockNs.load(); }};
    korvane::SpeedChart chart{trace};

    bool run()
    {
        chart.show();
        if (!QTest::qWaitForWindowExposed(&chart))
            return false;
        const std::int64_t start = clockNs.load();
        double level = 100, from = 100, target = 100, setAt = 0, t = 0;
        auto feedUntil = [&](double until) {
            for (; t < until - 1e-9; t += 0.05) {
                clockNs = start + static_cast<std::int64_t>(std::llround(t * 1e9));
                level = target + (from - target) * std::exp(-(t - setAt) / 0.3);
                trace.report(static_cast<int>(std::lround(level)));
            }
            clockNs = start + static_cast<std::int64_t>(std::llround(until * 1e9));
            return QTest::qWaitFor([&] { return chart.session().latest() >= until - 0.06; }, 10000);
        };
        for (auto [at, to] : {std::pair{5.0, 400}, {40.0, 200}, {75.0, 300}}) {
            if (!feedUntil(at))
                return false;
            from = level;
            target = to;
            setAt = at;
            trace.setPointSent(to);
        }
        if (!feedUntil(90))
            return false;
        return chart.stepTable().stepCount() == 3;
    }
};

// A recording of two steps: 100 to 400 at 1 s, first-order with a time constant of
// 0.3 s, reports at 480 a second; then down to 100 at 11 s, and a reset at 13 s.
QByteArray twoStepRecording()
{
    QByteArray csv = "time_s,speed_rpm,set_point_rpm,event\r\n";
    double level = 100, from = 100, setAt = 0;
    int setPoint = 0;
    for (int k = 0; k < 480 * 14; ++k) {
        double t = k / 480.0;
        if (k == 480 || k == 480 * 11) {
            setPoint = k == 480 ? 400 : 100;
            from = level;
            setAt = t;
            csv += QString("%1,,%2,set\r\n").arg(t, 0, 'f', 3).arg(setPoint).toUtf8();
        }
        if (k == 480 * 13)
            csv += QString("%1,,%2,reset\r\n").arg(t, 0, 'f', 3).arg(setPoint).toUtf8();
        if (setPoint)
            level = setPoint + (from - setPoint) * std::exp(-(t - setAt) / 0.3);
        csv += QString("%1,%2,%3,report\r\n")
                   .arg(t, 0, 'f', 3)
                   .arg(std::lround(level))
                   .arg(setPoint ? QString::number(setPoint) : QString())
                   .toUtf8();
    }
    return csv;
}

// Reads the recording at `path` into the chart and waits for the reading to end: whether
// it is shown.
bool readRecording(korvane::SpeedChart& chart, const QString& path)
{
    if (!chart.openRecording(path))
        return false;
    if (!QTest::qWaitFor([&] { return !chart.readingRecording(); }, 60000))
        return false;
    return chart.showingRecording();
}

// A recording that takes a while to read: `rows` reports at 1 s, written a block at a time.
QString slowRecording(const QTemporaryDir& dir, int rows)
{
    QString path = dir.filePath("day.csv");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("time_s,speed_rpm,set_point_rpm,event\r\n");
    QByteArray block;
    for (int i = 0; i < 10000; ++i)
        block += "1.000,300,344,report\r\n";
    for (int written = 0; written < rows; written += 10000)
        if (file.write(block) != block.size())
            return {};
    return path;
}

// A step from 0 to 344 that stops at 300: its settling band, 2 % of the step, is 6.88 RPM.
QByteArray unsettledStep()
{
    QByteArray csv = "time_s,speed_rpm,set_point_rpm,event\r\n0.000,0,,report\r\n0.100,,344,set\r\n";
    for (int k = 1; k <= 120; ++k)
        csv += QByteArray::number(0.1 + k * 0.1, 'f', 3) + "," + QByteArray::number(std::min(300, k * 30)) +
               ",344,report\r\n";
    return csv;
}

}  // namespace

class TestStepChart : public QObject {
    Q_OBJECT

private slots:
    void liveStepsFillTheTableNewestFirst()
    {
        Panel p;
        stepAndNext(p);
        QTRY_COMPARE(p.table().rowCount(), 2);
        // The second step, still open, on top; its figures wait for its window's end.
        QCOMPARE(p.cell(0, StepColumn), QString("2  398 \u2192 200"));
        QCOMPARE(p.cell(0, OvershootRpm), dash);
        QCOMPARE(p.tip(0, OvershootRpm), QString("the window is still open: it ends at the next Set or after 10 s"));
        QVERIFY(p.tip(0, StepColumn).endsWith("window open"));
        // The first, ended by that Set, with every figure.
        QCOMPARE(p.cell(1, StepColumn), QString("1  100 \u2192 400"));
        QVERIFY(p.tip(1, StepColumn).endsWith("ended by next Set"));
        QCOMPARE(p.cell(1, OvershootRpm), QString("20.0"));
        QCOMPARE(p.cell(1, OvershootPercent), QString("6.7"));
        // 399 and 398 in turn at the end: the last fifth's mean lies between.
        QVERIFY2(p.cell(1, Error).toDouble() >= -2 && p.cell(1, Error).toDouble() <= -1, qPrintable(p.cell(1, Error)));
        for (Column c : {Rise, Settling, Peak}) {
            bool number = false;
            p.cell(1, c).toDouble(&number);
            QVERIFY2(number, qPrintable(p.cell(1, c)));
            QCOMPARE(p.tip(1, c), QString());
        }
        QVERIFY(p.boxes.boxes().empty());
    }

    void resetDuringAStepSaysSoInTheTooltips()
    {
        Panel p;
        p.speeds({100, 101});
        p.setPoint("400");
        p.speeds({150, 200}, 20);
        p.form->BitBtn1->click();  // Reset
        QTRY_COMPARE(p.table().rowCount(), 1);
        QTRY_VERIFY(p.tip(0, StepColumn).endsWith("ended by reset"));
        for (Column c : {Rise, OvershootRpm, OvershootPercent, Settling, Error, Peak}) {
            QCOMPARE(p.cell(0, c), dash);
            QCOMPARE(p.tip(0, c), QString("a reset came first"));
        }
        QVERIFY2(p.chartTimersIdle(), "no window open, no timer");
    }

    void copiesTheFiguresAsTabSeparatedText()
    {
        Panel p;
        stepAndNext(p);
        QTRY_COMPARE(p.table().rowCount(), 2);
        QApplication::clipboard()->clear();
        auto* copy = p.chart->findChild<QAction*>("CopyStepFigures");
        QVERIFY(copy);
        copy->trigger();
        QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith("step\tset_at_s\tfrom_rpm\tto_rpm\trise_time_s\t"));
        const qsizetype columns = lines[0].split('\t').size();
        QCOMPARE(lines[1].split('\t').size(), columns);
        QCOMPARE(lines[2].split('\t').size(), columns);
        QVERIFY(lines[1].startsWith("2\t"));  // newest first, as shown
        QCOMPARE(lines[2].split('\t')[5], QString("20.0"));

        // Ctrl+C in the table gives the same, not just the one cell the view would copy.
        QApplication::clipboard()->clear();
        auto* table = p.chart->findChild<QTableWidget*>("StepTable");
        table->setFocus();
        table->setCurrentCell(1, OvershootRpm);
        table->clearSelection();
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts).size(), 3);
        // A selected row alone copies alone, under the header.
        table->selectRow(1);
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[1].startsWith("1\t"));
    }

    void stepWindowsAreShadedOnTheTimeAxis()
    {
        Panel p;
        stepAndNext(p);
        QTRY_COMPARE(p.table().rowCount(), 2);
        QList<QPointF> edges = p.chart->shadedWindows();
        QCOMPARE(edges.size(), 8);  // four corners a window
        auto windows = p.table().windows();
        QCOMPARE(windows.size(), std::size_t(2));
        for (int w = 0; w < 2; ++w) {
            const korvane::StepFigures& step = *windows[static_cast<std::size_t>(1 - w)];
            // The newer step's shade comes first: the two alternate between two series.
            const QPointF* corners = &edges[w * 4];
            QCOMPARE(corners[0], QPointF(step.setAt, 0));
            QCOMPARE(corners[1].y(), 511.0);
            QCOMPARE(corners[3].y(), 0.0);
            QVERIFY(corners[3].x() >= step.setAt);
        }
        // The first window ends where the second begins.
        QCOMPARE(edges[4 + 3].x(), windows[1]->setAt);
    }

    void aWindowEndsAfterTenSecondsWithoutAReport()
    {
        Panel p;
        p.speeds({100, 101});
        p.setPoint("400");
        p.speeds({250, 380, 399, 400}, 20);
        QTRY_COMPARE(p.table().rowCount(), 1);
        QVERIFY2(!p.chartTimersIdle(), "the open window's end is timed");
        // No report comes any more, yet the window ends on time and the figures come.
        QTRY_VERIFY_WITH_TIMEOUT(p.tip(0, StepColumn).endsWith("ended by 10 s"), 12000);
        QCOMPARE(p.cell(0, OvershootRpm), QString("0.0"));
        QVERIFY(!p.cell(0, Settling).isEmpty() && p.cell(0, Settling) != dash);
        // Nothing came in its last two seconds to take a mean of, and none is made up.
        QCOMPARE(p.cell(0, Error), dash);
        QCOMPARE(p.tip(0, Error), QString("no report came in the last 20 % of the window"));
        QVERIFY(p.chartTimersIdle());
    }

    void closedChartAnalysesNothing()
    {
        Panel p;
        p.speeds({100});
        p.setPoint("400");
        p.speeds({300});
        QTRY_COMPARE(p.table().rowCount(), 1);
        p.panel->watch().closeChart();
        QVERIFY(p.chartTimersIdle());
        const int steps = p.chart->analysis().steps();
        p.setPoint("200");
        p.speeds({250, 200});
        QTest::qWait(150);
        QCOMPARE(p.chart->analysis().steps(), steps);
        QVERIFY(p.chartTimersIdle());
        // Shown again: a fresh start, as the chart always makes.
        p.panel->watch().openChart();
        QCOMPARE(p.table().rowCount(), 0);
    }

    void savesThePlotAsPngAtThePixelRatio()
    {
        Panel p;
        stepAndNext(p);
        QTemporaryDir dir;
        QString path = dir.filePath("chart.png");
        QVERIFY(p.chart->savePicture(path));
        QImage picture(path);
        QVERIFY(!picture.isNull());
        const qreal ratio = p.chart->plot().devicePixelRatioF();
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))  // the run on a denser screen is one
            QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
        QCOMPARE(picture.size(), p.chart->plot().size() * ratio);
        // Not a blank page: the plot has more than a handful of colours.
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); y += 4)
            for (int x = 0; x < picture.width(); x += 4)
                colours.insert(picture.pixel(x, y));
        QVERIFY(colours.size() > 10);
    }

    void savesThePlotAsSvgWithItsPaths()
    {
        Panel p;
        stepAndNext(p);
        QTemporaryDir dir;
        QString path = dir.filePath("chart.svg");
        QVERIFY(p.chart->savePicture(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        // Drawing attributes sit on the <g> around the shapes: count the shapes under each
        // line's stroke and the shading's fill.
        QStringList strokes{QString()}, fills{QString()};
        int speedShapes = 0, setPointShapes = 0, shadeShapes = 0;
        QString title;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == u"g") {
                strokes.removeLast();
                fills.removeLast();
            }
            if (!xml.isStartElement())
                continue;
            if (xml.name() == u"g") {
                strokes << xml.attributes().value("stroke").toString();
                fills << xml.attributes().value("fill").toString();
            } else if (xml.name() == u"title") {
                title = xml.readElementText();
            } else if (xml.name() == u"path" || xml.name() == u"polyline") {
                speedShapes += strokes.last() == "#1f5fbf";
                setPointShapes += strokes.last() == "#2e8b3e";
                shadeShapes += fills.last() == "#1f5fbf";
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(title, QString("Korvane speed chart"));
        QVERIFY2(speedShapes >= 20, qPrintable(QString::number(speedShapes)));  // the speed line, point by point
        QVERIFY2(setPointShapes >= 1, qPrintable(QString::number(setPointShapes)));
        QVERIFY2(shadeShapes >= 2, qPrintable(QString::number(shadeShapes)));  // the two step windows
    }

    void aPictureOfAnotherKindIsRefused()
    {
        Panel p;
        QTemporaryDir dir;
        QString path = dir.filePath("chart.jpg");
        QVERIFY(!p.chart->savePicture(path));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text,
                 "Cannot save the chart as \"" + path + "\": a chart is saved as .png or .svg; the file's name says which.");
        QCOMPARE(p.boxes.boxes()[0].over, QString("SpeedChart"));  // over the window it was asked in
        QVERIFY(p.chart->status().startsWith("Cannot save the chart"));
        QVERIFY(!p.chart->savePicture(dir.filePath("no-such-folder/chart.png")));
        QCOMPARE(p.boxes.boxes().size(), std::size_t(2));
        QVERIFY(p.boxes.boxes()[1].text.contains("no-such-folder/chart.png"));
        QCOMPARE(p.boxes.boxes()[1].over, QString("SpeedChart"));
    }

    // The line about a failed action stays until an action succeeds, whichever it is.
    void aFailureLineGoesAtTheNextActionThatSucceeds_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Copy step figures") << "copy";
        QTest::newRow("Ctrl+C in the step table") << "table";
        QTest::newRow("Save chart as...") << "save";
        QTest::newRow("a recording started") << "record";
        QTest::newRow("Open recording...") << "open";
    }
    void aFailureLineGoesAtTheNextActionThatSucceeds()
    {
        QFETCH(QString, action);
        Panel p;
        QTemporaryDir dir;
        QVERIFY(!p.chart->savePicture(dir.filePath("chart.jpg")));
        QVERIFY(p.chart->status().startsWith("Cannot save the chart"));
        if (action == "copy") {
            auto actions = p.chart->menu().actions();
            auto copy = std::find_if(actions.begin(), actions.end(), [](QAction* a) { return a->text() == "Copy step figures"; });
            QVERIFY(copy != actions.end());
            (*copy)->trigger();
        } else if (action == "table") {
            auto* table = p.chart->findChild<korvane::StepTable*>("StepTable");
            QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
            QCOMPARE(QGuiApplication::clipboard()->text(), p.chart->stepFiguresText());
        } else if (action == "save") {
            QVERIFY(p.chart->savePicture(dir.filePath("chart.png")));
        } else if (action == "record") {
            QVERIFY(p.panel->watch().startRecording(QFile::encodeName(dir.filePath("run.csv")).toStdString()));
            QTRY_VERIFY(p.chart->status().contains("Recording to"));
            p.panel->watch().stopRecording();
        } else {
            QVERIFY(readRecording(*p.chart, writeFile(dir, "lab.csv", twoStepRecording())));
        }
        QVERIFY2(!p.chart->status().contains("Cannot save the chart"), qPrintable(p.chart->status()));
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
    }

    void opensARecordingReadOnlyAndGoesBackToLive()
    {
        Panel p;
        QTemporaryDir dir;
        QString path = writeFile(dir, "lab.csv", twoStepRecording());
        QVERIFY(!path.isEmpty());
        p.fake->clearCalls();
        QVERIFY(readRecording(*p.chart, path));
        QVERIFY(p.fake->calls().empty());  // the link is not touched
        QCOMPARE(p.chart->windowTitle(), QString("Korvane speed chart: recording lab.csv (not live)"));
        QVERIFY(p.chart->status().startsWith("Read-only: the recording " + path + ", not the live motor"));
        QVERIFY(p.chart->readout().startsWith("Recording lab.csv: 14.0 s, "));
        QCOMPARE(p.chart->timeAxisRange(), std::make_pair(0.0, 60.0));
        QCOMPARE(p.table().rowCount(), 2);
        QCOMPARE(p.cell(0, StepColumn), QString("2  400 \u2192 100"));
        QCOMPARE(p.tip(0, Settling), QString("a reset came first"));
        QCOMPARE(p.cell(1, StepColumn), QString("1  100 \u2192 400"));
        QCOMPARE(p.cell(1, OvershootRpm), QString("0.0"));
        QCOMPARE(p.cell(1, Error), QString("0.00"));
        QVERIFY(std::fabs(p.cell(1, Rise).toDouble() - 0.3 * std::log(9.0)) < 0.01);
        QCOMPARE(p.chart->shadedWindows().size(), 8);
        QVERIFY(p.boxes.boxes().empty());

        // The live link goes on underneath and the recording stays as it was.
        const auto shown = p.chart->history().lastSpeed();
        p.speeds({77});
        QTest::qWait(150);
        QCOMPARE(p.chart->history().lastSpeed(), shown);
        QVERIFY(p.chartTimersIdle());

        auto live = p.chart->menu().actions();
        auto back = std::find_if(live.begin(), live.end(), [](QAction* a) { return a->text() == "Back to the live motor"; });
        QVERIFY(back != live.end());
        (*back)->trigger();
        QVERIFY(!p.chart->showingRecording());
        QCOMPARE(p.chart->windowTitle(), QString("Korvane speed chart"));
        QCOMPARE(p.table().rowCount(), 0);
        p.speeds({78});
        QTRY_COMPARE(p.chart->history().lastSpeed(), std::optional<int>(78));
    }

    // Each step's model, fitted once its window has ended, in the table and dashed over the
    // speed: the recording's first step is the motor of tau 0.3 s itself.
    void fittedModelsAreTabledAndDrawnOverTheSpeed()
    {
        Panel p;
        QTemporaryDir dir;
        QString path = writeFile(dir, "lab.csv", twoStepRecording());
        QVERIFY(readRecording(*p.chart, path));
        QCOMPARE(p.table().horizontalHeaderItem(Gain)->text(), QString("K"));
        QCOMPARE(p.table().horizontalHeaderItem(Tau)->text(), QString::fromUtf8("\u03c4 s"));
        QCOMPARE(p.table().horizontalHeaderItem(Theta)->text(), QString::fromUtf8("\u03b8 s"));
        QCOMPARE(p.table().horizontalHeaderItem(FitRms)->text(), QString("Fit RMS RPM"));
        // Times to the millisecond and whole RPM: off by a few thousandths at most.
        QVERIFY2(std::fabs(p.cell(1, Gain).toDouble() - 1) <= 0.005, qPrintable(p.cell(1, Gain)));
        QVERIFY2(std::fabs(p.cell(1, Tau).toDouble() - 0.3) <= 0.005, qPrintable(p.cell(1, Tau)));
        QVERIFY2(std::fabs(p.cell(1, Theta).toDouble()) <= 0.005, qPrintable(p.cell(1, Theta)));
        QVERIFY2(p.cell(1, FitRms).toDouble() < 0.5, qPrintable(p.cell(1, FitRms)));
        for (Column c : {Gain, Tau, Theta, FitRms}) {
            QCOMPARE(p.cell(0, c), dash);
            QCOMPARE(p.tip(0, c), QString("a reset came first"));
        }

        QList<QList<QPointF>> lines = p.chart->modelLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].first().x(), 1.0);
        QCOMPARE(lines[0].last().x(), 11.0);
        for (const QPointF& point : lines[0]) {
            double shouldBe = 400 - 300 * std::exp(-(point.x() - 1) / 0.3);
            QVERIFY2(std::fabs(point.y() - shouldBe) < 1, qPrintable(QString("%1 at %2").arg(point.y()).arg(point.x())));
        }
        auto* view = p.chart->findChild<QChartView*>("ChartView");
        int dashed = 0;
        for (QAbstractSeries* series : view->chart()->series())
            if (series->name() == "Model")
                dashed += static_cast<QLineSeries*>(series)->pen().style() == Qt::DashLine;
        QVERIFY(dashed >= 1);

        p.chart->showLive();
        QVERIFY(p.chart->modelLines().isEmpty());
    }

    // "Save report..." writes the PDF of what the chart shows: a recording's, with its file in
    // the header and the figures of its steps in the table.
    void savesTheReportAsPdf()
    {
        Panel p;
        QTemporaryDir dir;
        QString path = writeFile(dir, "lab.csv", twoStepRecording());
        QVERIFY(readRecording(*p.chart, path));
        const QString pdf = dir.filePath("report.pdf");
        QVERIFY(p.chart->saveReport(pdf));
        QCOMPARE(runTool(PDFTOTEXT_EXE, {"-layout", pdf, dir.filePath("report.txt")}), 0);
        const QString out = readText(dir.filePath("report.txt"));
        QVERIFY2(out.contains("Recording: " + path), qPrintable(out));
        QVERIFY(out.contains("Port: not kept in the recording"));
        QVERIFY(out.contains("Steps (2)"));
        for (Column c : {Rise, Settling, Gain, Tau, Theta, FitRms})
            QVERIFY2(out.contains(p.cell(1, c)), qPrintable(p.cell(1, c)));
        QVERIFY(out.contains("a reset came first"));
        QVERIFY(p.boxes.boxes().empty());

        // A file that cannot be written says so in a box.
        QVERIFY(!p.chart->saveReport(dir.filePath("no such folder/report.pdf")));
        QTRY_COMPARE(p.boxes.boxes().size(), std::size_t(1));
        QVERIFY(p.boxes.boxes()[0].text.startsWith("Cannot write the report"));
    }

    // Live, the report's plot is the whole session since the chart opened, not its last
    // minute: 90 s of a first-order motor and three steps.
    void aLiveReportPlotsTheWholeSession()
    {
        Session session;
        korvane::SpeedChart& chart = session.chart;
        QVERIFY(session.run());
        QVERIFY(chart.history().windowStart() > 25);  // the window itself shows the last minute
        QTemporaryDir dir;
        const QString pdf = dir.filePath("session.pdf");
        QVERIFY(chart.saveReport(pdf));
        QCOMPARE(runTool(PDFTOTEXT_EXE, {"-layout", pdf, dir.filePath("session.txt")}), 0);
        const QString out = readText(dir.filePath("session.txt"));
        // The time axis from 0 to past the minute, every 20 s.
        QVERIFY2(out.contains(QRegularExpression("\\b0\\s+20\\s+40\\s+60\\s+80\\b")), qPrintable(out));
        QVERIFY(out.contains("Steps (3)"));
        QVERIFY2(out.contains(QRegularExpression("\\b1\\s+5\\.000\\s+100\\s+400\\b")), qPrintable(out));
    }

    // The report's page as a picture, rendered by poppler: white under dark text whatever the
    // desktop's theme (also run under GTK's Adwaita:dark), the three steps' windows shaded
    // apart from each other in the plot, and the speed drawn over them.
    void theReportPageIsLightWithTheStepsShaded()
    {
        Session session;
        korvane::SpeedChart& chart = session.chart;
        QVERIFY(session.run());
        const QPalette& palette = chart.palette();
        const bool darkDesktop = palette.color(QPalette::Base).lightnessF() < palette.color(QPalette::Text).lightnessF();
        if (qgetenv("KORVANE_EXPECT_THEME") == "dark")
            QVERIFY2(darkDesktop, "the desktop's theme did not reach the chart");
        QTemporaryDir dir;
        const QString pdf = dir.filePath("report.pdf");
        QVERIFY(chart.saveReport(pdf));
        QCOMPARE(runTool(PDFTOPPM_EXE, {"-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf, dir.filePath("page")}), 0);
        QImage page(dir.filePath("page.png"));
        QVERIFY(!page.isNull());
        page = page.convertToFormat(QImage::Format_RGB32);
        QCOMPARE(page.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(page.pixelColor(page.width() - 1, page.height() - 1), QColor(Qt::white));
        long light = 0, darkest = 255;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const int l = page.pixelColor(x, y).lightness();
                light += l > 200;
                if (y < page.height() / 8)  // the title and the header
                    darkest = std::min<long>(darkest, l);
            }
        QVERIFY2(light > 0.85 * page.width() * page.height(), qPrintable(QString::number(light)));
        QVERIFY2(darkest < 80, qPrintable(QString::number(darkest)));

        // The shades are the speed's blue, faint over white: the columns where they show, in runs.
        const QColor speedInk(0x1f, 0x5f, 0xbf);
        auto shaded = [&](const QColor& c) {
            for (int alpha : {28, 50}) {
                const double a = alpha / 255.0;
                auto over = [a](int ink) { return 255 - (255 - ink) * a; };
                if (std::abs(c.red() - over(speedInk.red())) <= 6 && std::abs(c.green() - over(speedInk.green())) <= 6 &&
                    std::abs(c.blue() - over(speedInk.blue())) <= 6)
                    return true;
            }
            return false;
        };
        int runs = 0, speedPixels = 0, lastOn = -100;
        for (int x = 0; x < page.width(); ++x) {
            int column = 0;
            for (int y = page.height() / 8; y < page.height() / 2; ++y) {
                const QColor c = page.pixelColor(x, y);
                column += shaded(c);
                speedPixels += std::abs(c.red() - speedInk.red()) < 30 && std::abs(c.green() - speedInk.green()) < 30 &&
                               std::abs(c.blue() - speedInk.blue()) < 30;
            }
            if (column > 20) {
                runs += x - lastOn > 3;  // a grid line or the speed's edge across a window does not part it
                lastOn = x;
            }
        }
        QCOMPARE(runs, 3);
        QVERIFY2(speedPixels > 100, qPrintable(QString::number(speedPixels)));
    }

    // "Save chart as..." draws the last minute or the whole session, in the screen's colours
    // or dark on white, by its two submenus; the window is as it was after.
    void pictureChoices_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("print");
        QTest::newRow("last minute, screen") << false << false;
        QTest::newRow("last minute, print") << false << true;
        QTest::newRow("whole session, screen") << true << false;
        QTest::newRow("whole session, print") << true << true;
    }
    void pictureChoices()
    {
        QFETCH(bool, whole);
        QFETCH(bool, print);
        Session session;
        korvane::SpeedChart& chart = session.chart;
        QPalette dark = chart.palette();
        dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        chart.setPalette(dark);
        QVERIFY(session.run());
        const auto shown = chart.timeAxisRange();
        QVERIFY(shown.first > 25);
        // The menu's choices, as a user makes them.
        auto pick = [&](const char* menuName, const QString& entry) {
            auto* sub = chart.menu().findChild<QMenu*>(menuName);
            QVERIFY(sub);
            for (QAction* a : sub->actions())
                if (a->text() == entry)
                    a->trigger();
        };
        pick("PictureSpanMenu", whole ? "The whole session" : "The last minute");
        pick("PictureColoursMenu", print ? "Print colours (dark on white)" : "Screen colours");
        QCOMPARE(chart.pictureChoice().span == korvane::SpeedChart::PictureSpan::WholeSession, whole);
        QCOMPARE(chart.pictureChoice().colours == korvane::SpeedChart::PictureColours::Print, print);

        QTemporaryDir dir;
        QVERIFY(chart.savePicture(dir.filePath("chart.png")));
        QVERIFY(chart.savePicture(dir.filePath("chart.svg")));
        QCOMPARE(chart.timeAxisRange(), shown);  // the window is drawn as before
        const QColor ground = print ? Qt::white : QColor(0x20, 0x20, 0x20);
        const QColor ink = print ? QColor(0x10, 0x10, 0x10) : QColor(0xee, 0xee, 0xee);

        // The PNG: its edge and the middle of the plot in the ground's colour, whichever it is.
        QImage png(dir.filePath("chart.png"));
        QVERIFY(!png.isNull());
        QCOMPARE(png.pixelColor(1, 1), ground);
        QCOMPARE(png.pixelColor(png.width() - 2, png.height() - 2), ground);

        // The SVG: its whole box filled first (no transparent margin), its texts in the ink at
        // the size they have on screen, and the time axis's labels of the span chosen.
        QFile file(dir.filePath("chart.svg"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QStringList fills{QString()};
        QString firstFill;
        QRectF firstRect, box;
        QStringList labels;
        QSet<QString> textInks, textSizes;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == u"g")
                fills.removeLast();
            if (!xml.isStartElement())
                continue;
            const auto a = xml.attributes();
            if (xml.name() == u"svg") {
                const auto v = a.value("viewBox").toString().split(' ');
                box = QRectF(v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble());
            } else if (xml.name() == u"g") {
                fills << a.value("fill").toString();
            } else if (xml.name() == u"rect" && firstFill.isEmpty()) {
                firstFill = fills.last();
                firstRect = QRectF(a.value("x").toDouble(), a.value("y").toDouble(), a.value("width").toDouble(),
                                   a.value("height").toDouble());
            } else if (xml.name() == u"text") {
                textInks << a.value("fill").toString();
                textSizes << a.value("font-size").toString();
                labels << xml.readElementText().trimmed();
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(firstFill, ground.name());
        QVERIFY2(firstRect.contains(box), qPrintable(QString("%1 %2").arg(firstRect.width()).arg(box.width())));
        QCOMPARE(textInks, QSet<QString>{ink.name()});
        auto* view = chart.findChild<QChartView*>("ChartView");
        const QFont labelFont = view->chart()->axes(Qt::Horizontal).first()->labelsFont();
        QCOMPARE(textSizes, QSet<QString>{QString::number(QFontInfo(labelFont).pixelSize())});
        QVERIFY(labels.contains("Seconds since the chart opened"));
        const QStringList minuteOnly{"30", "50", "70"}, wholeOnly{"20"};
        for (const QString& label : minuteOnly)
            QCOMPARE(labels.contains(label), !whole);
        for (const QString& label : wholeOnly)
            QCOMPARE(labels.contains(label), whole);
    }

    void aLongRecordingIsShownWhole()
    {
        Panel p;
        QTemporaryDir dir;
        QByteArray csv = "time_s,speed_rpm,set_point_rpm,event\r\n";
        for (int s = 0; s <= 185; ++s)
            csv += QByteArray::number(s) + ".000," + QByteArray::number(s % 300) + ",,report\r\n";
        QVERIFY(readRecording(*p.chart, writeFile(dir, "long.csv", csv)));
        QCOMPARE(p.chart->timeAxisRange(), std::make_pair(0.0, 190.0));
        QCOMPARE(p.chart->history().speedLine().front().x(), 0.0);
    }

    void aBadRecordingSaysWhereAndShowsWhatCameBefore()
    {
        Panel p;
        QTemporaryDir dir;
        QString notOurs = writeFile(dir, "other.csv", "a,b\r\n1,2\r\n");
        QVERIFY(!readRecording(*p.chart, notOurs));
        QVERIFY(!p.chart->showingRecording());
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].over, QString("SpeedChart"));
        QCOMPARE(p.boxes.boxes()[0].text,
                 "Cannot show the recording \"" + notOurs +
                     "\": line 1: not a Korvane speed recording: the first line is \"a,b\" where "
                     "time_s,speed_rpm,set_point_rpm,event was expected.");

        QByteArray cut = twoStepRecording();
        cut.chop(3);  // the last row loses its line end
        QString truncated = writeFile(dir, "cut.csv", cut);
        QVERIFY(readRecording(*p.chart, truncated));
        QCOMPARE(p.boxes.boxes().size(), std::size_t(2));
        QVERIFY(p.boxes.boxes()[1].text.contains("the last row has no line end"));
        QCOMPARE(p.boxes.boxes()[1].over, QString("SpeedChart"));
        QCOMPARE(p.table().rowCount(), 2);
    }

    // A header alone, and what is no regular file: one box each, nothing shown, and the
    // FIFO refused before anything waits on it.
    void whatHoldsNoRecordingIsNamed()
    {
        Panel p;
        QTemporaryDir dir;
        const QString headerOnly = writeFile(dir, "empty.csv", "time_s,speed_rpm,set_point_rpm,event\r\n");
        const QString fifo = dir.filePath("pipe.csv");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const struct {
            QString path;
            bool refusedAtOnce;
            QString reason;
        } cases[] = {
            {headerOnly, false, "it holds no rows"},
            {fifo, true, "it is a FIFO, not a recording"},
            {dir.path(), true, "it is a directory, not a recording"},
            {"/dev/null", true, "it is a character device, not a recording"},
        };
        std::size_t boxes = 0;
        for (const auto& c : cases) {
            if (c.refusedAtOnce) {
                QVERIFY(!p.chart->openRecording(c.path));
                QVERIFY(!p.chart->readingRecording());
            } else {
                QVERIFY(!readRecording(*p.chart, c.path));
            }
            QVERIFY(!p.chart->showingRecording());
            QCOMPARE(p.boxes.boxes().size(), ++boxes);
            QCOMPARE(p.boxes.boxes().back().text, "Cannot show the recording \"" + c.path + "\": " + c.reason + ".");
        }
    }

    // Reading goes on beside the window, which stays live until it ends; Cancel ends it
    // with nothing shown and no box.
    void aLongReadCanBeCancelled()
    {
        Panel p;
        QTemporaryDir dir;
        const QString path = slowRecording(dir, 4'000'000);
        QVERIFY(!path.isEmpty());
        QVERIFY(p.chart->openRecording(path));
        QVERIFY(p.chart->readingRecording());
        auto* progress = p.chart->findChild<QProgressDialog*>("RecordingProgress");
        QVERIFY(progress);
        p.speeds({77});  // the window is not held up
        QTRY_COMPARE(p.chart->history().lastSpeed(), std::optional<int>(77));
        QVERIFY(p.chart->readingRecording());
        auto* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel);
        cancel->click();
        QVERIFY(!p.chart->readingRecording());
        QVERIFY(!p.chart->showingRecording());
        QVERIFY(p.boxes.boxes().empty());
        QTRY_VERIFY(!p.chart->findChild<QProgressDialog*>("RecordingProgress"));
        p.speeds({78});
        QTRY_COMPARE(p.chart->history().lastSpeed(), std::optional<int>(78));
    }

    // A stop signal while a recording is read, its progress dialog up: the program ends as
    // Close does, the dialog answered and the reading given up.
    void aStopSignalEndsTheReadingAsCloseDoes()
    {
        Panel p;
        korvane::Panel* panel = p.panel.get();
        korvane::StopSignals stop([panel](int) { panel->end(); });
        QTemporaryDir dir;
        const QString path = slowRecording(dir, 4'000'000);
        QVERIFY(!path.isEmpty());
        QVERIFY(p.chart->openRecording(path));
        auto* progress = p.chart->findChild<QProgressDialog*>("RecordingProgress");
        QVERIFY(progress);
        progress->show();  // as it shows itself after half a second
        QTRY_COMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(progress));
        QVERIFY(p.chart->readingRecording());
        // As the entry runs it: the application's loop, which the signal ends.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        guard.start(60000);  // only keeps a broken test from hanging
        QTimer::singleShot(0, [] { std::raise(SIGTERM); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!p.form->isVisible());
        QVERIFY(!p.chart->readingRecording());
        QVERIFY(!p.chart->showingRecording());
        QVERIFY(!p.form->ComPort1->Connected());
        QVERIFY(p.boxes.boxes().empty());
    }

    // More steps than the table keeps: it holds the first of them and says how many there are.
    void aRecordingOfManyStepsKeepsTheFirst()
    {
        Panel p;
        QTemporaryDir dir;
        QByteArray csv = "time_s,speed_rpm,set_point_rpm,event\r\n";
        const int steps = static_cast<int>(korvane::RecordingLoad::mostSteps) + 200;
        for (int k = 0; k < steps; ++k) {
            const int to = k % 2 ? 100 : 300;
            csv += QByteArray::number(k, 'f', 3) + "," + QByteArray::number(k % 2 ? 300 : 100) + ",,report\r\n";
            csv += QByteArray::number(k + 0.001, 'f', 3) + ",," + QByteArray::number(to) + ",set\r\n";
            csv += QByteArray::number(k + 0.5, 'f', 3) + "," + QByteArray::number(to) + "," + QByteArray::number(to) +
                   ",report\r\n";
        }
        QVERIFY(readRecording(*p.chart, writeFile(dir, "many.csv", csv)));
        QCOMPARE(p.table().rowCount(), static_cast<int>(korvane::RecordingLoad::mostSteps));
        QVERIFY2(p.chart->readout().endsWith(QString(", %1 steps (the table holds the first %2)")
                                                 .arg(steps)
                                                 .arg(korvane::RecordingLoad::mostSteps)),
                 qPrintable(p.chart->readout()));
    }

    // The figures and their reasons read the same in any locale: with a decimal point, as
    // --analyse writes them. Run once more under de_DE.UTF-8, where the C library's own
    // formatting would write a comma.
    void stepFiguresReadTheSameInAnyLocale()
    {
        const QByteArray asked = qgetenv("KORVANE_TEST_LOCALE");
        if (!asked.isEmpty())  // the locale must have been made and taken, or this shows nothing
            QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
        Panel p;
        QTemporaryDir dir;
        QVERIFY(readRecording(*p.chart, writeFile(dir, "unsettled.csv", unsettledStep())));
        QCOMPARE(p.table().rowCount(), 1);
        QCOMPARE(p.tip(0, Settling), QString("the speed was not within \u00b16.88 RPM of the set point at the end of the window"));
        QCOMPARE(p.cell(0, Error), QString("-44.00"));
        QVERIFY(p.chart->readout().startsWith("Recording unsettled.csv: 12.1 s, "));
        const QString copied = p.chart->stepFiguresText();
        QVERIFY2(copied.contains("\u00b16.88 RPM") && copied.contains("\t-44.00\t") && !copied.contains("6,88"),
                 qPrintable(copied));
    }

    void openRecordingFromTheMenuAsksForAFile()
    {
        Panel p;
        QTemporaryDir dir;
        QString path = writeFile(dir, "asked.csv", twoStepRecording());
        QVERIFY(chooseFromTheMenu(p, "Open recording...", [&](QFileDialog& dialog) { dialog.selectFile(path); }));
        QTRY_VERIFY(p.chart->showingRecording());
        QCOMPARE(p.table().rowCount(), 2);
    }

    // The name typed decides the kind where it has an extension; the kind chosen in the
    // dialog, where it has none.
    void saveChartFromTheMenuAsksForAFile_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension, PNG chosen") << "lab" << "PNG picture (*.png)" << "lab.png";
        QTest::newRow("no extension, SVG chosen") << "lab" << "SVG drawing (*.svg)" << "lab.svg";
        QTest::newRow("typed .png, SVG chosen") << "lab.png" << "SVG drawing (*.svg)" << "lab.png";
    }

    void saveChartFromTheMenuAsksForAFile()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kind);
        QFETCH(QString, written);
        Panel p;
        stepAndNext(p);
        QTemporaryDir dir;
        QVERIFY(chooseFromTheMenu(p, "Save chart as...", [&](QFileDialog& dialog) {
            dialog.selectNameFilter(kind);
            dialog.selectFile(dir.filePath(typed));
        }));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
        QFile file(dir.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray start = file.read(64);
        if (written.endsWith(".png"))
            QVERIFY2(start.startsWith("\x89PNG"), start.constData());
        else
            QVERIFY2(start.contains("<?xml"), start.constData());
        QVERIFY(p.boxes.boxes().empty());
    }

private:
    // Triggers the chart's menu entry `entry` and answers the file dialog it opens with
    // `answer`, then accepts it.
    static bool chooseFromTheMenu(Panel& p, const QString& entry, const std::function<void(QFileDialog&)>& answer)
    {
        bool answered = false;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            answer(*dialog);
            answered = true;
            static_cast<QDialog*>(dialog)->accept();
        });
        const auto actions = p.chart->menu().actions();
        auto found = std::find_if(actions.begin(), actions.end(), [&](QAction* a) { return a->text() == entry; });
        if (found == actions.end())
            return false;
        (*found)->trigger();
        return answered;
    }
};

QTEST_MAIN(TestStepChart)
#include "test_step_chart.moc"
