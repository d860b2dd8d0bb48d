// The window on the fake device, offscreen: its design, its commands and their effect on
// the link, the keyboard, the error boxes, and the speed display.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QMessageBox>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>

#include "FakeDevice.h"
#include "Form1.h"
#include "FormHarness.h"

using namespace std::chrono_literals;
using korvane::FakeDevice;
using korvane::FakeOp;

// Runs the panel window against a scripted fake port and checks what reaches the port, the title,
// the speed field and the error boxes. Panel ties these together: it builds the device, lets a
// test script failures into it, hands it to the form and shows the window, whose activation opens
// the link. Tests then click, type or feed bytes, and compare the calls the fake recorded. Reports
// and accelerators take effect through the event loop, so their results are awaited, while a
// clicked button's are read at once. The declaration here lets a FakeOp travel in a test table's
// column.
Q_DECLARE_METATYPE(korvane::FakeOp)

namespace {

// A window on a fake port; opening it activates the window, as a user's start does.
struct Panel {
    // The script runs before the form exists, because showing the window already opens the port: a
    // failure meant for that first open has to be in place by then. Pass false for activate to get
    // a window that has touched nothing.
    explicit Panel(bool activate = true, std::function<void(FakeDevice&)> script = {})
    {
        auto device = std::make_unique<FakeDevice>();
        // The raw pointer is taken before the move. The form owns the device afterwards, so fake
        // is good only while form lives.
        fake = device.get();
        if (script)
            script(*fake);
        form = std::make_unique<TForm1>(std::move(device));
        if (activate) {
            form->show();
            // When the open fails, the error box takes the activation instead.
            QTRY_VERIFY(form->isActiveWindow() || !boxes.boxes().empty());
        }
    }

    // Counts from the last clearCalls(), or from the start when there was none, so the open made
    // by the first activation is included.
    int count(FakeOp op) const { return static_cast<int>(fake->calls(op).size()); }
    // DTR states set since the last clearCalls(), in order.
    QList<long> dtr() const
    {
        // A reset pulse reads as {0, 1}: the line goes off, then on again.
        QList<long> states;
        for (const auto& call : fake->calls(FakeOp::Dtr))
            states << call.arg;
        return states;
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Keys go to the widget that has the focus, not to the form, so the window must be active
        // and the focus set before this is called.
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
    }

    // Declared first so that it is already watching when the form is built and shown, and is
    // destroyed after it.
    korvane::ErrorBoxWatcher boxes;
    FakeDevice* fake = nullptr;
    std::unique_ptr<TForm1> form;
};

}  // namespace

