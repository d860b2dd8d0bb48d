// The speed chart and the CSV recording beside the window, on the fake device, offscreen:
// what the monitoring thread hands them, how they open, what they cost while closed,
// the file they write and how a failing disk ends it.

#include <QAccessible>
#include <QAction>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineSeries>
#include <QLegend>
#include <QValueAxis>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "Contrast.h"
#include "CsvRecorder.h"
#include "FakeDevice.h"
#include "FakePanel.h"
#include "Entry.h"
#include "Form1.h"
#include "FormHarness.h"
#include "Look.h"
#include "SpeedChart.h"
#include "SpeedHistory.h"
#include "SpeedTrace.h"
#include "SpeedWatch.h"

using korvane::FakeDevice;
using korvane::FakeOp;
using korvane::TraceEvent;
using korvane::TracePoint;

using Panel = korvane::FakePanel;
using korvane::readLines;
using korvane::reports;

namespace {

// A recording's file that stalls its writer: a pipe that nobody reads until drain(), so
// that a flood must overflow the recording's queue.
class StalledFile {
public:
    explicit StalledFile(const QString& path) : path_(path)
    {
        if (::mkfifo(path.toLocal8Bit().constData(), 0600) == 0)
            reader_ = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~StalledFile()
    {
        if (drainer_.joinable())
            drainer_.join();
        if (reader_ >= 0)
            ::close(reader_);
    }
    bool ready() const { return reader_ >= 0; }
    const QString& path() const { return path_; }
    // Reads everything from now on, until the writer closes its end.
    void drain()
    {
        drainer_ = std::thread([this] {
            ::fcntl(reader_, F_SETFL, 0);
            char chunk[65536];
            for (ssize_t n; (n = ::read(reader_, chunk, sizeof chunk)) != 0;) {
                if (n > 0)
                    text_.append(chunk, static_cast<std::size_t>(n));
                else if (errno != EINTR)
                    break;
            }
        });
    }
    // The rows written, once the recording has stopped.
    QStringList rows()
    {
        drainer_.join();
        return QString::fromStdString(text_).split("\r\n", Qt::SkipEmptyParts);
    }

private:
    QString path_;
    int reader_ = -1;
    std::thread drainer_;
    std::string text_;
};

// Feeds `fed` reports at once, the last one 509.
void flood(Panel& p, int fed)
{
    std::vector<int> speeds;
    for (int i = 0; i < fed; ++i)
        speeds.push_back(i % 400);
    speeds.back() = 509;
    p.fake->feed(reports(speeds));
    p.waitForShown(509);
}

}  // namespace

class TestChart : public QObject {
    Q_OBJECT

private slots:
    void traceKeepsEveryReportInOrderAndStaysBounded()
    {
        Panel p;
        std::vector<TracePoint> taken;
        int arrivals = 0;
        p.trace().startChart([&] {
            ++arrivals;
            p.trace().takeChartPoints([&](const TracePoint& point) { taken.push_back(point); });
        });
        std::vector<int> speeds;
        for (int i = 0; i < 6000; ++i)
            speeds.push_back((i * 7) % 512);
        speeds.push_back(511);
        p.fake->feed(reports(speeds));
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), speeds.size(), 10000);
        for (std::size_t i = 0; i < speeds.size(); ++i) {
            QCOMPARE(int(taken[i].value), speeds[i]);
            QCOMPARE(taken[i].event, TraceEvent::Report);
            if (i > 0)
                QVERIFY(taken[i].atNs >= taken[i - 1].atNs);
        }
        QVERIFY(arrivals < static_cast<int>(speeds.size()));  // woken per batch, not per report
        QCOMPARE(p.trace().chartDropped(), std::uint64_t(0));

