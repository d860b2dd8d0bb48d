// The Win32 face's event loop: calls posted from any thread run on the UI thread in the
// order posted, also while one of them runs a loop of its own; a timer fires once.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Win32EventLoop.h"
#include "WindowTestKit.h"

namespace {

using namespace std::chrono_literals;

using korvane::test::pumpUntil;

TEST(Win32EventLoop, RunsCallsFromOtherThreadsOnItsOwnInTheirOrder)
{
    korvane::Win32EventLoop loop;
    const DWORD uiThread = GetCurrentThreadId();
    constexpr int perThread = 2000;
    std::vector<int> seen[2];
    std::atomic<bool> elsewhere{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                loop.post([&, t, i] {
                    if (GetCurrentThreadId() != uiThread)
                        elsewhere = true;
                    seen[t].push_back(i);
                });
        });
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(pumpUntil([&] { return seen[0].size() == perThread && seen[1].size() == perThread; }));
    EXPECT_FALSE(elsewhere);
    for (const auto& calls : seen)
        for (int i = 0; i < perThread; ++i)
            ASSERT_EQ(calls[static_cast<std::size_t>(i)], i);
}

// A call that runs a loop of its own, as a message box does: the calls after it still
// run, in their order, inside that loop.
TEST(Win32EventLoop, CallsAfterOneThatRunsItsOwnLoopRunInsideIt)
{
    korvane::Win32EventLoop loop;
    std::vector<char> order;
    bool innerDone = false;
    loop.post([&] {
        order.push_back('A');
        innerDone = pumpUntil([&] { return order.size() == 4; }, 5s);
        order.push_back('a');
    });
    loop.post([&] { order.push_back('B'); });
    std::thread([&] { loop.post([&] { order.push_back('C'); }); }).join();
    loop.post([&] { order.push_back('D'); });
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 5; }));
    EXPECT_TRUE(innerDone);
    EXPECT_EQ(std::string(order.begin(), order.end()), "ABCDa");
}

TEST(Win32EventLoop, TimerFiresOnceAfterItsTime)
{
    korvane::Win32EventLoop loop;
    int fired = 0;
    bool later = false;
    std::chrono::steady_clock::time_point firedAt;
    auto timer = loop.makeTimer([&] {
        ++fired;
        firedAt = std::chrono::steady_clock::now();
    });
    auto marker = loop.makeTimer([&] { later = true; });
    const auto started = std::chrono::steady_clock::now();
    timer->start(30ms);
    EXPECT_TRUE(timer->active());
    marker->start(300ms);  // ten of the first one's periods
    ASSERT_TRUE(pumpUntil([&] { return later; }));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->active());
    // SetTimer may round down by a tick of the system's clock, never more.
    EXPECT_GE(firedAt - started, 30ms - 16ms);
}

TEST(Win32EventLoop, StoppedTimerDoesNotFireAndRestartedOneFiresOnceAtItsNewTime)
{
    korvane::Win32EventLoop loop;
    int stoppedFired = 0, restartedFired = 0;
    bool later = false;
    auto stopped = loop.makeTimer([&] { ++stoppedFired; });
    auto restarted = loop.makeTimer([&] { ++restartedFired; });
    auto marker = loop.makeTimer([&] { later = true; });
    stopped->start(20ms);
    stopped->stop();
    EXPECT_FALSE(stopped->active());
    restarted->start(10s);
    restarted->start(20ms);
    marker->start(300ms);
    ASSERT_TRUE(pumpUntil([&] { return later; }));
    EXPECT_EQ(stoppedFired, 0);
    EXPECT_EQ(restartedFired, 1);
}

// What the frame throttle does: start the timer again from its own timeout.
TEST(Win32EventLoop, TimerStartedFromItsOwnTimeoutFiresAgain)
{
    korvane::Win32EventLoop loop;
    int fired = 0;
    std::unique_ptr<korvane::UiTimer> timer;
    timer = loop.makeTimer([&] {
        if (++fired < 3)
            timer->start(15ms);
    });
    timer->start(15ms);
    ASSERT_TRUE(pumpUntil([&] { return fired == 3; }));
    EXPECT_FALSE(timer->active());
}

}  // namespace
