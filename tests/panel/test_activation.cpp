// Which activations of the window run FormActivate, whatever order and number of
// activation, deactivation and application-state events a window manager sends around
// the panel's own box. The events are delivered on purpose, in the orders that window
// managers have been seen to use and worse; the real ones are in tests/desktop.

#include <QApplication>
#include <QMessageBox>
#include <QtTest>

#include <cerrno>
#include <memory>

#include "FakeDevice.h"
#include "Form1.h"

using korvane::FakeDevice;
using korvane::FakeOp;

namespace {

// One step of a sequence:
//   A  the window is activated           D  the window is deactivated
//   I  the application loses the focus   V  the application gets it back
//   C  another window of ours takes the activation for real
//   F  the window takes it back for real
void deliver(TForm1& form, QWidget& other, const QString& steps)
{
    for (QChar step : steps) {
        switch (step.toLatin1()) {
        case 'A': {
            QEvent activate(QEvent::WindowActivate);
            QApplication::sendEvent(&form, &activate);
            break;
        }
        case 'D': {
            QEvent deactivate(QEvent::WindowDeactivate);
            QApplication::sendEvent(&form, &deactivate);
            break;
        }
        case 'I':
        case 'V': {
            QApplicationStateChangeEvent state(step == 'I' ? Qt::ApplicationInactive : Qt::ApplicationActive);
            QApplication::sendEvent(qApp, &state);
            break;
        }
        case 'C':
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitFor([&] { return other.isActiveWindow(); }));
            break;
        case 'F':
            // A box that the activation opens may have come and gone by the time this looks.
            form.activateWindow();
            QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() != &other || form.isActiveWindow(); }));
            break;
        default:
            QFAIL(qPrintable(QString("no such step: ") + step));
        }
    }
}

// Plays a sequence into every box the window shows: `beforeMapped` as the box is about to
// appear, `whileOpen` once it is up; then it answers the box.
class BoxPlayer : public QObject {
public:
    BoxPlayer(TForm1& form, QWidget& other, QString beforeMapped, QString whileOpen)
        : form_(form), other_(other), beforeMapped_(std::move(beforeMapped)), whileOpen_(std::move(whileOpen))
    {
        qApp->installEventFilter(this);
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            ++boxes;
            deliver(form_, other_, whileOpen_);
            box->accept();
        });
        timer_.start();
    }

    int boxes = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched))
            deliver(form_, other_, beforeMapped_);
        return false;
    }

private:
    TForm1& form_;
    QWidget& other_;
    QString beforeMapped_;
    QString whileOpen_;
    QTimer timer_;
};

struct Window {
    explicit Window(bool portMissing)
    {
        auto device = std::make_unique<FakeDevice>();
        fake = device.get();
        if (portMissing)
            fake->fail(FakeOp::Open, ENOENT);
        form = std::make_unique<TForm1>(std::move(device));
        other.setWindowTitle("another window");
        other.resize(120, 60);
    }
    ~Window()
    {
        if (form)
            form->ComPort1->SetConnected(false);
    }
    int opens() const { return static_cast<int>(fake->calls(FakeOp::Open).size()); }
    int pulses() const
    {
        int off = 0;
        for (const auto& call : fake->calls(FakeOp::Dtr))
            off += call.arg == 0;
        return off;
    }

    FakeDevice* fake = nullptr;
    std::unique_ptr<TForm1> form;
    QWidget other;
};

}  // namespace

class TestActivation : public QObject {
    Q_OBJECT

private slots:
    void oneBoxPerGenuineActivation_data()
    {
        QTest::addColumn<QString>("beforeMapped");
        QTest::addColumn<QString>("whileOpen");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("opens");

        QTest::newRow("the box and nothing more") << "" << "" << "" << 1;
        QTest::newRow("the activation given back") << "" << "" << "A" << 1;
        QTest::newRow("given back again and again") << "" << "" << "AAAAA" << 1;
        QTest::newRow("an activation before the box is mapped") << "A" << "" << "A" << 1;
        QTest::newRow("activations before the box is mapped") << "AA" << "" << "" << 1;
        QTest::newRow("activations and deactivations while open") << "" << "DADAA" << "A" << 1;
        QTest::newRow("off and on while it closes") << "" << "" << "DA" << 1;
        QTest::newRow("on, off and on while it closes") << "" << "" << "ADA" << 1;
        QTest::newRow("flapping while it closes") << "" << "" << "ADADADADA" << 1;
        QTest::newRow("the application without focus while open") << "" << "IVA" << "A" << 1;
        QTest::newRow("focus to nowhere as it closes") << "" << "" << "IVA" << 1;
        QTest::newRow("nowhere before mapped, off and on after") << "IV" << "D" << "DADA" << 1;
        // The user leaves for another application, or another window of ours, and comes back.
        QTest::newRow("back from another application") << "" << "" << "AIVA" << 2;
        QTest::newRow("back from another application twice") << "" << "" << "AIVAAIVA" << 3;
        QTest::newRow("back from another window of ours") << "" << "" << "FCF" << 2;
    }