// No state passes from one test to the next: each that needs a window builds it anew, with its own
// fake port.
class TestForm : public QObject {
    Q_OBJECT

private slots:
    void designMatches()
    {
        // Not shown, so no activation runs and the port stays untouched. The last check of this
        // test depends on it.
        Panel p(false);
        TForm1& f = *p.form;
        QCOMPARE(f.windowTitle(), QString("Contoh Aplikasi Korvane  [Running ...]"));
        QCOMPARE(f.pos(), QPoint(192, 107));
        QCOMPARE(f.size(), QSize(350, 70));
        QCOMPARE(f.palette().color(QPalette::Window), f.palette().color(QPalette::Button));
        // The design's font where it exists, else an installed substitute, never a fallback.
        QCOMPARE(f.font().pixelSize(), 11);
        // QFontInfo tells which font was really matched. Equal families mean the one the form asks
        // for is installed here.
        QCOMPARE(QFontInfo(f.font()).family(), f.font().family());
        QVERIFY(f.windowFlags() & Qt::WindowMinMaxButtonsHint);

        // Geometry is x, y, width, height inside the window, and the texts keep the ampersand that
        // marks a button's accelerator.
        struct Control {
            const char* name;
            QRect geometry;
            const char* text;
        } controls[] = {
            {"Label1", {8, 16, 82, 13}, "Kecepatan Motor"}, {"Edit1", {96, 8, 33, 21}, "0"},
            {"Label2", {136, 16, 24, 13}, "RPM"},           {"Label3", {184, 16, 43, 13}, "Set Point"},
            {"Edit2", {232, 8, 33, 21}, "0"},               {"Label4", {272, 16, 24, 13}, "RPM"},
            {"BitBtn1", {3, 40, 75, 25}, "&Reset"},         {"BitBtn3", {88, 40, 75, 25}, "&Stop"},
            {"BitBtn2", {184, 40, 75, 25}, "&Close"},       {"BitBtn4", {272, 40, 75, 25}, "&Set"},
        };
        for (const auto& c : controls) {
            auto* w = f.findChild<QWidget*>(c.name);
            QVERIFY2(w, c.name);
            QCOMPARE(w->geometry(), c.geometry);
            // Each cast gives null for another kind of widget, and the last branch takes whatever
            // is left for a button. A row for a different kind needs its own branch here.
            QString text = qobject_cast<QLabel*>(w)        ? qobject_cast<QLabel*>(w)->text()
                           : qobject_cast<QLineEdit*>(w)   ? qobject_cast<QLineEdit*>(w)->text()
                                                           : qobject_cast<QPushButton*>(w)->text();
            QCOMPARE(text, QString(c.text));
        }
        // Creation order is the design's.
        QStringList order;
        // children() lists them in the order they were added, and the window has children that are
        // no widgets, so those are passed over.
        for (QObject* child : f.children())
            if (child->isWidgetType())
                order << child->objectName();
        QCOMPARE(order, QStringList({"Label1", "Label2", "Label3", "Label4", "Edit1", "BitBtn1", "BitBtn2",
                                     "BitBtn3", "Edit2", "BitBtn4"}));
        const TComPort& port = *f.ComPort1;
        QCOMPARE(port.Port, std::string("COM1"));
        QCOMPARE(port.BaudRate, br9600);
        QCOMPARE(port.DataBits, dbEight);
        QCOMPARE(port.Parity.Bits, prNone);
        QVERIFY(!port.Parity.Check && !port.Parity.Replace);
        QCOMPARE(port.StopBits, sbOneStopBit);
        QCOMPARE(port.FlowControl.ControlDTR, dtrDisable);
        QCOMPARE(port.FlowControl.ControlRTS, rtsDisable);
        QVERIFY(!port.FlowControl.OutCTSFlow && !port.FlowControl.OutDSRFlow && !port.FlowControl.XonXoffIn &&
                !port.FlowControl.XonXoffOut && !port.FlowControl.DSRSensitivity &&
                !port.FlowControl.TxContinueOnXoff);
        QVERIFY(!port.DiscardNull);
        QCOMPARE(port.EventChar, '\0');
        QCOMPARE(port.Buffer.InputSize, 4096);
        QCOMPARE(port.Buffer.OutputSize, 4096);
        // All the timeouts are compared with the component's own fields. Nothing has been opened,
        // so this says what the form sets up, not what a port was given.
        QCOMPARE(port.Timeouts.ReadInterval, -1);
        QCOMPARE(port.Timeouts.ReadTotalMultiplier, 0);
        QCOMPARE(port.Timeouts.ReadTotalConstant, 0);
        QCOMPARE(port.Timeouts.WriteTotalMultiplier, 100);
        QCOMPARE(port.Timeouts.WriteTotalConstant, 1000);
        QCOMPARE(port.Events, TComEvents({evRxChar, evTxEmpty, evRxFlag, evRing, evBreak, evCTS, evDSR, evError,
                                          evRLSD, evRx80Full}));
        QCOMPARE(port.SyncMethod, smNone);
        QVERIFY(port.OnRxChar);
        QVERIFY(!f.Edit1->isEnabled());
        QCOMPARE(f.Edit1->maxLength(), 3);
        QVERIFY(f.Edit2->isEnabled());
        // Compared with a fresh QLineEdit, so the field has Qt's own default limit, whatever that
        // number is.
        QCOMPARE(f.Edit2->maxLength(), QLineEdit().maxLength());
        for (auto* button : {f.BitBtn1, f.BitBtn2, f.BitBtn3, f.BitBtn4})
            QVERIFY2(!button->icon().isNull(), qPrintable(button->objectName()));
        // This is what makes Enter in the set-point field press Set.
        QVERIFY(f.BitBtn4->isDefault());
        QVERIFY(!f.ComPort1->Connected());
        // Building the form alone makes no call on the device: the link waits for an activation or
        // a command.
        QVERIFY(p.fake->calls().empty());
    }

