// The entry's steps after the command line: --port reaches the device that the window
// opens (a real pseudo-terminal through the POSIX device), and the window starts in the
// state asked for.

#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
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
#include "PseudoTerminal.h"
#include "SpeedChart.h"
#include "SpeedWatch.h"

using korvane::FakeOp;

namespace {

QStringList panelArguments(const QStringList& options)
{
    return QStringList{"korvane-panel"} + options;
}

// Counts the activations that reach the panel's window, from the first one on.
struct ActivationCount : QObject {
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::WindowActivate && watched->objectName() == "Form1")
            ++count;
        return QObject::eventFilter(watched, e);
    }
};

// The panel as the entry leaves it, deleted the way the entry deletes it. With `watch`,
// the window's events pass it from the start on: application-wide, since the window
// is made and shown inside showPanel.
struct ShownPanel {
    explicit ShownPanel(const korvane::StartOptions& options, std::unique_ptr<korvane::SerialDevice> device,
                        ActivationCount* watch = nullptr)
        : watch_(watch)
    {
        if (watch_)
            qApp->installEventFilter(watch_);
        panel = korvane::showPanel(options, std::move(device));
        form = &panel->form();
    }
    ~ShownPanel()
    {
        if (watch_)
            qApp->removeEventFilter(watch_);
    }
    ActivationCount* watch_;
    std::unique_ptr<korvane::Panel> panel;
    TForm1* form = nullptr;
};

// The window manager of the display, asked as a task bar asks it: wmctrl and xprop.
struct WindowManager {
    static bool run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        bool ok = process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit &&
                  process.exitCode() == 0;
        if (out)
            *out = process.readAllStandardOutput();
        return ok;
    }
    static bool managing() { return run("wmctrl", {"-m"}); }
    // Minimized, as the window manager marks the windows it has made iconic.
    static bool hasIconic(WId window)
    {
        QByteArray state;
        return run("xprop", {"-id", QString::number(window), "_NET_WM_STATE"}, &state) &&
               state.contains("_NET_WM_STATE_HIDDEN");
    }
    static bool activate(WId window) { return run("wmctrl", {"-i", "-a", QString::number(window)}); }
};

QList<long> dtrStates(const korvane::FakeDevice& fake)
{
    QList<long> states;
    for (const korvane::FakeCall& call : fake.calls(korvane::FakeOp::Dtr))
        states << call.arg;
    return states;
}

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

    // Started minimized, the panel leaves the link alone until the user brings the window
    // up: opening it would reset the board while the user looks elsewhere. Whether a
    // minimized window is activated is the window manager's to decide (the offscreen
    // platform activates every window it shows), so this runs under openbox, xfwm4 and
    // mutter on Xvfb.
    void minimizedStartOpensNothingUntilTheWindowIsShown()
    {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs a window manager: the test_entry_*_window_manager tests run it on Xvfb");
        QVERIFY2(WindowManager::managing(), "no window manager has the display");
        korvane::CommandLine line =
            korvane::parseCommandLine(korvane::Program::Panel, panelArguments({"--minimized"}));
        QVERIFY(!line.exitCode);
        auto device = std::make_unique<korvane::FakeDevice>();
        korvane::FakeDevice* fake = device.get();
        korvane::ErrorBoxWatcher boxes;
        ActivationCount activations;
        ShownPanel shown(line.options, std::move(device), &activations);
        // The window manager has the window, iconic; an activation or an open would show in this time.
        QTRY_VERIFY(WindowManager::hasIconic(shown.form->winId()));
        QVERIFY(!QTest::qWaitFor([&] { return activations.count > 0 || fake->isOpen(); }, 1000));
        QVERIFY(fake->calls(FakeOp::Open).empty());
        QVERIFY(fake->calls(FakeOp::Dtr).empty());

        // The user brings it up, as a task bar does: the window manager is asked to activate it.
        QVERIFY(WindowManager::activate(shown.form->winId()));
        QTRY_VERIFY(shown.form->isActiveWindow());
        QTRY_COMPARE(activations.count, 1);
        QVERIFY(!QTest::qWaitFor([&] { return activations.count > 1; }, 500));
        QCOMPARE(fake->calls(FakeOp::Open).size(), std::size_t(1));
        QCOMPARE(dtrStates(*fake), QList<long>({0, 1}));  // one reset pulse
        QVERIFY(shown.form->ComPort1->Connected());
        QVERIFY(boxes.boxes().empty());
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
