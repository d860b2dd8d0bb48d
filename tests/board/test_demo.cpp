// The demo: the unchanged window on the in-process virtual board, offscreen, in real time.

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "Form1.h"
#include "FormHarness.h"
#include "VirtualBoardDevice.h"

namespace {

// One window on its own virtual board. The constructor returns once the window is active, since it
// is activation that opens the port and resets the board.
struct Demo {
    Demo()
    {
        auto device = std::make_unique<korvane::VirtualBoardDevice>();
        // The probe has to be taken before the device moves into the form; afterwards it is the
        // test's view of the board's state.
        board = device->probe();
        form = std::make_unique<TForm1>(std::move(device));
        form->show();
        QTRY_VERIFY(form->isActiveWindow());
    }
    void sendSetPoint(const QString& text)
    {
        form->Edit2->setFocus();
        form->Edit2->clear();
        QTest::keyClicks(form->Edit2, text);
        QTest::keyClick(form->Edit2, Qt::Key_Return);
    }

    // Declared before the form, so it is still there while the form is being destroyed.
    korvane::ErrorBoxWatcher boxes;
    std::shared_ptr<const korvane::BoardProbe> board;
    std::unique_ptr<TForm1> form;
};

constexpr int climbMs = 5000;  // the motor settles in about two seconds

}  // namespace

class TestDemo : public QObject {
    Q_OBJECT

private slots:
    void activationResetsTheBoard()
    {
        Demo d;
        QVERIFY(d.form->ComPort1->Connected());
        // Exactly one restart: the activation must reset the board, and must not do it twice.
        QCOMPARE(d.board->state().restarts, 1);
        QVERIFY(!d.board->state().inReset);
        QCOMPARE(d.form->Edit1->text(), QString("0"));
        QVERIFY(d.boxes.boxes().empty());
    }

    void setPointReachesTheDisplay()
    {
        Demo d;
        d.sendSetPoint("300");
        // Compared without waiting, so both halves of the message must have reached the board by
        // the time the key press returns.
        QCOMPARE(d.board->state().setPoint, 300);
        QTRY_COMPARE_WITH_TIMEOUT(d.form->Edit1->text(), QString("300"), climbMs);
        d.sendSetPoint("600");  // nine bits reach the board
        QTRY_COMPARE_WITH_TIMEOUT(d.form->Edit1->text(), QString("344"), climbMs);
    }

    void resetStopAndResume()
    {
        Demo d;
        d.sendSetPoint("200");
        QTRY_COMPARE_WITH_TIMEOUT(d.form->Edit1->text(), QString("200"), climbMs);

        d.form->BitBtn1->click();  // Reset: the board restarts from rest
        // The display must show 0 as soon as the click returns, not when the next report arrives.
        QCOMPARE(d.form->Edit1->text(), QString("0"));
        QCOMPARE(d.board->state().restarts, 2);
        QCOMPARE(d.board->state().setPoint, 0);
        d.sendSetPoint("200");
        // Stops waiting at 50, well short of 200, so that Stop comes while the motor is still
        // climbing. Once settled, a running display would look the same as a frozen one.
        QTRY_VERIFY_WITH_TIMEOUT(d.form->Edit1->text().toInt() > 50, climbMs);

        d.form->BitBtn3->click();  // Stop freezes the display
        QCOMPARE(d.form->windowTitle(), QString(korvane::stopTitle));
        QTest::qWait(50);  // an update already on its way may still land
        const QString frozen = d.form->Edit1->text();
        QTest::qWait(400);
        QCOMPARE(d.form->Edit1->text(), frozen);

        d.form->BitBtn1->click();  // Reset after Stop resumes
        QVERIFY(d.form->ComPort1->Connected());
        QCOMPARE(d.form->windowTitle(), QString(korvane::resetTitle));
        // A value not shown before, so the display can reach it only if reports are coming through
        // again.
        d.sendSetPoint("100");
        QTRY_COMPARE_WITH_TIMEOUT(d.form->Edit1->text(), QString("100"), climbMs);
        QVERIFY(d.boxes.boxes().empty());
    }
};

QTEST_MAIN(TestDemo)
#include "test_demo.moc"