    // The window's port raises its reports with itself as the Sender, and the window's own
    // handler is the one that shows them.
    void portIsTheSenderOfItsReports()
    {
        Panel p(false);
        TForm1& f = *p.form;
        QVERIFY(f.ComPort1->OnRxChar);
        // Atomic so that the value reads correctly here even if the handler runs on another
        // thread.
        std::atomic<TObject*> sender{nullptr};
        // The form's handler is copied before it is replaced. The wrapper passes each report on to
        // it, and without that call the field would never show 300.
        const TRxCharEvent formsHandler = f.ComPort1->OnRxChar;
        f.ComPort1->OnRxChar = [&](TObject* Sender, int Count) {
            sender = Sender;
            formsHandler(Sender, Count);
        };
        // The window is not shown, so no activation has opened the link. Reset has to, before
        // anything is fed.
        f.BitBtn1->click();  // Reset opens the link
        QVERIFY(f.ComPort1->Connected());
        p.fake->feed(std::string("\x2C\x01", 2));  // 300
        QTRY_COMPARE(f.Edit1->text(), QString("300"));
        QCOMPARE(sender.load(), static_cast<TObject*>(f.ComPort1));
    }

    void everyCaptionFits()
    {
        Panel p(false);
        for (auto* label : p.form->findChildren<QLabel*>()) {
            int needed = label->fontMetrics().horizontalAdvance(label->text());
            QVERIFY2(needed <= label->width(), qPrintable(label->objectName() + " needs " + QString::number(needed)));
            // Two pixels of grace: a label 13 high may hold a font up to 15 high.
            QVERIFY(label->fontMetrics().height() <= label->height() + 2);
        }
        for (auto* button : p.form->findChildren<QPushButton*>()) {
            // Glyph, gap and caption inside the style's margins.
            QString caption = button->text().remove('&');
            int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
            int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            // The sum is icon, a gap of 4, the caption without its ampersand, the style's margin
            // and a frame on both sides. It must stay within the button's 75 pixels, so a longer
            // caption or a wider style shows up here.
            int needed = button->iconSize().width() + 4 + button->fontMetrics().horizontalAdvance(caption) +
                         margin + 2 * frame;
            QVERIFY2(needed <= button->width(), qPrintable(button->objectName() + " needs " + QString::number(needed)));
            QVERIFY(button->fontMetrics().height() <= button->height() - 2 * frame);
        }
    }

    void activationOpensTheLinkAndPulsesDtr()
    {
        Panel p;
        QVERIFY(p.form->ComPort1->Connected());
        QCOMPARE(p.count(FakeOp::Open), 1);
        QCOMPARE(p.fake->openedPath(), std::string("COM1"));  // the design's name, no device set: the fake opens nothing
        QCOMPARE(p.dtr(), QList<long>({0, 1}));
        auto dtr = p.fake->calls(FakeOp::Dtr);
        // The line has to stay off for at least 150 ms, measured between the times the fake noted
        // for the two calls. The list was compared just above, so both entries exist.
        QVERIFY(dtr[1].at - dtr[0].at >= 150ms);
        QCOMPARE(p.form->windowTitle(), QString(korvane::startTitle));
        QCOMPARE(p.form->Edit1->text(), QString("0"));
        QVERIFY(p.boxes.boxes().empty());

        // Coming back from another application with the link open pulses again without reopening.
        p.fake->clearCalls();
        // The application's loss of focus is what makes the next activation count as a return. A
        // bare WindowActivate on a window already active would give no pulse.
        QApplicationStateChangeEvent away(Qt::ApplicationInactive);
        QApplication::sendEvent(qApp, &away);
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(p.form.get(), &activate);
        // The link is still open, so a return only pulses DTR.
        QCOMPARE(p.count(FakeOp::Open), 0);
        QCOMPARE(p.dtr(), QList<long>({0, 1}));
    }