    void oneBoxPerGenuineActivation()
    {
        QFETCH(QString, beforeMapped);
        QFETCH(QString, whileOpen);
        QFETCH(QString, after);
        QFETCH(int, opens);

        Window w(true);
        BoxPlayer player(*w.form, w.other, beforeMapped, whileOpen);
        w.form->show();
        QTRY_VERIFY(player.boxes >= 1 && !QApplication::activeModalWidget());
        deliver(*w.form, w.other, after);
        // Whatever a last step set going has run before the counts are read.
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCoreApplication::sendPostedEvents();

        QCOMPARE(w.opens(), opens);
        QCOMPARE(player.boxes, opens);
    }

    // On a working port the same orders give one reset pulse per genuine activation.
    void onePulsePerGenuineActivation_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("pulses");
        QTest::newRow("activated again and again") << "AAAA" << 1;
        QTest::newRow("off and on within the application") << "DADA" << 1;
        QTest::newRow("back from another application") << "IA" << 2;
        QTest::newRow("nowhere, then back, twice") << "IVAIVA" << 3;
        QTest::newRow("back from another window of ours") << "CF" << 2;
    }

    void onePulsePerGenuineActivation()
    {
        QFETCH(QString, steps);
        QFETCH(int, pulses);
        Window w(false);
        w.form->show();
        QTRY_COMPARE(w.pulses(), 1);
        deliver(*w.form, w.other, steps);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(w.pulses(), pulses);
        QCOMPARE(w.opens(), 1);  // the link stays open throughout
    }

    // A dialog of the panel's own other than the error box (the recording's file dialog)
    // is no absence either.
    void ownDialogIsNoAbsence()
    {
        Window w(false);
        w.form->show();
        QTRY_COMPARE(w.pulses(), 1);
        w.form->runOwnDialog([&] { deliver(*w.form, w.other, "DIVA"); });
        deliver(*w.form, w.other, "DA");
        QCOMPARE(w.pulses(), 1);
        deliver(*w.form, w.other, "IA");
        QCOMPARE(w.pulses(), 2);
    }

    // A box shown while the user is in another window of ours (the chart's, over the
    // window it belongs to) is no coming back either: not an activation while it is up,
    // nor the window's taking the activation back as it goes. Coming back after it is.
    void dialogWhileInAnotherWindowIsNoReturn()
    {
        Window w(false);
        w.form->show();
        QTRY_COMPARE(w.pulses(), 1);
        deliver(*w.form, w.other, "C");
        w.form->runOwnDialog([&] { deliver(*w.form, w.other, "A"); });
        deliver(*w.form, w.other, "F");
        QCoreApplication::sendPostedEvents();
        QCOMPARE(w.pulses(), 1);
        deliver(*w.form, w.other, "CF");
        QCoreApplication::sendPostedEvents();
        QCOMPARE(w.pulses(), 2);
    }

    // A box over that other window (the chart's own boxes stand over the chart) hands the
    // activation back to it as it goes: the user is still there, and coming back to the
    // window from there is a return. While it is up, nothing is.
    void dialogOverAnotherWindowLeavesTheUserThere()
    {
        Window w(false);
        w.form->show();
        QTRY_COMPARE(w.pulses(), 1);
        deliver(*w.form, w.other, "C");
        w.form->runOwnDialog([&] { deliver(*w.form, w.other, "ADA"); }, &w.other);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(w.pulses(), 1);
        deliver(*w.form, w.other, "F");
        QCoreApplication::sendPostedEvents();
        QCOMPARE(w.pulses(), 2);
    }
};

QTEST_MAIN(TestActivation)
#include "test_activation.moc"
