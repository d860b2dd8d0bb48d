// The chart window beside the panel on a real X server under a window manager (openbox):
// the step table's reasons show while the panel keeps the activation, and the chart's
// boxes stand over the chart, whose window manager hands the activation back to it, so
// that coming back to the panel from there resets the board as coming back always does.

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QWindow>
#include <QtTest>

#include <memory>

#include "Entry.h"
#include "FakeDevice.h"
#include "Form1.h"
#include "SpeedChart.h"
#include "SpeedWatch.h"
#include "StepTable.h"

using korvane::FakeDevice;
using korvane::FakeOp;

namespace {

// What a program of the desktop says; empty when it could not run.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A click into a window as a user gives one: through the X server, with the pointer.
void click(QWidget& window, QPoint at)
{
    run("xdotool", {"mousemove", "--window", QString::number(window.winId()), QString::number(at.x()),
                    QString::number(at.y()), "click", "1"});
}

// The panel on the fake device, shown and active, and its chart beside it.
struct Desk {
    Desk()
    {
        auto device = std::make_unique<FakeDevice>();
        fake = device.get();
        panel = std::make_unique<korvane::Panel>(std::move(device), korvane::Com1Choice{});
        form = &panel->form();
        form->show();
        form->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(form->isActiveWindow(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(pulses(), 1, 10000);
        panel->watch().openChart();
        chart = panel->watch().chart();
        QVERIFY(QTest::qWaitForWindowExposed(chart));
    }
    ~Desk() { form->ComPort1->OnRxChar = nullptr; }
    int pulses() const
    {
        int off = 0;
        for (const auto& call : fake->calls(FakeOp::Dtr))
            off += call.arg == 0;
        return off;
    }
    void speed(int rpm)
    {
        fake->feed(std::string{static_cast<char>(rpm & 0xFF), static_cast<char>(rpm >= 256 ? 1 : 0)});
        QTRY_COMPARE_WITH_TIMEOUT(form->Edit1->text(), QString::number(rpm), 10000);
    }

    FakeDevice* fake = nullptr;
    std::unique_ptr<korvane::Panel> panel;
    TForm1* form = nullptr;
    korvane::SpeedChart* chart = nullptr;
};

}  // namespace

class TestChartDesktop : public QObject {
    Q_OBJECT

private slots:
    void chartOpensBesideThePanelWithTheApplicationsIcon()
    {
        Desk d;
        QTest::qWait(300);  // what the window manager does with a new window has had its time
        QVERIFY(d.form->isActiveWindow());
        QCOMPARE(d.pulses(), 1);
        // The icon as the desktop reads it from the window: the panel's own, not Qt's.
        auto icon = [](QWidget& window) {
            return run("xprop", {"-id", QString::number(window.winId()), "-notype", "_NET_WM_ICON"});
        };
        const QString panelIcon = icon(*d.form);
        QVERIFY2(panelIcon.contains("Icon (128 x 128)"), qPrintable(panelIcon.left(200)));
        QVERIFY(icon(*d.chart) == panelIcon);
    }

    // A figure's reason, in its tooltip, shows with the pointer over it while the panel
    // stays the active window; the board is not reset by reading it.
    void stepReasonsShowWhileThePanelIsActive()
    {
        Desk d;
        d.speed(100);
        d.form->Edit2->setText("400");
        d.form->BitBtn4->click();
        d.speed(150);
        const auto& table = d.chart->stepTable();
        QTRY_VERIFY_WITH_TIMEOUT(table.item(0, 1) && !table.item(0, 1)->toolTip().isEmpty(), 10000);
        const QTableWidgetItem* rise = table.item(0, 1);
        QCOMPARE(rise->text(), QString::fromUtf8("\u2014"));
        const QString reason = rise->toolTip();
        QVERIFY(d.form->isActiveWindow());
        const QPoint over = table.viewport()->mapToGlobal(table.visualItemRect(rise).center());
        QCursor::setPos(over - QPoint(0, 3));
        QCursor::setPos(over);  // a move within the cell, as a hand makes
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible() && QToolTip::text() == reason, 5000);
        QVERIFY(d.form->isActiveWindow());
        QCOMPARE(d.pulses(), 1);
    }

    // A box of the chart's own (a picture refused) stands over the chart; as it goes the
    // chart has the activation again, and a click back into the panel resets the board.
    void chartsBoxStandsOverTheChartAndHandsBackToIt()
    {
        Desk d;
        click(*d.chart, {20, 20});
        QTRY_VERIFY_WITH_TIMEOUT(d.chart->isActiveWindow(), 10000);
        QCOMPARE(d.pulses(), 1);

        QString transientFor;
        QWindow* parentWindow = nullptr;
        bool answered = false;
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) &&
                                         box->isVisible(),
                                     10000);
            QTRY_VERIFY_WITH_TIMEOUT(box->isActiveWindow(), 10000);
            transientFor = run("xprop", {"-id", QString::number(box->winId()), "WM_TRANSIENT_FOR"});
            parentWindow = box->windowHandle()->transientParent();
            box->accept();
            answered = true;
        });
        QTemporaryDir dir;
        QVERIFY(!d.chart->savePicture(dir.filePath("chart.jpg")));
        QVERIFY(answered);
        QCOMPARE(parentWindow, d.chart->windowHandle());
        const QString chartId = "0x" + QString::number(d.chart->winId(), 16);
        QVERIFY2(transientFor.trimmed().endsWith("window id # " + chartId), qPrintable(transientFor + " " + chartId));

        QTRY_VERIFY_WITH_TIMEOUT(d.chart->isActiveWindow(), 10000);
        QTest::qWait(300);
        QCOMPARE(d.pulses(), 1);  // the box's going is no coming back to the panel
        click(*d.form, {12, 20});  // on the label "Kecepatan Motor", which does nothing
        QTRY_VERIFY_WITH_TIMEOUT(d.form->isActiveWindow(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(d.pulses(), 2, 10000);
    }
};

QTEST_MAIN(TestChartDesktop)
#include "test_chart_desktop.moc"