    void resetStopAndResetAgain()
    {
        Panel p;
        p.fake->feed(std::string("\x2C\x01", 2));
        // The field must show something other than 0 first, or the check that Reset clears it
        // would prove nothing.
        QTRY_COMPARE(p.form->Edit1->text(), QString("300"));
        p.fake->clearCalls();

        p.form->BitBtn1->click();  // Reset on an open link
        QCOMPARE(p.count(FakeOp::Open), 0);
        QCOMPARE(p.dtr(), QList<long>({0, 1}));
        QCOMPARE(p.form->Edit1->text(), QString("0"));
        QCOMPARE(p.form->windowTitle(), QString("Korvane [Running ...]"));

        p.fake->feed(std::string("\x07\x00", 2));
        QTRY_COMPARE(p.form->Edit1->text(), QString("7"));
        p.form->BitBtn3->click();  // Stop
        QVERIFY(!p.form->ComPort1->Connected());
        QVERIFY(!p.fake->isOpen());
        QCOMPARE(p.form->windowTitle(), QString("Contoh Aplikasi Korvane [Stopping ...]"));
        // Stop leaves the last speed standing, unlike Reset, which sets the field to 0.
        QCOMPARE(p.form->Edit1->text(), QString("7"));

        p.fake->clearCalls();
        // A title of the test's own, so that the Stop title seen below must come from the second
        // click and not from the first.
        p.form->setWindowTitle("changed");
        p.form->BitBtn3->click();  // Stop on a closed link
        // Not one device call: on a closed link Stop does not purge, drop or close anything.
        QVERIFY(p.fake->calls().empty());
        QCOMPARE(p.form->windowTitle(), QString(korvane::stopTitle));

        p.form->BitBtn1->click();  // Reset after Stop reopens
        QVERIFY(p.form->ComPort1->Connected());
        QCOMPARE(p.count(FakeOp::Open), 1);
        QCOMPARE(p.dtr(), QList<long>({0, 1}));
        QCOMPARE(p.form->windowTitle(), QString(korvane::resetTitle));
        QVERIFY(p.boxes.boxes().empty());
    }

    void closeButtonAndCloseBoxCloseTheLinkAndWindow_data()
    {
        QTest::addColumn<bool>("viaButton");
        QTest::addColumn<bool>("stoppedFirst");
        QTest::newRow("button") << true << false;
        QTest::newRow("close box") << false << false;
        // Closing a window whose link is already closed must go through without an error box.
        QTest::newRow("button, link already closed") << true << true;
    }
    void closeButtonAndCloseBoxCloseTheLinkAndWindow()
    {
        QFETCH(bool, viaButton);
        QFETCH(bool, stoppedFirst);
        Panel p;
        if (stoppedFirst)
            p.form->BitBtn3->click();
        if (viaButton)
            p.form->BitBtn2->click();
        else
            p.form->close();
        // Both ways out end alike: link closed, device closed, window gone and no box shown.
        QVERIFY(!p.form->ComPort1->Connected());
        QVERIFY(!p.fake->isOpen());
        QVERIFY(!p.form->isVisible());
        QVERIFY(p.boxes.boxes().empty());
    }

