// The window's Port menu on the fake device: its entries and which one is checked, a
// choice opening its device as Reset does and kept in a settings file of the test's own,
// a failed open and a settings file that cannot be written in the usual box, another
// device by its path, the default, and no Port menu for the demo.

#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "Entry.h"
#include "FakeDevice.h"
#include "FakePanel.h"
#include "Form1.h"
#include "FormHarness.h"
#include "PortMemory.h"
#include "PortMenu.h"
#include "SpeedWatch.h"

using korvane::Com1Source;
using korvane::FakeDevice;
using korvane::FakeOp;
using korvane::SerialPortEntry;

Q_DECLARE_METATYPE(korvane::Com1Source)

namespace {

const char* const adapterById = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";

std::vector<SerialPortEntry> twoDevices()
{
    return {{"/dev/ttyS1", "", "", "", {}, {}, ""},
            {"/dev/ttyUSB0", adapterById, "USB Serial & more", "1a86", 0x1a86u, 0x7523u, ""}};
}

QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("(no file)");
}

// The panel as the entry makes it, on a fake device, keeping its choice in a file of the test's own.
struct MenuPanel {
    // `settings`: the settings file, empty for none (no home); a file of the test's own when not given.
    explicit MenuPanel(korvane::Com1Choice start, std::function<void(FakeDevice&)> script = {},
                       std::optional<QString> settings = {})
        : file(settings ? *settings : dir.filePath("korvane/korvane-panel.ini")), memory(file)
    {
        auto device = std::make_unique<FakeDevice>();
        fake = device.get();
        if (script)
            script(*fake);
        panel = std::make_unique<korvane::Panel>(std::move(device), start, &memory, twoDevices);
        form().show();
        QTRY_VERIFY(form().isActiveWindow() || !boxes.boxes().empty());
        QTRY_VERIFY(!QApplication::activeModalWidget());
        fake->clearCalls();
        boxes.clear();
    }

    TForm1& form() const { return panel->form(); }
    QMenu& menu() const { return panel->portMenu()->menu(); }

    // The entries as the menu shows them when it opens.
    QList<QAction*> entries()
    {
        menu().popup(form().mapToGlobal(QPoint(10, 10)));
        QList<QAction*> shown;
        for (QAction* action : menu().actions()) {
            if (!action->isSeparator())
                shown << action;
        }
        menu().hide();
        return shown;
    }
    QStringList checked()
    {
        QStringList texts;
        for (QAction* action : entries()) {
            if (action->isChecked())
                texts << action->text();
        }
        return texts;
    }
    // The entry with that text, or with that object name ("OtherDevice").
    void choose(const QString& text)
    {
        for (QAction* action : entries()) {
            if (action->text() == text || action->objectName() == text) {
                action->trigger();
                return;
            }
        }
        QFAIL(qPrintable("no entry " + text));
    }
    // A desktop gives the window its activation back once a dialog of ours has gone.
    void activationComesBack()
    {
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&form(), &activate);
    }
    int opens() const { return static_cast<int>(fake->calls(FakeOp::Open).size()); }

    korvane::ErrorBoxWatcher boxes;
    QTemporaryDir dir;
    QString file;
    korvane::PortMemory memory;
    FakeDevice* fake = nullptr;
    std::unique_ptr<korvane::Panel> panel;
};

const QString defaultEntry = QString("Default (%1)").arg(KORVANE_COM1_DEVICE);
const QString adapterEntry = QString(adapterById) + "  (USB Serial && more)";

// Answers the next "Other device" dialog with `text`, or cancels it.
void answerOtherDevice(const QString& text, bool accept, QString* shown)
{
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "OtherDeviceDialog") {
            answerOtherDevice(text, accept, shown);  // not up yet
            return;
        }
        *shown = dialog->textValue();
        dialog->setTextValue(text);
        accept ? dialog->accept() : dialog->reject();
    });
}

}  // namespace

class TestPortMenu : public QObject {
    Q_OBJECT

private slots:
    void sitsInTheWindowsMenu()
    {
        MenuPanel p({"/dev/ttyS9", Com1Source::CommandLine});
        QVERIFY(p.panel->watch().menu().actions().contains(p.menu().menuAction()));
        QCOMPARE(p.menu().title(), QString("Port"));
        QStringList texts;
        for (QAction* action : p.entries())
            texts << action->text();
        QCOMPARE(texts, (QStringList{"/dev/ttyS1", adapterEntry, "Other device: /dev/ttyS9", defaultEntry}));
    }

