// The display handoff: the newest text wins, at most one update is on its way, a lone text
// is shown at once, and while texts stream the display changes at most once a frame.

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "DisplayHandoff.h"
#include "QueuedCallCounter.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Shown {
    QString text;
    Clock::time_point at;
};

}  // namespace

class TestHandoff : public QObject {
    Q_OBJECT

    std::vector<Shown> shown;
    korvane::DisplayHandoff* handoff = nullptr;
    korvane::QueuedCallCounter* queued = nullptr;  // updates on their way to the UI thread

private slots:
    void init()
    {
        shown.clear();
        handoff = new korvane::DisplayHandoff([this](const QString& t) { shown.push_back({t, Clock::now()}); }, this);
        queued = new korvane::QueuedCallCounter(handoff);
    }
    void cleanup()
    {
        delete queued;
        delete handoff;
    }

    void postsBeforeTheUiTurnCollapseIntoTheNewest()
    {
        for (int i = 0; i < 1000; ++i)
            handoff->post(QString::number(i));
        QCoreApplication::processEvents();
        QCOMPARE(queued->total(), 1);
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].text, QString("999"));
    }

    void aLoneTextIsShownWithoutWaitingForAFrame()
    {
        QTest::qWait(2 * korvane::DisplayHandoff::frame.count());
        handoff->post("7");
        QCoreApplication::processEvents();  // no timer involved: one turn of the loop
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].text, QString("7"));
    }

    void aStreamChangesTheDisplayAtMostOnceAFrameAndEndsOnTheLast()
    {
        std::atomic<bool> done{false};
        std::thread monitor([&] {
            for (int i = 0; i <= 2000; ++i) {
                handoff->post(QString::number(i));
                std::this_thread::sleep_for(50us);
            }
            done = true;
        });
        QTRY_VERIFY(done.load());
        monitor.join();
        QTRY_VERIFY(!shown.empty() && shown.back().text == QString("2000"));
        QCOMPARE(queued->mostAtOnce(), 1);
        QVERIFY(shown.size() >= 2);
        for (std::size_t i = 1; i < shown.size(); ++i) {
            QVERIFY2(shown[i].at - shown[i - 1].at >= korvane::DisplayHandoff::frame - 1ms,
                     qPrintable(QString("shows %1 and %2 less than a frame apart").arg(i - 1).arg(i)));
            QVERIFY(shown[i].text.toInt() > shown[i - 1].text.toInt());  // never older after newer
        }
    }

    void showPendingShowsWhatIsOnItsWayAndPostingGoesOn()
    {
        handoff->post("300");
        handoff->showPending();
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].text, QString("300"));
        QTest::qWait(3 * korvane::DisplayHandoff::frame.count());
        QCOMPARE(queued->total(), 1);  // the delivery already queued came and showed nothing twice
        QCOMPARE(shown.size(), std::size_t(1));

        // A text held back by the frame is shown too, and the next post still gets through.
        handoff->post("301");
        handoff->post("302");
        QCoreApplication::processEvents();
        handoff->post("303");
        handoff->showPending();
        QCOMPARE(shown.back().text, QString("303"));
        handoff->post("304");
        QTRY_COMPARE(shown.back().text, QString("304"));
        handoff->showPending();  // nothing on its way: nothing shown
        QCOMPARE(shown.back().text, QString("304"));
    }

    void showNowDropsWhatIsOlder()
    {
        handoff->post("300");
        handoff->showNow("0");
        QTest::qWait(3 * korvane::DisplayHandoff::frame.count());
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown.back().text, QString("0"));
    }
};

QTEST_GUILESS_MAIN(TestHandoff)
#include "test_handoff.moc"