    void focusAndTabOrder()
    {
        Panel p;
        QCOMPARE(QApplication::focusWidget(), p.form->BitBtn1);
        // One full round from Reset back to Reset. The speed field is missing because it is
        // disabled, and Tab passes over it.
        QList<QWidget*> expected = {p.form->BitBtn2, p.form->BitBtn3, p.form->Edit2, p.form->BitBtn4,
                                    p.form->BitBtn1};
        for (QWidget* next : expected) {
            p.key(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void enterRightAfterStartResetsTheBoard()
    {
        Panel p;
        p.fake->clearCalls();
        // Reset holds the focus at start, so Enter presses it and not Set, the default button. The
        // empty transmit list below confirms that.
        p.key(Qt::Key_Return);
        QCOMPARE(p.dtr(), QList<long>({0, 1}));
        QCOMPARE(p.form->windowTitle(), QString(korvane::resetTitle));
        QVERIFY(p.fake->transmitted().empty());
    }

    void typedSetPointAndEnterSendsIt()
    {
        Panel p;
        p.form->Edit2->setFocus();
        p.form->Edit2->clear();
        QTest::keyClicks(p.form->Edit2, "3s0");  // letters go into the field, not to Stop
        QCOMPARE(p.form->Edit2->text(), QString("3s0"));
        QVERIFY(p.form->ComPort1->Connected());
        p.form->Edit2->setText("300");
        p.key(Qt::Key_Return);
        // 300 is 1 * 256 + 44, so J is followed by 44 (0x2C) and K by 1.
        QCOMPARE(p.fake->transmitted(), std::string("J\x2C" "K\x01", 4));
        p.key(Qt::Key_Enter);
        // The Enter key of the number pad counts as well: 4 bytes from the first key and 4 from
        // this one.
        QCOMPARE(p.fake->transmitted().size(), std::size_t(8));
    }

    void shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("focus");  // the control that has the focus
        QTest::addColumn<QString>("result"); // reset, stop or close
        QTest::newRow("Esc from the set-point field") << int(Qt::Key_Escape) << 0 << "Edit2" << "stop";
        QTest::newRow("Esc from a button") << int(Qt::Key_Escape) << 0 << "BitBtn4" << "stop";
        QTest::newRow("Alt+R") << int(Qt::Key_R) << int(Qt::AltModifier) << "Edit2" << "reset";
        QTest::newRow("Alt+C") << int(Qt::Key_C) << int(Qt::AltModifier) << "Edit2" << "close";
        // Stop and Set are both marked with S, so the letter has to be settled in favour of Stop.
        QTest::newRow("Alt+S is Stop, never Set") << int(Qt::Key_S) << int(Qt::AltModifier) << "Edit2" << "stop";
        // Letters without Alt work while a button has the focus. In the set-point field they are
        // typed instead.
        QTest::newRow("R on a button") << int(Qt::Key_R) << 0 << "BitBtn3" << "reset";
        QTest::newRow("C on a button") << int(Qt::Key_C) << 0 << "BitBtn1" << "close";
        QTest::newRow("S on a button") << int(Qt::Key_S) << 0 << "BitBtn4" << "stop";
        QTest::newRow("Space on Stop") << int(Qt::Key_Space) << 0 << "BitBtn3" << "stop";
    }
    void shortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, focus);
        QFETCH(QString, result);
        Panel p;
        p.form->findChild<QWidget*>(focus)->setFocus();
        // A title no command sets, so that a change shows which command ran.
        p.form->setWindowTitle("before");
        p.fake->clearCalls();
        p.key(key, Qt::KeyboardModifiers(modifiers));
        // An accelerator presses its button a moment later, as a mouse click would look.
        if (result == "reset") {
            QTRY_COMPARE(p.form->windowTitle(), QString(korvane::resetTitle));
            QCOMPARE(p.dtr(), QList<long>({0, 1}));
        } else if (result == "stop") {
            QTRY_COMPARE(p.form->windowTitle(), QString(korvane::stopTitle));
            QVERIFY(!p.form->ComPort1->Connected());
            QVERIFY(p.form->isVisible());
        } else {
            QTRY_VERIFY(!p.form->isVisible());
            QVERIFY(!p.form->ComPort1->Connected());
        }
        QTest::qWait(150);  // long enough for a second, wrong button to have fired too
        QVERIFY(p.fake->transmitted().empty());
    }

    void setSendsFourBytesWithThePause()
    {
        Panel p;
        p.form->Edit2->setText("600");
        p.form->BitBtn4->click();
        p.form->Edit2->setText("-1");
        p.form->BitBtn4->click();
        // 600 goes out as 88 (600 - 2 * 256) after J and 1 after K, and -1 as 0xFF and 0. The byte
        // after K is therefore not simply the value divided by 256, which would give 2 for 600.
        QCOMPARE(p.fake->transmitted(), std::string("J\x58K\x01J\xFFK\x00", 8));
        auto sent = p.fake->calls(FakeOp::Transmit);
        QCOMPARE(sent.size(), std::size_t(8));
        // Messages start at entries 0 and 4. The pause lies between a message's second and third
        // byte, so entries 1 and 2, then 5 and 6, are at least 10 ms apart.
        for (std::size_t message : {0u, 4u}) {
            QVERIFY(sent[message + 2].at - sent[message + 1].at >= 10ms);
        }
        QCOMPARE(p.form->Edit2->text(), QString("-1"));
        // Set leaves the title and its own field alone.
        QCOMPARE(p.form->windowTitle(), QString(korvane::startTitle));
    }

