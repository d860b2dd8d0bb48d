// The entry's steps after the command line: --port reaches the device that the window
// opens (a real pseudo-terminal through the POSIX device), and the window starts in the
// state asked for.

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <termios.h>

#include <memory>
#include <string>

#include "Entry.h"
#include "FakeDevice.h"
#include "Form1.h"
#include "FormHarness.h"
#include "Messages.h"
#include "PortNames.h"
#include "PseudoTerminal.h"
#include "SpeedChart.h"
#include "SpeedWatch.h"

namespace {

QStringList panelArguments(const QStringList& options)
{
    return QStringList{"korvane-panel"} + options;
}

// The panel as the entry leaves it, deleted the way the entry deletes it.
struct ShownPanel {
    explicit ShownPanel(const korvane::StartOptions& options, std::unique_ptr<korvane::SerialDevice> device)
        : panel(korvane::showPanel(options, std::move(device))), form(&panel->form())
    {
    }
    std::unique_ptr<korvane::Panel> panel;
    TForm1* form;
};

}  // namespace

class TestEntry : public QObject {
    Q_OBJECT

private slots:
    void portOptionOpensThatDevice()
    {
        // Should the option not reach the link, COM1 opens the build's default instead.
        korvane::PseudoTerminal board;
        korvane::CommandLine line = korvane::parseCommandLine(
            korvane::Program::Panel, panelArguments({"--port", QString::fromStdString(board.slavePath())}));
        QVERIFY(!line.exitCode);

        korvane::ErrorBoxWatcher boxes;
        ShownPanel shown(line.options, korvane::makePosixDevice());
        // A pseudo-terminal opens and takes the line settings but has no DTR to pulse.
        QTRY_COMPARE(boxes.boxes().size(), std::size_t(1));
        QCOMPARE(boxes.boxes()[0].text, QString("EscapeCommFunction function failed (win error code: 25)"));
        QVERIFY(shown.form->ComPort1->Connected());
        termios line9600 = board.slaveTermios();
        QCOMPARE(cfgetospeed(&line9600), speed_t(B9600));
        QCOMPARE(line9600.c_cflag & CSIZE, tcflag_t(CS8));

        // Both ways over that terminal: a report reaches Edit1, a set point reaches the board.
        QVERIFY(board.writeAll(korvane::encodeSpeedReport(300)));
        QTRY_COMPARE(shown.form->Edit1->text(), QString("300"));
        shown.form->Edit2->setText("300");
        shown.form->BitBtn4->click();
        QCOMPARE(board.read(4), std::string("J\x2c" "K\x01", 4));
    }

    void windowStartsInTheStateAskedFor_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("state");
        QTest::newRow("normal") << QStringList{} << int(Qt::WindowNoState);
        QTest::newRow("maximized") << QStringList{"--maximized"} << int(Qt::WindowMaximized);
        QTest::newRow("minimized") << QStringList{"--minimized"} << int(Qt::WindowMinimized);
    }

    void windowStartsInTheStateAskedFor()
    {
        QFETCH(QStringList, options);
        QFETCH(int, state);
        korvane::CommandLine line = korvane::parseCommandLine(korvane::Program::Panel, panelArguments(options));
        QVERIFY(!line.exitCode);
        korvane::ErrorBoxWatcher boxes;
        ShownPanel shown(line.options, std::make_unique<korvane::FakeDevice>());
        QVERIFY(shown.form->isVisible());
        QCOMPARE(int(shown.form->windowState()), state);
        QCOMPARE(shown.form->windowTitle(), QString(korvane::startTitle));
    }

    void windowCarriesTheIconInEverySize()
    {
        TForm1 form(std::make_unique<korvane::FakeDevice>());
        QList<QSize> sizes = form.windowIcon().availableSizes();
        for (int size : {16, 32, 48, 64, 128, 256}) {
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
            QImage image = form.windowIcon().pixmap(QSize(size, size)).toImage();
            QCOMPARE(image.size(), QSize(size, size));
            QVERIFY(image.pixelColor(size / 2, size / 2).alpha() > 0);  // drawn, not blank
        }
    }

    void chartOptionOpensTheChartBesideTheWindow_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("chart");
        QTest::newRow("without") << QStringList{} << false;
        QTest::newRow("--chart") << QStringList{"--chart"} << true;
    }

    void chartOptionOpensTheChartBesideTheWindow()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, chart);
        korvane::CommandLine line = korvane::parseCommandLine(korvane::Program::Panel, panelArguments(options));
        QVERIFY(!line.exitCode);
        korvane::ErrorBoxWatcher boxes;
        ShownPanel shown(line.options, std::make_unique<korvane::FakeDevice>());
        korvane::SpeedChart* opened = shown.panel->watch().chart();
        QCOMPARE(opened != nullptr && opened->isVisible(), chart);
        if (chart) {
            QCOMPARE(opened->windowTitle(), QString("Korvane speed chart"));
            QVERIFY(!opened->frameGeometry().intersects(shown.form->frameGeometry()));
        }
        QTRY_VERIFY(shown.form->isActiveWindow());
        QVERIFY(boxes.boxes().empty());
    }
};

QTEST_MAIN(TestEntry)
#include "test_entry.moc"
