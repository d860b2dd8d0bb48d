// The recorder's one wake-up: no ring is lost whichever side comes first, an ordinary
// ring leaves a pause alone and an interrupt ends it, and a limited wait ends on its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ProcessProbe.h"
#include "Wake.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Wake, ARingBeforeTheWaitIsNotLost)
{
    korvane::Wake wake;
    std::uint32_t seen = wake.rings();
    wake.ring();
    EXPECT_TRUE(wake.wait(seen, 5s));
}

// Ringer and waiter meet in every order the scheduler picks; a lost wake-up shows as a
// wait that runs out.
TEST(Wake, EveryRingFromAnotherThreadEndsTheWait)
{
    korvane::Wake wake;
    const int rounds = korvane::stormRounds(2000, 200);
    for (int round = 0; round < rounds; ++round) {
        std::uint32_t seen = wake.rings();
        Clock::duration took{};
        std::thread waiter([&] {
            auto start = Clock::now();
            wake.wait(seen, 2s);
            took = Clock::now() - start;
        });
        if (round % 2)
            std::this_thread::yield();
        wake.ring();
        waiter.join();
        ASSERT_LT(took, 2s) << "round " << round << ": the ring was lost and the wait ran to its limit";
    }
}

// A waiter already asleep is woken by the ring. Where threads start slowly (under Wine)
// the storm above mostly rings first; here the waiter is given time to fall asleep, and
// the test holds whichever comes first.
TEST(Wake, ARingWakesAWaiterAsleep)
{
    korvane::Wake wake;
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> waiting{false};
        std::uint32_t seen = wake.rings();
        Clock::duration took{};
        std::thread waiter([&] {
            waiting = true;
            auto start = Clock::now();
            wake.wait(seen, 5s);
            took = Clock::now() - start;
        });
        while (!waiting)
            std::this_thread::yield();
        std::this_thread::sleep_for(50ms);
        wake.ring();
        waiter.join();
        ASSERT_LT(took, 5s) << "round " << round << ": the ring did not wake the sleeping waiter";
    }
}

TEST(Wake, APauseLastsThroughRingsAndEndsOnAnInterrupt)
{
    korvane::Wake wake;
    std::atomic<bool> pausing{true};
    std::thread ringer([&] {
        while (pausing)
            wake.ring();
    });
    auto start = Clock::now();
    wake.pause(200ms);
    auto took = Clock::now() - start;
    pausing = false;
    ringer.join();
    EXPECT_GE(took, 200ms);

    std::thread interrupter([&] {
        std::this_thread::sleep_for(20ms);
        wake.interrupt();
    });
    start = Clock::now();
    wake.pause(5s);
    interrupter.join();
    EXPECT_LT(Clock::now() - start, 5s) << "the interrupt did not end the pause";
}

TEST(Wake, ALimitedWaitEndsByItself)
{
    korvane::Wake wake;
    auto start = Clock::now();
    EXPECT_FALSE(wake.wait(wake.rings(), 50ms));
    EXPECT_GE(Clock::now() - start, 50ms);
}