    // The number in each text is the errno value handed to the fake, as Linux counts them: EBUSY
    // gives 16, EINVAL 22. A command beginning with "stop+" closes the link first, so that Reset
    // has to open it again.
    void errorBoxes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<korvane::FakeOp>("failing");
        QTest::addColumn<int>("err");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sent");
        QTest::newRow("Reset, DTR refused") << "reset" << FakeOp::Dtr << ENOTTY
                                            << "EscapeCommFunction function failed (win error code: 25)" << "";
        QTest::newRow("Stop, purge refused") << "stop" << FakeOp::Purge << EPERM
                                             << "PurgeComm function failed (win error code: 1)" << "";
        QTest::newRow("Set, first byte refused") << "set" << FakeOp::Transmit << EIO
                                                 << "TransmitCommChar function failed (win error code: 5)" << "";
        QTest::newRow("Reset after Stop, open refused")
            << "stop+reset" << FakeOp::Open << EBUSY << "Unable to open com port (win error code: 16)" << "";
        QTest::newRow("Reset after Stop, line settings refused")
            << "stop+reset" << FakeOp::Line << EINVAL << "SetCommState function failed (win error code: 22)" << "";
    }
    void errorBoxes()
    {
        QFETCH(QString, command);
        QFETCH(korvane::FakeOp, failing);
        QFETCH(int, err);
        QFETCH(QString, text);
        Panel p;
        // 0x10 is 16, a figure other than 0, so a failed Reset that cleared the field anyway would
        // be noticed.
        p.fake->feed(std::string("\x10\x00", 2));
        QTRY_COMPARE(p.form->Edit1->text(), QString("16"));
        if (command.startsWith("stop+"))
            p.form->BitBtn3->click();
        // Read after the preparing Stop, so it is the title the failed command has to leave as it
        // was.
        const QString title = p.form->windowTitle();
        p.fake->clearCalls();
        // The last argument limits the failure to one call, which is why the Reset further down
        // succeeds without any repair.
        p.fake->fail(failing, err, 1);
        QPushButton* button = command.endsWith("reset") ? p.form->BitBtn1
                              : command == "stop"       ? p.form->BitBtn3
                                                        : p.form->BitBtn4;
        button->click();
        // The box has come and gone by the time click() returns, so it can be counted without
        // waiting. One failure gives one box.
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        const auto& box = p.boxes.boxes().front();
        QCOMPARE(box.title, QString("Korvane"));
        QCOMPARE(box.text, text);  // ends in ")": no full stop added
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(p.form->windowTitle(), title);
        QCOMPARE(p.form->Edit1->text(), QString("16"));
        QVERIFY(p.fake->transmitted().empty());
        QVERIFY(p.fake->calls(FakeOp::Dtr).size() <= 1);  // the pulse stopped where it failed
        // A failed command leaves the link as it found it: open for the three plain commands,
        // closed for a Reset after Stop, even when the open itself worked and the line settings
        // were refused.
        QCOMPARE(p.form->ComPort1->Connected(), command == "reset" || command == "stop" || command == "set");

        // The window is still usable: Reset works now.
        p.boxes.clear();
        p.form->BitBtn1->click();
        QVERIFY(p.boxes.boxes().empty());
        QVERIFY(p.form->ComPort1->Connected());
        QCOMPARE(p.form->windowTitle(), QString(korvane::resetTitle));
    }

    void setOnAClosedLinkSendsNothing()
    {
        Panel p;
        p.form->BitBtn3->click();
        p.form->BitBtn4->click();
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        // 9 is EBADF on Linux. One box and not four: the message is given up at its first byte.
        QCOMPARE(p.boxes.boxes()[0].text, QString("TransmitCommChar function failed (win error code: 9)"));
        QVERIFY(p.fake->transmitted().empty());
    }

    void refusedByteEndsTheMessageThere()
    {
        Panel p;
        // One failure, after letting one call through: the J passes, the next byte is refused, and
        // neither K nor its byte is tried.
        p.fake->fail(FakeOp::Transmit, EIO, 1, 1);  // the low byte is refused
        p.form->BitBtn4->click();
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.fake->transmitted(), std::string("J"));
    }

    void startWithoutThePortShowsOneBox()
    {
        // No count is given, so each open fails, not just the first. The second attempt at the end
        // relies on that.
        Panel p(true, [](FakeDevice& fake) { fake.fail(FakeOp::Open, ENOENT); });
        // A desktop gives the window its activation back once the box has gone, with no
        // deactivation in between; the offscreen platform does not, so the test does.
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QEvent activateAgain(QEvent::WindowActivate);
        QApplication::sendEvent(p.form.get(), &activateAgain);
        // Still one box: an activation with no absence before it does not try the port again.
        // Otherwise closing the box would bring up the next one without end.
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text, QString("Unable to open com port (win error code: 2)"));
        QCOMPARE(p.boxes.boxes()[0].title, QString("Korvane"));
        QCOMPARE(p.form->windowTitle(), QString("Contoh Aplikasi Korvane  [Running ...]"));
        QCOMPARE(p.form->Edit1->text(), QString("0"));
        QVERIFY(!p.form->ComPort1->Connected());
        // DTR is never touched when the open failed.
        QVERIFY(p.fake->calls(FakeOp::Dtr).empty());

        // Coming back from another application tries again.
        QApplicationStateChangeEvent away(Qt::ApplicationInactive);
        QApplication::sendEvent(qApp, &away);
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(p.form.get(), &activate);
        // The return made a second attempt, which failed as the first did and showed its own box.
        QCOMPARE(p.boxes.boxes().size(), std::size_t(2));
    }

    // A key held down repeats. Its repeats press no button: held Enter would otherwise
    // answer each box and press Reset again, a dozen boxes a second on a missing port.
    // Qt tells a repeat by the release that comes with it, or misses it when the two
    // reach it apart: then the press carries the release's own time.
    void heldKeyPressesNoButton_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("releasedAtTheSameTime");
        QTest::addColumn<int>("opens");  // after the one at start
        QTest::newRow("Enter on Reset, pressed anew") << "BitBtn1" << int(Qt::Key_Return) << false << false << 1;
        QTest::newRow("Enter on Reset, repeated") << "BitBtn1" << int(Qt::Key_Return) << true << false << 0;
        // The press is not flagged as a repeat, but it carries the same time as the release before
        // it, and that alone must be enough to ignore it.
        QTest::newRow("Enter on Reset, a repeat Qt took for new") << "BitBtn1" << int(Qt::Key_Return) << false << true << 0;
        QTest::newRow("R on a button, repeated") << "BitBtn2" << int(Qt::Key_R) << true << false << 0;
        QTest::newRow("R on a button, pressed anew") << "BitBtn2" << int(Qt::Key_R) << false << false << 1;
    }
    void heldKeyPressesNoButton()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(bool, repeat);
        QFETCH(bool, releasedAtTheSameTime);
        QFETCH(int, opens);
        // With the port missing, each Reset that gets through costs one open and one box, so a
        // single expected number serves both counts.
        Panel p(true, [](FakeDevice& fake) { fake.fail(FakeOp::Open, ENOENT); });
        // The box from the start has to be gone before the records are cleared, or it would be
        // counted against the key.
        QTRY_VERIFY(!p.boxes.boxes().empty() && !QApplication::activeModalWidget());
        p.fake->clearCalls();
        p.boxes.clear();
        auto* target = p.form->findChild<QWidget*>(control);
        target->setFocus();
        const ulong at = 5000;
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), repeat);
        // Either the same moment as the press at 5000, or 4700, which is 300 ms before it and so a
        // key really pressed anew.
        release.setTimestamp(releasedAtTheSameTime ? at : at - 300);
        QApplication::sendEvent(target, &release);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        press.setTimestamp(at);
        QApplication::sendEvent(target, &press);
        // The key is let go 40 ms after the press, so no row leaves it held down.
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(), false);
        up.setTimestamp(at + 40);
        QApplication::sendEvent(target, &up);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(p.count(FakeOp::Open), opens);
        QCOMPARE(int(p.boxes.boxes().size()), opens);
    }

    // Held Enter in the set-point field sends the set point once.
    void heldEnterInTheSetPointSendsOnce()
    {
        Panel p;
        p.form->Edit2->setFocus();
        p.form->Edit2->setText("300");
        // One real press and three repeats. If the repeats counted, 16 bytes would go out and not
        // 4. The events are built by hand because they need the repeat flag set.
        for (bool repeat : {false, true, true, true}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(p.form->Edit2, &press);
        }
        QCOMPARE(p.fake->transmitted(), std::string("J\x2c" "K\x01", 4));
        // Typing in the field keeps its repeats.
        p.form->Edit2->clear();
        for (bool repeat : {false, true, true}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5", repeat);
            QApplication::sendEvent(p.form->Edit2, &press);
        }
        // Only Enter is held back: the one press of 5 and its two repeats each put in a figure.
        QCOMPARE(p.form->Edit2->text(), QString("555"));
    }

    // The box itself waits for a key pressed anew: a held one does not answer it.
    void heldKeyDoesNotAnswerTheBox()
    {
        bool stayedOpen = false;
        bool answered = false;
        // The box runs its own event loop while it is open, so the keys have to come from a timer
        // that ticks inside that loop.
        QTimer player;
        player.setInterval(5);
        connect(&player, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || answered)
                return;
            // The key goes where a real one would, to the focused widget, or to the box itself
            // when nothing has the focus.
            QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : box;
            QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(focus, &held);
            // Noted between the two keys: the repeated Enter has been delivered and the box must
            // still be up.
            stayedOpen = box->isVisible();
            QKeyEvent anew(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(focus, &anew);
            answered = !box->isVisible();
            // If the fresh key did not close the box either, it is dismissed here, so that the
            // test fails below and does not hang.
            if (!answered)
                box->reject();
        });
        player.start();
        auto device = std::make_unique<FakeDevice>();
        device->fail(FakeOp::Open, ENOENT);
        TForm1 form(std::move(device));
        form.show();
        // Ends in either case, answered by the key or dismissed by the timer. The two checks that
        // follow tell which it was.
        QTRY_VERIFY(answered || (stayedOpen && !QApplication::activeModalWidget()));
        QVERIFY(stayedOpen);
        QVERIFY(answered);
    }

    void failedCloseKeepsTheWindowOpen()
    {
        Panel p;
        // Closing the window closes the link first, and that begins with the purge. Refusing it
        // once makes the first close fail and lets the second through.
        p.fake->fail(FakeOp::Purge, EPERM, 1);
        p.form->close();
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text, QString("PurgeComm function failed (win error code: 1)"));
        QVERIFY(p.form->isVisible());
        // The refused close undoes nothing: the window stays and the link is still open, ready for
        // another try.
        QVERIFY(p.form->ComPort1->Connected());
        p.form->close();
        QVERIFY(!p.form->isVisible());
    }

    // A full stop is added according to the last character's code. The marks "!" (33), ")" (41)
    // and "." (46) are left alone, while "5" (53) and letters get one. An empty message stays
    // empty and must not be indexed.
    void errorTextGetsAFullStopOnlyAfterAHighCharacter_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("closing bracket") << "failed (win error code: 2)" << "failed (win error code: 2)";
        QTest::newRow("letter") << "Port gone" << "Port gone.";
        QTest::newRow("digit") << "code 5" << "code 5.";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("exclamation") << "Stop!" << "Stop!";
        QTest::newRow("empty") << "" << "";
    }
    void errorTextGetsAFullStopOnlyAfterAHighCharacter()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(korvane::errorBoxText(message), shown);
    }

    void floodKeepsOneUpdateQueuedAndShowsTheLast()
    {
        Panel p;
        const korvane::QtEventLoop& loop = p.form->eventLoop();  // the display's updates go by it
        std::string burst;
        // 2000 reports of two bytes, low byte 0 to 199 and high byte 0. The braces make a string
        // of two characters, where round brackets would mean a count and a fill character.
        for (int i = 0; i < 2000; ++i)
            burst += std::string{static_cast<char>(i % 200), 0};
        // 0xF4 + 1 * 256 = 244 + 256 = 500. No report before it goes above 199, so seeing 500
        // means the last one was shown.
        burst += std::string("\xF4\x01", 2);  // 500 last
        p.fake->feed(burst);
        QTRY_COMPARE(p.form->Edit1->text(), QString("500"));
        // At most one display update was waiting at a time, although 2001 reports came in one go.
        // Queuing one for each report would still end at 500 but fail here.
        QCOMPARE(loop.mostAtOnce(), 1);
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included below
// because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestForm)
#include "test_form.moc"
