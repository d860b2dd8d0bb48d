// The demo: the unchanged window on the in-process virtual board, offscreen, in real time.

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <memory>

#include "Eventually.h"
#include "Form1.h"
#include "FormHarness.h"
#include "LinkEvents.h"
#include "VirtualBoardDevice.h"

namespace {

// The reports the window decodes, heard as the watch beside it hears them.
class DecodedReports final : public korvane::LinkEvents {
public:
    void report(int speed) override
    {
        last_ = speed;
        ++count_;
    }
    void setPointSent(int) override {}
    void resetGiven() override {}
    void linkOpened() override {}
    void linkStopped() override {}
    void linkLost(int) override {}

    int count() const { return count_; }
    int last() const { return last_; }

private:
    std::atomic<int> last_{-1};
    std::atomic<int> count_{0};
};

struct Demo {
    Demo()
    {
        auto device = std::make_unique<korvane::VirtualBoardDevice>();
        board = device->probe();
        form = std::make_unique<TForm1>(std::move(device), &decoded);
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

    korvane::ErrorBoxWatcher boxes;
    std::shared_ptr<const korvane::BoardProbe> board;
    DecodedReports decoded;  // before the window: its port reports here until it goes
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
        QCOMPARE(d.form->Edit1->text(), QString("0"));
        QCOMPARE(d.board->state().restarts, 2);
        QCOMPARE(d.board->state().setPoint, 0);
        d.sendSetPoint("200");
        QTRY_VERIFY_WITH_TIMEOUT(d.form->Edit1->text().toInt() > 50, climbMs);

        // Stop while the display is behind: the UI thread does not run here, so the
        // update for a newer report than the one shown waits in its queue.
        const int before = d.decoded.count();
        QVERIFY2(korvane::eventually([&] {
                     return d.decoded.count() >= before + 2 &&
                            QString::number(d.decoded.last()) != d.form->Edit1->text();
                 }),
                 "no report newer than the one shown (has the motor settled?)");
        d.form->BitBtn3->click();  // Stop freezes the display at the last report decoded
        QCOMPARE(d.form->windowTitle(), QString(korvane::stopTitle));
        const QString frozen = d.form->Edit1->text();
        QCOMPARE(frozen, QString::number(d.decoded.last()));
        QTest::qWait(400);  // nothing lands after Stop: a quiet time on purpose
        QCOMPARE(d.form->Edit1->text(), frozen);

        d.form->BitBtn1->click();  // Reset after Stop resumes
        QVERIFY(d.form->ComPort1->Connected());
        QCOMPARE(d.form->windowTitle(), QString(korvane::resetTitle));
        d.sendSetPoint("100");
        QTRY_COMPARE_WITH_TIMEOUT(d.form->Edit1->text(), QString("100"), climbMs);
        QVERIFY(d.boxes.boxes().empty());
    }
};

QTEST_MAIN(TestDemo)
#include "test_demo.moc"