        // Nobody takes: the queue fills to its capacity and counts the rest, oldest kept.
        const std::size_t capacity = korvane::SpeedTrace::chartCapacity;
        p.trace().startChart([] {});
        std::vector<int> flood;
        for (std::size_t i = 0; i < 3 * capacity; ++i)
            flood.push_back(static_cast<int>(i % 500));
        flood.push_back(503);
        p.fake->feed(reports(flood));
        p.waitForShown(503);
        QCOMPARE(p.trace().chartDropped(), std::uint64_t(flood.size() - capacity));
        std::vector<int> kept;
        p.trace().takeChartPoints([&](const TracePoint& point) { kept.push_back(point.value); });
        QCOMPARE(kept, std::vector<int>(flood.begin(), flood.begin() + static_cast<long>(capacity)));
        p.trace().stopChart();
    }

    void setPointsAndResetsJoinTheTrace()
    {
        Panel p;
        std::vector<TracePoint> taken;
        p.trace().startChart([&] { p.trace().takeChartPoints([&](const TracePoint& t) { taken.push_back(t); }); });
        p.setPoint("600");  // the board reads 88 with flag 1: 344
        p.fake->feed(reports({17}));
        p.waitForShown(17);
        p.form->BitBtn1->click();
        QTRY_COMPARE(taken.size(), std::size_t(3));
        QCOMPARE(taken[0].event, TraceEvent::Set);
        QCOMPARE(int(taken[0].value), 344);
        QCOMPARE(taken[1].event, TraceEvent::Report);
        QCOMPARE(taken[2].event, TraceEvent::Reset);
        QCOMPARE(p.trace().setPoint(), std::optional<int>(344));
        p.trace().stopChart();

        // A message cut short by a refused byte is not taken as sent.
        p.fake->fail(FakeOp::Transmit, EIO, 1, 3);
        p.setPoint("100");
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.trace().setPoint(), std::optional<int>(344));
    }

    // Whatever gives the board its reset pulse marks it once in the trace, for the chart and
    // the recording; what gives none, our own boxes and dialogs closing among them, marks none.
    void everyPulseGivenMarksOneReset_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("pulses");
        QTest::newRow("Reset") << "reset" << 1;
        QTest::newRow("the window active again") << "activation" << 1;
        QTest::newRow("Reset, DTR refused") << "refused reset" << 0;
        QTest::newRow("our error box closing") << "error box" << 0;
        QTest::newRow("our file dialog closing") << "file dialog" << 0;
    }
    void everyPulseGivenMarksOneReset()
    {
        QFETCH(QString, cause);
        QFETCH(int, pulses);
        Panel p;
        std::vector<TracePoint> taken;
        p.trace().startChart([&] { p.trace().takeChartPoints([&](const TracePoint& t) { taken.push_back(t); }); });
        p.fake->clearCalls();
        // A desktop gives the window its activation back once our own box or dialog has
        // gone; the offscreen platform does not, so the test does.
        auto activationComesBack = [&] {
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QEvent activate(QEvent::WindowActivate);
            QApplication::sendEvent(p.form, &activate);
        };
        if (cause == "reset") {
            p.form->BitBtn1->click();
        } else if (cause == "activation") {
            QWidget other;
            other.show();
            other.activateWindow();
            QTRY_VERIFY(other.isActiveWindow());
            p.form->activateWindow();
            QTRY_VERIFY(p.form->isActiveWindow());
        } else if (cause == "refused reset") {
            p.fake->fail(FakeOp::Dtr, ENOTTY, 1);
            p.form->BitBtn1->click();
            QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
            activationComesBack();
        } else if (cause == "error box") {
            p.fake->fail(FakeOp::Transmit, EIO, 1);
            p.form->BitBtn4->click();
            QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
            activationComesBack();
        } else if (cause == "file dialog") {
            QTimer::singleShot(0, [&] {
                QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
                QApplication::activeModalWidget()->close();
            });
            p.watch().recordAction().trigger();
            QVERIFY(!p.watch().recording());
            activationComesBack();
        }
        // A report after it all: once the trace has handed it over, it has handed everything.
        p.fake->feed(reports({77}));
        QTRY_VERIFY(!taken.empty() && taken.back().event == TraceEvent::Report && taken.back().value == 77);
        int given = 0;
        auto dtr = p.fake->calls(FakeOp::Dtr);
        for (std::size_t i = 0; i + 1 < dtr.size(); ++i)
            given += dtr[i].arg == 0 && dtr[i + 1].arg == 1;
        QCOMPARE(given, pulses);
        auto resets = std::count_if(taken.begin(), taken.end(), [](const TracePoint& t) { return t.event == TraceEvent::Reset; });
        QCOMPARE(int(resets), pulses);
        p.trace().stopChart();
    }

    void closedChartCostsNothing()
    {
        Panel p;
        p.fake->feed(reports({1, 2, 3, 4, 300}));
        p.waitForShown(300);
        QCOMPARE(p.trace().chartDropped(), std::uint64_t(0));
        std::size_t queued = 0;
        p.trace().takeChartPoints([&](const TracePoint&) { ++queued; });
        QCOMPARE(queued, std::size_t(0));
        QVERIFY(!p.trace().recording());  // nothing queued for a recording either

        // Open, then closed again: no timer left, nothing taken any more.
        p.watch().openChart();
        auto* chart = p.watch().chart();
        QVERIFY(chart->isVisible());
        p.fake->feed(reports({5, 301}));
        p.waitForShown(301);
        QTRY_COMPARE(chart->history().lastSpeed(), std::optional<int>(301));
        p.watch().closeChart();
        QVERIFY(!chart->isVisible());
        const int takes = chart->takes();
        p.fake->feed(reports({6, 302}));
        p.waitForShown(302);
        QTest::qWait(100);
        QCOMPARE(chart->takes(), takes);
        QCOMPARE(chart->history().lastSpeed(), std::optional<int>(301));
        for (QTimer* timer : chart->findChildren<QTimer*>())
            QVERIFY(!timer->isActive());
        p.trace().takeChartPoints([&](const TracePoint&) { ++queued; });
        QCOMPARE(queued, std::size_t(0));
    }

    void openChartWithoutReportsTakesNothing()
    {
        Panel p;
        p.watch().openChart();
        auto* chart = p.watch().chart();
        QTest::qWait(300);
        QCOMPARE(chart->takes(), 0);
        for (QTimer* timer : chart->findChildren<QTimer*>())
            QVERIFY(!timer->isActive());
        p.fake->feed(reports({42}));
        QTRY_COMPARE(chart->takes(), 1);  // an isolated report is drawn at once
    }

    void chartShowsSpeedSetPointAndResets()
    {
        Panel p;
        p.watch().openChart();
        auto* chart = p.watch().chart();
        QCOMPARE(chart->windowTitle(), QString("Korvane speed chart"));
        QCOMPARE(chart->readout(), QString("Speed -    Set point none sent"));
        p.setPoint("600");
        p.fake->feed(reports({120, 130, 287}));
        p.waitForShown(287);
        QTRY_COMPARE(chart->readout(), QString("Speed 287 RPM    Set point 344 RPM"));
        QCOMPARE(chart->timeAxisRange(), std::make_pair(0.0, 60.0));  // the first minute fills from the left
        p.form->BitBtn1->click();
        QTRY_COMPARE(chart->history().marks(korvane::Mark::Reset).size(), 3);
        QCOMPARE(chart->history().setPointLine().back().y(), 344.0);
        QCOMPARE(chart->status(), QString("Not recording."));
    }

    // The chart in the desktop's palette, light or dark, also when it changes while the
    // chart is open: no text or line lost against the plot.
    void chartReadsInEitherPalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("whileOpen");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("dark, set while the chart is open") << true << true;
    }
    void chartReadsInEitherPalette()
    {
        QFETCH(bool, dark);
        QFETCH(bool, whileOpen);
        const QPalette original = QApplication::palette();
        const QString originalStyle = QApplication::style()->name();
        QApplication::setStyle("Fusion");
        if (dark && !whileOpen)
            QApplication::setPalette(korvane::darkPalette());
        {
            Panel p;
            p.watch().openChart();
            auto* chart = p.watch().chart();
            QVERIFY(QTest::qWaitForWindowExposed(chart));
            p.setPoint("300");
            p.fake->feed(reports({120, 250}));
            QTRY_COMPARE(chart->readout(), QString("Speed 250 RPM    Set point 300 RPM"));
            auto* view = chart->findChild<QChartView*>("ChartView");
            QVERIFY(view);
            QChart* plot = view->chart();
            if (whileOpen) {
                QApplication::setPalette(korvane::darkPalette());
                QTRY_VERIFY(korvane::luminance(plot->backgroundBrush().color().rgb()) < 0.2);
            }
            const QRgb background = plot->backgroundBrush().color().rgb();
            QImage shot = view->grab().toImage();
            QCOMPARE(korvane::mostCommon(shot, shot.rect()), background);  // what is drawn is what is asked
            QCOMPARE(korvane::luminance(background) < 0.2, dark);
            for (QAbstractAxis* axis : plot->axes()) {
                QVERIFY(korvane::contrast(axis->labelsColor().rgb(), background) >= 4.5);
                QVERIFY(korvane::contrast(axis->titleBrush().color().rgb(), background) >= 4.5);
            }
            QVERIFY(korvane::contrast(plot->legend()->labelColor().rgb(), background) >= 4.5);
            for (QAbstractSeries* series : plot->series()) {
                if (series->type() != QAbstractSeries::SeriesTypeLine)
                    continue;  // the step windows' shading lies under the lines
                QColor line = static_cast<QLineSeries*>(series)->pen().color();
                QVERIFY2(korvane::contrast(line.rgb(), background) >= 3.0, qPrintable(series->name()));
            }
            // The RPM axis's figures are on the grab, readable: a strip left of the plot.
            QRect labels(0, 0, 60, shot.height());
            int readable = 0;
            for (int y = labels.top(); y <= labels.bottom(); ++y)
                for (int x = labels.left(); x <= labels.right(); ++x)
                    readable += korvane::contrast(shot.pixel(x, y), background) >= 4.5;
            QVERIFY2(readable > 50, qPrintable(QString("%1 readable pixels").arg(readable)));
            auto* readout = chart->findChild<QLabel*>("Readout");
            QImage text = readout->grab().toImage();
            QVERIFY(korvane::textContrast(text, text.rect()) >= 4.5);
        }
        QApplication::setPalette(original);
        QApplication::setStyle(originalStyle);
    }

    // A screen reader finds the plot named, and hears the newest speed and set point.
    void plotIsNamedAndDescribesTheNewestValues()
    {
        Panel p;
        p.watch().openChart();
        auto* chart = p.watch().chart();
        auto* view = chart->findChild<QChartView*>("ChartView");
        for (QWidget* plot : {static_cast<QWidget*>(view), view->viewport()}) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(plot);
            QVERIFY(face);
            QCOMPARE(face->text(QAccessible::Name), QString("Speed chart"));
            QVERIFY2(face->text(QAccessible::Description).contains("none sent"),
                     qPrintable(face->text(QAccessible::Description)));
        }
        p.setPoint("600");
        p.fake->feed(reports({120, 287}));
        QTRY_COMPARE(chart->readout(), QString("Speed 287 RPM    Set point 344 RPM"));
        for (QWidget* plot : {static_cast<QWidget*>(view), view->viewport()}) {
            QString description = QAccessible::queryAccessibleInterface(plot)->text(QAccessible::Description);
            QVERIFY2(description.contains("Newest speed: 287 RPM") && description.contains("Set point: 344 RPM"),
                     qPrintable(description));
        }
    }

    // To the desktop and to a screen reader the chart is a window of the application's
    // own: its icon, a frame named by its title with the plot inside.
    void chartWindowIsAFrameWithTheApplicationsIcon()
    {
        Panel p;
        p.watch().openChart();
        auto* chart = p.watch().chart();
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(chart);
        QVERIFY(face && face->isValid());
        QCOMPARE(int(face->role()), int(QAccessible::Window));
        QCOMPARE(face->text(QAccessible::Name), QString("Korvane speed chart"));
        QVERIFY(face->indexOfChild(QAccessible::queryAccessibleInterface(&chart->plot())) >= 0);
        QVERIFY(!chart->windowIcon().isNull());
        QCOMPARE(chart->windowIcon().pixmap(32).toImage(), korvane::applicationIcon().pixmap(32).toImage());
    }

    // "Record to CSV..." is in the chart's menu too; its file dialog, and the box that
    // refuses the file, stand over the window it was chosen in.
    void recordingBoxesStandOverTheWindowItWasAskedIn_data()
    {
        QTest::addColumn<bool>("fromChart");
        QTest::newRow("from the panel's menu") << false;
        QTest::newRow("from the chart's menu") << true;
    }
    void recordingBoxesStandOverTheWindowItWasAskedIn()
    {
        QFETCH(bool, fromChart);
        Panel p;
        p.watch().openChart();
        QVERIFY(p.watch().chart()->menu().actions().contains(&p.watch().chartRecordAction()));
        QTemporaryDir dir;
        // A name the dialog takes (nothing is there yet) and that the recorder cannot open.
        const QString path = dir.filePath("run.csv");
        QVERIFY(QFile::link(dir.filePath("missing/run.csv"), path));
        const QString window = fromChart ? "SpeedChart" : "Form1";
        QString dialogOver;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            dialogOver = dialog->parentWidget() ? dialog->parentWidget()->window()->objectName() : QString();
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        });
        (fromChart ? p.watch().chartRecordAction() : p.watch().recordAction()).trigger();
        QCOMPARE(dialogOver, window);
        QTRY_COMPARE(p.boxes.boxes().size(), std::size_t(1));  // the file opens on the recorder's thread
        QCOMPARE(p.boxes.boxes()[0].text,
                 QString("Cannot record to \"%1\": No such file or directory (error 2).").arg(path));
        QCOMPARE(p.boxes.boxes()[0].over, window);
        QCOMPARE(p.watch().chartRecordAction().text(), QString("Record to CSV..."));
    }

    void contextMenuOpensFromEverythingButTheSetPointField_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("ours");
        QTest::newRow("the window itself") << "Form1" << true;
        QTest::newRow("a label") << "Label1" << true;
        QTest::newRow("the speed field, disabled") << "Edit1" << true;
        QTest::newRow("a button") << "BitBtn3" << true;
        QTest::newRow("the set-point field has its own") << "Edit2" << false;
    }
    void contextMenuOpensFromEverythingButTheSetPointField()
    {
        QFETCH(QString, target);
        QFETCH(bool, ours);
        Panel p;
        QWidget* widget = target == "Form1" ? p.form : p.form->findChild<QWidget*>(target);
        QVERIFY(widget);
        // A right click through the platform's window, as a desktop delivers it, so that Qt
        // makes the context menu event itself: in a corner that no control covers, or in the
        // control's middle.
        QPoint at = widget == p.form ? QPoint(345, 3) : widget->mapTo(p.form, widget->rect().center());
        QTest::mouseClick(p.form->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
        QMenu& menu = p.watch().menu();
        if (!ours) {
            QTRY_VERIFY(QApplication::activePopupWidget());  // the field's own editing menu
            QVERIFY(!menu.isVisible());
            QApplication::activePopupWidget()->close();
            return;
        }
        QTRY_VERIFY(menu.isVisible());
        QStringList texts;
        for (QAction* action : menu.actions())
            texts << action->text();
        QCOMPARE(texts, QStringList({"Speed chart", "Record to CSV...", "", "Run programme...", "Stop programme"}));
        QCOMPARE(menu.actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
        menu.actions()[0]->trigger();
        menu.close();
        QVERIFY(p.watch().chart() && p.watch().chart()->isVisible());
        QVERIFY(p.watch().chartAction().isChecked());
        QVERIFY(p.fake->calls(FakeOp::Transmit).empty());
    }

    void chartKeyTogglesTheChartAndPressesNoButton_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("from the set-point field") << "Edit2";
        QTest::newRow("from Reset") << "BitBtn1";
        QTest::newRow("from Stop") << "BitBtn3";
        QTest::newRow("from Set") << "BitBtn4";
    }
    void chartKeyTogglesTheChartAndPressesNoButton()
    {
        QFETCH(QString, focus);
        Panel p;
        p.form->findChild<QWidget*>(focus)->setFocus();
        p.fake->clearCalls();
        p.form->setWindowTitle("before");
        const QKeySequence key = korvane::SpeedWatch::chartKey;
        QCOMPARE(key, QKeySequence(Qt::CTRL | Qt::Key_G));
        QTest::keySequence(QApplication::focusWidget(), key);
        QTRY_VERIFY(p.watch().chart() && p.watch().chart()->isVisible());
        QTest::keySequence(QApplication::focusWidget(), key);
        QTRY_VERIFY(!p.watch().chart()->isVisible());
        QTest::qWait(150);  // time for any button the key might have pressed
        QCOMPARE(p.form->windowTitle(), QString("before"));
        QVERIFY(p.fake->calls(FakeOp::Dtr).empty());
        QVERIFY(p.fake->transmitted().empty());
        QVERIFY(p.form->ComPort1->Connected());
        QCOMPARE(p.form->Edit2->text(), QString("0"));
    }

    void commandsWorkAsBeforeWithTheChartOpen()
    {
        Panel p;
        p.watch().openChart();
        p.fake->clearCalls();
        p.form->BitBtn1->click();  // Reset
        QCOMPARE(p.fake->calls(FakeOp::Dtr).size(), std::size_t(2));
        QCOMPARE(p.form->windowTitle(), QString(korvane::resetTitle));
        QCOMPARE(p.form->Edit1->text(), QString("0"));
        p.form->BitBtn3->click();  // Stop
        QVERIFY(!p.form->ComPort1->Connected());
        QCOMPARE(p.form->windowTitle(), QString(korvane::stopTitle));
        p.form->BitBtn1->click();  // Reset after Stop
        QVERIFY(p.form->ComPort1->Connected());

        QTemporaryDir dir;
        QString path = dir.filePath("closing.csv");
        QVERIFY(p.watch().startRecording(korvane::bytesOf(path)));
        p.fake->feed(reports({250}));
        p.waitForShown(250);
        p.form->BitBtn2->click();  // Close: the link, the chart and the file all close
        QVERIFY(!p.form->isVisible());
        QVERIFY(!p.form->ComPort1->Connected());
        QVERIFY(!p.watch().chart()->isVisible());
        QVERIFY(!p.watch().recording());
        QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].endsWith(",250,,report"));
        QVERIFY(lines[2].endsWith(",,,stop"));
        QVERIFY(p.boxes.boxes().empty());
    }

    void recordingWritesEveryEventAsARow()
    {
        Panel p;
        p.setPoint("300");
        QTemporaryDir dir;
        QString path = dir.filePath("run.csv");
        QVERIFY(p.watch().startRecording(korvane::bytesOf(path)));
        QCOMPARE(p.watch().recordAction().text(), QString("Stop recording"));
        p.fake->feed(reports({10, 20}));
        p.waitForShown(20);
        p.setPoint("600");
        p.fake->feed(reports({30}));
        p.waitForShown(30);
        p.form->BitBtn1->click();
        p.fake->feed(reports({0, 5}));
        p.waitForShown(5);
        p.watch().recordAction().trigger();  // Stop recording
        QVERIFY(!p.watch().recording());
        QCOMPARE(p.watch().recordAction().text(), QString("Record to CSV..."));

        QStringList lines = readLines(path);
        QStringList expected = {"10,300,report", "20,300,report", ",344,set", "30,344,report", ",344,reset",
                                "0,344,report", "5,344,report"};
        QCOMPARE(lines.size(), expected.size() + 1);
        QCOMPARE(lines[0], QString("time_s,speed_rpm,set_point_rpm,event"));
        QRegularExpression time("^(0|[1-9][0-9]*)\\.[0-9]{3}$");
        double previous = 0;
        for (int i = 0; i < expected.size(); ++i) {
            const QString& line = lines[i + 1];
            int comma = line.indexOf(',');
            QString seconds = line.left(comma);
            QVERIFY2(time.match(seconds).hasMatch(), qPrintable(line));
            QVERIFY(seconds.toDouble() >= previous);
            previous = seconds.toDouble();
            QCOMPARE(line.mid(comma + 1), expected[i]);
        }
        QVERIFY(previous < 30);
        QVERIFY(p.boxes.boxes().empty());
    }

    void opensStopsAndLossesAreMarkedAndRecorded()
    {
        Panel p;  // open and reset already: before the chart and the recording
        p.watch().openChart();
        auto* chart = p.watch().chart();
        QTemporaryDir dir;
        QString path = dir.filePath("link.csv");
        QVERIFY(p.watch().startRecording(korvane::bytesOf(path)));
        p.fake->feed(reports({11}));
        p.waitForShown(11);
        p.form->BitBtn3->click();  // Stop
        p.form->BitBtn3->click();  // Stop again: nothing changes, nothing to tell
        p.form->BitBtn1->click();  // Reset opens anew
        p.fake->feed(reports({12}));
        p.waitForShown(12);
        p.fake->hangUp(EIO);  // the cable is pulled
        QTRY_COMPARE(p.form->windowTitle(), QString(korvane::stopTitle));
        QRegularExpression lostLine("^Link lost at ([0-9]+\\.[0-9]) s: Input/output error$");
        QTRY_VERIFY2(lostLine.match(chart->status().split('\n').front()).hasMatch(), qPrintable(chart->status()));
        QCOMPARE(chart->history().marks(korvane::Mark::Stop).size(), 3);
        QCOMPARE(chart->history().marks(korvane::Mark::Open).size(), 3);
        QCOMPARE(chart->history().marks(korvane::Mark::Lost).size(), 3);
        QCOMPARE(chart->history().marks(korvane::Mark::Reset).size(), 3);
        // The status line tells the time the mark stands at.
        QCOMPARE(lostLine.match(chart->status().split('\n').front()).captured(1),
                 QString::number(chart->history().marks(korvane::Mark::Lost)[0].x(), 'f', 1));
        // The loss stays on the status line until the link opens again.
        p.form->BitBtn3->click();
        QVERIFY(chart->status().startsWith("Link lost at "));
        p.form->BitBtn1->click();
        QTRY_VERIFY(!chart->status().contains("Link lost"));
        p.watch().stopRecording();

        QStringList events;
        for (const QString& line : readLines(path).mid(1)) {
            QStringList f = line.split(',');
            QCOMPARE(f.size(), 4);  // the columns stay as they were
            events << (f[3] == "report" ? f[1] : f[3]);
        }
        QCOMPARE(events, QStringList({"11", "stop", "open", "reset", "12", "lost: Input/output error", "open", "reset"}));
        QVERIFY(p.boxes.boxes().empty());
    }

    void recordingThroughTheMenuAsksForAFile()
    {
        Panel p;
        QTemporaryDir dir;
        QString path = dir.filePath("asked.csv");
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();  // the dialog's own check of the name runs
        });
        p.watch().recordAction().trigger();
        QVERIFY(p.watch().recording());
        p.watch().stopRecording();
        QCOMPARE(readLines(path), QStringList({"time_s,speed_rpm,set_point_rpm,event"}));
    }

    void overflowIsCountedInTheChartAndTheLastRow()
    {
        Panel p;
        QTemporaryDir dir;
        StalledFile file(dir.filePath("stalled.csv"));
        QVERIFY(file.ready());
        QVERIFY(p.watch().startRecording(korvane::bytesOf(file.path())));
        p.watch().openChart();
        const int fed = 60000;
        flood(p, fed);
        QTRY_VERIFY(p.watch().chart()->status().contains("rows dropped"));

        file.drain();
        p.watch().stopRecording();
        QStringList lines = file.rows();
        QRegularExpression last("^[0-9]+\\.[0-9]{3},,,dropped ([0-9]+) rows$");
        auto match = last.match(lines.back());
        QVERIFY2(match.hasMatch(), qPrintable(lines.back()));
        int reportRows = static_cast<int>(lines.filter(",report").size());
        QVERIFY(match.captured(1).toInt() > 0);
        QCOMPARE(reportRows + match.captured(1).toInt(), fed);  // every report written or counted
        QVERIFY(p.boxes.boxes().empty());
    }

    void aRecordingCountsOnlyItsOwnLosses()
    {
        Panel p;
        QTemporaryDir dir;
        StalledFile first(dir.filePath("overloaded.csv"));
        QVERIFY(first.ready());
        QVERIFY(p.watch().startRecording(korvane::bytesOf(first.path())));
        flood(p, 60000);
        first.drain();
        p.watch().stopRecording();
        QVERIFY(first.rows().back().contains(",,,dropped "));

        // The next one keeps up: no loss of its own, in the chart or in its file. The
        // chart opens only now, so that no flood left in its own queue holds up what follows.
        p.watch().openChart();
        QString path = dir.filePath("calm.csv");
        QVERIFY(p.watch().startRecording(korvane::bytesOf(path)));
        p.fake->feed(reports({10, 20}));
        p.waitForShown(20);
        QTRY_COMPARE(p.watch().chart()->history().lastSpeed(), std::optional<int>(20));  // drawn, status too
        QVERIFY(p.watch().chart()->status().contains("Recording to"));
        const QString status = p.watch().chart()->status();
        QVERIFY2(!status.contains("dropped"), qPrintable(QString(status).replace('\n', " | ")));
        p.watch().stopRecording();
        QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].endsWith(",10,,report"));
        QVERIFY(lines[2].endsWith(",20,,report"));
        QVERIFY(p.boxes.boxes().empty());
    }

    void fullDiskStopsTheRecordingAndThePanelGoesOn()
    {
        Panel p;
        p.watch().openChart();
        QVERIFY(p.watch().startRecording("/dev/full"));
        const QString expected =
            "Cannot write the recording \"/dev/full\": No space left on device (error 28). The recording has stopped.";
        QTRY_COMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text, expected);
        QCOMPARE(p.boxes.boxes()[0].title, QString("Korvane"));
        QCOMPARE(p.boxes.boxes()[0].icon, QMessageBox::Critical);
        QVERIFY(!p.watch().recording());
        QCOMPARE(p.watch().recordAction().text(), QString("Record to CSV..."));
        QTRY_COMPARE(p.watch().chart()->status(), expected);

        // The panel goes on: reports show and Set sends.
        p.fake->clearCalls();
        p.fake->feed(reports({77}));
        p.waitForShown(77);
        p.setPoint("5");
        QCOMPARE(p.fake->transmitted(), std::string("J\x05K\x00", 4));
        QVERIFY(p.fake->calls(FakeOp::Dtr).empty());
        QVERIFY(p.form->ComPort1->Connected());
    }

    void fileThatCannotBeOpenedSaysWhy()
    {
        Panel p;
        QTemporaryDir dir;
        QString path = dir.filePath("missing/run.csv");
        QVERIFY(p.watch().startRecording(korvane::bytesOf(path)));  // the file opens on the recorder's thread
        QTRY_COMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text,
                 QString("Cannot record to \"%1\": No such file or directory (error 2).").arg(path));
        QVERIFY(!p.watch().recording());
    }

    void rowsHaveThreeDecimalsAndADot_data()
    {
        QTest::addColumn<qlonglong>("ns");
        QTest::addColumn<int>("event");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("setPoint");  // -1: none sent yet
        QTest::addColumn<QString>("row");
        QTest::newRow("start") << 0LL << int(TraceEvent::Report) << 0 << -1 << "0.000,0,,report\r\n";
        QTest::newRow("rounds to the nearest ms") << 1'234'500'000LL << int(TraceEvent::Report) << 511 << 344
                                                  << "1.235,511,344,report\r\n";
        QTest::newRow("rounds up into the next second") << 999'999'999LL << int(TraceEvent::Report) << 7 << 0
                                                        << "1.000,7,0,report\r\n";
        QTest::newRow("set") << 61'000'400'000LL << int(TraceEvent::Set) << 344 << 344 << "61.000,,344,set\r\n";
        QTest::newRow("reset") << 5'000'000LL << int(TraceEvent::Reset) << 0 << 300 << "0.005,,300,reset\r\n";
        QTest::newRow("open") << 7'000'000LL << int(TraceEvent::Open) << 0 << -1 << "0.007,,,open\r\n";
        QTest::newRow("stop") << 8'000'000LL << int(TraceEvent::Stop) << 0 << 300 << "0.008,,300,stop\r\n";
        QTest::newRow("lost, with the system's words") << 12'345'000'000LL << int(TraceEvent::Lost) << EIO << 300
                                                       << "12.345,,300,lost: Input/output error\r\n";
        QTest::newRow("lost in the handler, no OS error")
            << 9'000'000LL << int(TraceEvent::Lost) << 0 << -1 << "0.009,,,lost: the received-characters handler failed\r\n";
    }
    void rowsHaveThreeDecimalsAndADot()
    {
        QFETCH(qlonglong, ns);
        QFETCH(int, event);
        QFETCH(int, value);
        QFETCH(int, setPoint);
        QFETCH(QString, row);
        const std::int64_t start = 5'000'000'000LL;
        TracePoint point{start + ns, static_cast<std::int16_t>(value), static_cast<TraceEvent>(event)};
        std::optional<int> applied;
        if (setPoint >= 0)
            applied = setPoint;
        QCOMPARE(QString::fromStdString(korvane::csvRow(point, start, applied)), row);
    }

    // Each slice keeps its lowest and its highest speed, each at its own value and in the
    // order they came, so that a one-report spike shows whichever way it points.
    void eachSliceDrawsItsLowAndHighInTheOrderTheyCame_data()
    {
        QTest::addColumn<QList<QPointF>>("reports");  // (seconds, speed)
        QTest::addColumn<QList<QPointF>>("line");
        QTest::newRow("a spike up") << QList<QPointF>{{0.010, 100}, {0.020, 511}, {0.030, 100}}
                                    << QList<QPointF>{{0.010, 100}, {0.020, 511}};
        QTest::newRow("a spike down") << QList<QPointF>{{0.010, 300}, {0.020, 2}, {0.030, 300}}
                                      << QList<QPointF>{{0.010, 300}, {0.020, 2}};
        QTest::newRow("the high first") << QList<QPointF>{{0.005, 400}, {0.045, 20}}
                                        << QList<QPointF>{{0.005, 400}, {0.045, 20}};
        QTest::newRow("one speed, one point") << QList<QPointF>{{0.010, 42}, {0.040, 42}}
                                              << QList<QPointF>{{0.010, 42}};
        QTest::newRow("two slices") << QList<QPointF>{{0.010, 100}, {0.020, 511}, {0.060, 300}, {0.070, 7}}
                                    << QList<QPointF>{{0.010, 100}, {0.020, 511}, {0.060, 300}, {0.070, 7}};
    }
    void eachSliceDrawsItsLowAndHighInTheOrderTheyCame()
    {
        QFETCH(QList<QPointF>, reports);
        QFETCH(QList<QPointF>, line);
        korvane::SpeedHistory history;
        for (const QPointF& r : reports)
            history.addSpeed(r.x(), static_cast<int>(r.y()));
        QCOMPARE(history.speedLine(), line);
    }

    // The chart hands the series the history's line as it stands, spike and order included.
    void chartDrawsTheHistorysLine()
    {
        Panel p;
        p.watch().openChart();
        auto* chart = p.watch().chart();
        p.fake->feed(reports({100, 511, 100, 250}));
        QTRY_COMPARE(chart->history().lastSpeed(), std::optional<int>(250));
        auto* view = chart->findChild<QChartView*>("ChartView");
        QVERIFY(view);
        QLineSeries* speed = nullptr;
        for (QAbstractSeries* series : view->chart()->series())
            if (series->name() == "Speed")
                speed = qobject_cast<QLineSeries*>(series);
        QVERIFY(speed);
        const QList<QPointF> drawn = speed->points();
        QCOMPARE(drawn, chart->history().speedLine());
        QVERIFY(std::any_of(drawn.begin(), drawn.end(), [](const QPointF& point) { return point.y() == 511; }));
    }

    // The chart's limit: a flood for a second is drawn about ten times, not per arrival.
    void aFloodIsDrawnAtMostTenTimesASecond()
    {
        Panel p;
        p.watch().openChart();
        auto* chart = p.watch().chart();
        const int before = chart->takes();
        std::atomic<bool> stop{false};
        std::thread board([&] {
            for (int i = 0; !stop; ++i) {
                p.fake->feed(reports({i % 500, (i + 250) % 500}));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        QElapsedTimer second;
        second.start();
        while (second.elapsed() < 1000)
            QTest::qWait(10);  // the UI thread runs on through the flood
        stop = true;
        board.join();
        const int drawn = chart->takes() - before;
        p.form->ComPort1->SetConnected(false);  // what is left of the flood goes with the link
        QVERIFY2(drawn <= 12, qPrintable(QString("%1 redraws in a second").arg(drawn)));
        QVERIFY2(drawn >= 2, qPrintable(QString("%1 redraws in a second").arg(drawn)));  // it draws while they stream
    }

    void historyKeepsOneMinuteAndBoundedPoints()
    {
        korvane::SpeedHistory history;
        // Two minutes at 20,000 reports a second, a sawtooth with one spike.
        for (int i = 0; i < 2'400'000; ++i) {
            double t = i / 20000.0;
            history.addSpeed(t, i == 2'300'000 ? 511 : i % 200);
        }
        QCOMPARE(history.windowStart(), history.latest() - 60.0);
        auto line = history.speedLine();
        QVERIFY(line.size() <= 2 * korvane::SpeedHistory::slices + 2);
        QVERIFY(line.front().x() >= history.windowStart() - history.sliceSeconds());
        double highest = 0;
        for (const QPointF& point : line)
            highest = std::max(highest, point.y());
        QCOMPARE(highest, 511.0);  // a single report still reaches the line
        for (qsizetype i = 1; i < line.size(); ++i)
            QVERIFY(line[i].x() >= line[i - 1].x());

        history.addSetPoint(130, 300);
        history.addMark(131, korvane::Mark::Reset);
        history.addMark(132, korvane::Mark::Lost);
        QCOMPARE(history.marks(korvane::Mark::Lost), QList<QPointF>({{132, 0}, {132, 511}, {132, 0}}));
        QVERIFY(history.marks(korvane::Mark::Stop).isEmpty());
        history.addSpeed(200, 1);  // the set point and the marks scroll out; the step stays drawn
        for (korvane::Mark kind : korvane::allMarks)
            QVERIFY(history.marks(kind).isEmpty());
        QCOMPARE(history.setPointLine(), QList<QPointF>({{140, 300}, {200, 300}}));
    }

    // A session's history keeps everything from 0 in the same bounded slices: an hour at
    // 2,000 reports a second, a spike in its first second, a set point and a mark early on.
    void sessionKeepsItsWholeLengthInBoundedSlices()
    {
        auto history = korvane::SpeedHistory::session();
        for (int i = 0; i < 7'200'000; ++i) {
            history.addSpeed(i / 2000.0, i == 1000 ? 511 : i % 200);
            if (i == 1000)
                history.addSetPoint(0.5, 300);
            if (i == 1400) {
                history.addMark(0.7, korvane::Mark::Reset);
                history.addMark(0.71, korvane::Mark::Reset);  // one slice: drawn as one
            }
            if (i == 4000)
                history.addMark(2, korvane::Mark::Lost);
        }
        history.addSetPoint(3599, 100);
        QCOMPARE(history.windowStart(), 0.0);
        QVERIFY(history.windowSeconds() >= history.latest());
        QVERIFY(history.windowSeconds() < 2 * history.latest());
        auto line = history.speedLine();
        QVERIFY2(line.size() <= 2 * korvane::SpeedHistory::slices + 2, qPrintable(QString::number(line.size())));
        QCOMPARE(line.front().x(), 0.0);
        QVERIFY(line.back().x() > history.latest() - 2 * history.sliceSeconds());
        double highest = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            highest = std::max(highest, line[i].y());
            if (i > 0)
                QVERIFY(line[i].x() >= line[i - 1].x());
        }
        QCOMPARE(highest, 511.0);
        QCOMPARE(history.marks(korvane::Mark::Reset), QList<QPointF>({{0.7, 0}, {0.7, 511}, {0.7, 0}}));
        QCOMPARE(history.marks(korvane::Mark::Lost), QList<QPointF>({{2, 0}, {2, 511}, {2, 0}}));
        QCOMPARE(history.setPointLine().front(), QPointF(0.5, 300));
        QCOMPARE(history.setPointLine().back().y(), 100.0);
    }

    // A day of nothing but sets and marks, as a file may hold: what is kept stays bounded by
    // the slices, and the line still ends on the last set point with the first of each slice.
    void setPointsAndMarksStayBoundedByTheSlices()
    {
        korvane::SpeedHistory history(86400);
        for (int i = 0; i < 2'000'000; ++i) {
            double t = i * 0.0432;  // a day
            history.addSetPoint(t, i % 512);
            history.addMark(t, korvane::allMarks[i % 4]);
        }
        const auto line = history.setPointLine();
        QVERIFY2(line.size() <= 4 * korvane::SpeedHistory::slices + 2, qPrintable(QString::number(line.size())));
        QCOMPARE(line.back().y(), double((2'000'000 - 1) % 512));
        QCOMPARE(line.front(), QPointF(0, 0));
        for (korvane::Mark kind : {korvane::allMarks[0], korvane::allMarks[1], korvane::allMarks[2], korvane::allMarks[3]}) {
            const auto marks = history.marks(kind);  // the four kinds fed above
            QVERIFY2(marks.size() <= 3 * (korvane::SpeedHistory::slices + 1), qPrintable(QString::number(marks.size())));
            QVERIFY(marks.size() >= 3 * korvane::SpeedHistory::slices);  // one in every slice
        }
    }
};

QTEST_MAIN(TestChart)
#include "test_chart.moc"