    void checksWhatCom1Opens_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<Com1Source>("source");
        QTest::addColumn<QString>("checked");
        QTest::newRow("default") << QString(KORVANE_COM1_DEVICE) << Com1Source::Default << defaultEntry;
        QTest::newRow("remembered by-id") << QString(adapterById) << Com1Source::Remembered << adapterEntry;
        QTest::newRow("--port by path") << QString("/dev/ttyUSB0") << Com1Source::CommandLine << adapterEntry;
        QTest::newRow("socket") << QString("/dev/ttyS1") << Com1Source::Remembered << QString("/dev/ttyS1");
        QTest::newRow("only adapter") << QString(adapterById) << Com1Source::OnlyAdapter << adapterEntry;
        // Not in the list: named all the same, as it is.
        QTest::newRow("not listed") << QString("/dev/korvane-elsewhere") << Com1Source::CommandLine
                                    << QString("Other device: /dev/korvane-elsewhere");
        QTest::newRow("board's link, remembered") << QString("/tmp/korvane-board-Xq3v9A/tty") << Com1Source::Remembered
                                                  << QString("Other device: /tmp/korvane-board-Xq3v9A/tty");
        QTest::newRow("an & in it") << QString("/tmp/R&D/tty") << Com1Source::CommandLine
                                    << QString("Other device: /tmp/R&&D/tty");
    }

    void checksWhatCom1Opens()
    {
        QFETCH(QString, device);
        QFETCH(Com1Source, source);
        QFETCH(QString, checked);
        MenuPanel p({device.toStdString(), source});
        QCOMPARE(p.checked(), QStringList{checked});
        // "Other device..." only when what COM1 opens is checked elsewhere.
        QStringList texts;
        for (QAction* action : p.entries())
            texts << action->text();
        QCOMPARE(texts.contains("Other device..."), !checked.startsWith("Other device: "));
    }

    // A switch closes the link as the window does, so a recording has the old link's stop
    // before the new one's open.
    void aSwitchIsRecordedAsAStopThenAnOpen()
    {
        MenuPanel p({"/dev/ttyS9", Com1Source::CommandLine});
        QVERIFY(p.form().ComPort1->Connected());
        QTemporaryDir dir;
        const QString csv = dir.filePath("switch.csv");
        QVERIFY(p.panel->watch().startRecording(korvane::bytesOf(csv)));
        p.choose(adapterEntry);
        QCOMPARE(p.fake->openedPath(), std::string(adapterById));
        p.panel->watch().stopRecording();
        QVERIFY(p.boxes.boxes().empty());
        QStringList events;
        for (const QString& line : korvane::readLines(csv).mid(1))
            events << line.section(',', 3);
        QCOMPARE(events, (QStringList{"stop", "open", "reset"}));
    }

    // Kept as it is chosen: before the old link closes, before the new one opens and
    // before any box that follows, so that neither the box nor the run ending under it loses it.
    void theChoiceIsKeptBeforeTheLinkMoves_data()
    {
        QTest::addColumn<bool>("toDefault");
        QTest::newRow("a listed device") << false;
        QTest::newRow("the default") << true;
    }

    void theChoiceIsKeptBeforeTheLinkMoves()
    {
        QFETCH(bool, toDefault);
        QTemporaryDir dir;
        const QString file = dir.filePath("korvane-panel.ini");
        QVERIFY(korvane::PortMemory(file).remember("/dev/ttyS1"));
        MenuPanel p({"/dev/ttyS1", Com1Source::Remembered}, {}, file);
        QVERIFY(p.form().ComPort1->Connected());
        QString atClose = "(not closed)";
        p.fake->onClose = [&] { atClose = fileText(file); };
        p.fake->fail(FakeOp::Open, ENOENT);
        p.choose(toDefault ? defaultEntry : adapterEntry);
        p.activationComesBack();
        p.fake->onClose = nullptr;
        const QString expected = toDefault ? QString() : QString("[COM1]\ndevice=%1\n").arg(adapterById);
        QCOMPARE(atClose, expected);
        QCOMPARE(fileText(file), expected);
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text, QString("Unable to open com port (win error code: 2)"));
    }

    void choosingAnEntryOpensItAsResetDoesAndKeepsIt()
    {
        MenuPanel p({"/dev/ttyS9", Com1Source::CommandLine});
        p.form().Edit1->setText("300");
        p.choose(adapterEntry);

        // The old link closed, then Reset's steps on the chosen device.
        QCOMPARE(p.form().ComPort1->DevicePath, std::string(adapterById));
        QCOMPARE(p.fake->openedPath(), std::string(adapterById));
        std::vector<korvane::FakeCall> calls = p.fake->calls();
        auto first = [&](FakeOp op) {
            return std::find_if(calls.begin(), calls.end(), [op](const auto& c) { return c.op == op; });
        };
        QVERIFY(first(FakeOp::Close) < first(FakeOp::Open));
        QList<long> dtr;
        for (const auto& call : p.fake->calls(FakeOp::Dtr))
            dtr << call.arg;
        QCOMPARE(dtr, (QList<long>{0, 1}));
        QCOMPARE(p.form().Edit1->text(), QString("0"));
        QCOMPARE(p.form().windowTitle(), QString(korvane::resetTitle));
        QVERIFY(p.boxes.boxes().empty());

        // Kept under its by-id name, and checked from now on.
        QCOMPARE(fileText(p.file), QString("[COM1]\ndevice=%1\n").arg(adapterById));
        QCOMPARE(p.checked(), QStringList{adapterEntry});
    }

    void aFailedOpenShowsTheUsualBoxOnce()
    {
        MenuPanel p({"/dev/ttyS9", Com1Source::CommandLine});
        p.fake->fail(FakeOp::Open, ENOENT);
        p.choose("/dev/ttyS1");
        p.activationComesBack();
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text, QString("Unable to open com port (win error code: 2)"));
        QCOMPARE(p.boxes.boxes()[0].title, QString("Korvane"));
        QCOMPARE(p.opens(), 1);  // the box's going was no new activation
        QVERIFY(!p.form().ComPort1->Connected());
        // Chosen all the same: the menu is where the user changes it again.
        QCOMPARE(fileText(p.file), QString("[COM1]\ndevice=/dev/ttyS1\n"));
        QCOMPARE(p.checked(), QStringList{"/dev/ttyS1"});
    }

    void otherDeviceTakesAPath_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("opened");  // empty: nothing opens, nothing is kept
        QTest::addColumn<QString>("box");
        QTest::newRow("path") << "/dev/ttyUSB5" << true << "/dev/ttyUSB5" << "";
        QTest::newRow("blanks around") << "  /dev/ttyACM1 " << true << "/dev/ttyACM1" << "";
        QTest::newRow("no path") << "ttyUSB5" << true << ""
                                 << "The port must be a device path such as /dev/ttyUSB0, not 'ttyUSB5'.";
        QTest::newRow("empty") << "" << true << "" << "";
        QTest::newRow("cancelled") << "/dev/ttyUSB5" << false << "" << "";
    }

    void otherDeviceTakesAPath()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(QString, opened);
        QFETCH(QString, box);
        MenuPanel p({"/dev/ttyS9", Com1Source::CommandLine});
        QString offered;
        answerOtherDevice(typed, accept, &offered);
        p.choose("OtherDevice");
        p.activationComesBack();
        QCOMPARE(offered, QString("/dev/ttyS9"));  // what COM1 opens now, to change
        if (opened.isEmpty()) {
            // Neither the dialog's nor the box's going was a new activation: no pulse either.
            QVERIFY(p.fake->calls().empty());
            QCOMPARE(fileText(p.file), QString("(no file)"));
            QCOMPARE(p.form().ComPort1->DevicePath, std::string("/dev/ttyS9"));
        } else {
            QCOMPARE(p.opens(), 1);
            QCOMPARE(p.fake->calls(FakeOp::Dtr).size(), std::size_t(2));  // one pulse, Reset's
            QCOMPARE(p.fake->openedPath(), opened.toStdString());
            QCOMPARE(fileText(p.file), QString("[COM1]\ndevice=%1\n").arg(opened));
            QCOMPARE(p.checked(), QStringList{"Other device: " + opened});
        }
        if (box.isEmpty()) {
            QVERIFY(p.boxes.boxes().empty());
        } else {
            QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
            QCOMPARE(p.boxes.boxes()[0].text, box);
        }
    }

    void defaultForgetsTheChoice()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("korvane-panel.ini");
        QVERIFY(korvane::PortMemory(file).remember("/dev/ttyS1"));
        MenuPanel p({"/dev/ttyS1", Com1Source::Remembered}, {}, file);
        QCOMPARE(p.checked(), QStringList{"/dev/ttyS1"});
        p.choose(defaultEntry);
        QCOMPARE(p.fake->openedPath(), std::string(KORVANE_COM1_DEVICE));
        QVERIFY2(!fileText(file).contains("device"), qPrintable(fileText(file)));
        QCOMPARE(korvane::PortMemory(file).device(), std::nullopt);
        QCOMPARE(p.checked(), QStringList{defaultEntry});
    }

    void aChoiceThatCannotBeKeptSaysSoAndStillHolds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder is a file") << "blocked";
        QTest::newRow("file is a FIFO") << "fifo";  // would hold the panel for good, were it opened
        QTest::newRow("no home") << "none";
    }

    void aChoiceThatCannotBeKeptSaysSoAndStillHolds()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString file;
        if (kind == "blocked") {
            QFile blocker(dir.filePath("korvane"));  // where the settings' folder would go
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            file = dir.filePath("korvane/korvane-panel.ini");
        } else if (kind == "fifo") {
            file = dir.filePath("korvane-panel.ini");
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        }
        MenuPanel p({"/dev/ttyS9", Com1Source::CommandLine}, {}, file);
        p.choose(adapterEntry);
        p.activationComesBack();
        QCOMPARE(p.fake->openedPath(), std::string(adapterById));
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text,
                 kind == "none"
                     ? QString("Cannot save the port choice: there is no home folder (HOME is not set); it holds "
                               "until the panel closes.")
                     : QString("Cannot save the port choice in \"%1\"; it holds until the panel closes.").arg(file));
        QCOMPARE(p.opens(), 1);
        QCOMPARE(p.checked(), QStringList{adapterEntry});
    }

    void theDemoHasNone()
    {
        korvane::ErrorBoxWatcher boxes;
        korvane::Panel panel(std::make_unique<FakeDevice>(), {"/dev/ttyS9", Com1Source::Default});
        QVERIFY(!panel.portMenu());
        for (QAction* action : panel.watch().menu().actions())
            QVERIFY2(action->text() != "Port", "the demo's menu has a Port entry");
    }
};

QTEST_MAIN(TestPortMenu)
#include "test_port_menu.moc"
