// The display handoff on the Qt face's loop: the newest speed wins, at most one update is
// on its way, a lone speed is shown at once, and while speeds stream the display changes
// at most once a frame.

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "DisplayHandoff.h"
#include "QtEventLoop.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Shown {
    int speed;
    Clock::time_point at;
};

}  // namespace

class TestHandoff : public QObject {
    Q_OBJECT

    std::vector<Shown> shown;
    korvane::QtEventLoop* loop = nullptr;  // counts the updates on their way to the UI thread
    korvane::DisplayHandoff* handoff = nullptr;

private slots:
    void init()
    {
        shown.clear();
        loop = new korvane::QtEventLoop;
        handoff = new korvane::DisplayHandoff([this](int speed) { shown.push_back({speed, Clock::now()}); }, *loop);
    }
    void cleanup()
    {
        delete handoff;
        delete loop;
    }

    void postsBeforeTheUiTurnCollapseIntoTheNewest()
    {
        for (int i = 0; i < 1000; ++i)
            handoff->post(i);
        QCoreApplication::processEvents();
        QCOMPARE(loop->total(), 1);
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].speed, 999);
    }

    void aLoneTextIsShownWithoutWaitingForAFrame()
    {
        QTest::qWait(2 * korvane::DisplayHandoff::frame.count());
        handoff->post(7);
        QCoreApplication::processEvents();  // no timer involved: one turn of the loop
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].speed, 7);
    }

    void aStreamChangesTheDisplayAtMostOnceAFrameAndEndsOnTheLast()
    {
        std::atomic<bool> done{false};
        std::thread monitor([&] {
            for (int i = 0; i <= 2000; ++i) {
                handoff->post(i);
                std::this_thread::sleep_for(50us);
            }
            done = true;
        });
        QTRY_VERIFY(done.load());
        monitor.join();
        QTRY_VERIFY(!shown.empty() && shown.back().speed == 2000);
        QCOMPARE(loop->mostAtOnce(), 1);
        QVERIFY(shown.size() >= 2);
        for (std::size_t i = 1; i < shown.size(); ++i) {
            QVERIFY2(shown[i].at - shown[i - 1].at >= korvane::DisplayHandoff::frame - 1ms,
                     qPrintable(QString("shows %1 and %2 less than a frame apart").arg(i - 1).arg(i)));
            QVERIFY(shown[i].speed > shown[i - 1].speed);  // never older after newer
        }
    }

    void showPendingShowsWhatIsOnItsWayAndPostingGoesOn()
    {
        handoff->post(300);
        handoff->showPending();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].speed, 300);
        QTest::qWait(3 * korvane::DisplayHandoff::frame.count());
        QCOMPARE(loop->total(), 1);  // the delivery already queued came and showed nothing twice
        QCOMPARE(shown.size(), std::size_t(1));

        // A speed held back by the frame is shown too, and the next post still gets through.
        handoff->post(301);
        handoff->post(302);
        QCoreApplication::processEvents();
        handoff->post(303);
        handoff->showPending();
        QCOMPARE(shown.back().speed, 303);
        handoff->post(304);
        QTRY_COMPARE(shown.back().speed, 304);
        handoff->showPending();  // nothing on its way: nothing shown
        QCOMPARE(shown.back().speed, 304);
    }

    void showNowDropsWhatIsOlder()
    {
        handoff->post(300);
        handoff->showNow(0);
        QTest::qWait(3 * korvane::DisplayHandoff::frame.count());
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown.back().speed, 0);
    }
};

QTEST_GUILESS_MAIN(TestHandoff)
#include "test_handoff.moc"
