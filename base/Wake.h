#pragma once
// Wakes one waiting thread from any other without ever making the ringer wait. A ring
// costs a system call only while the waiter sleeps for it; the waiter's sleeps can have
// a time limit. One waiting thread per Wake.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace korvane {

class Wake {
public:
    Wake();  // throws std::system_error when the system has no descriptor or event to give
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    // Any thread: wakes the waiter from wait().
    void ring();
    // Any thread: wakes it from wait() and from pause() alike.
    void interrupt();

    // Waiter: the rings so far. Read it before looking for work; wait() then sleeps only
    // if nothing rang since.
    std::uint32_t rings() const { return rings_.load(std::memory_order_seq_cst); }
    // Waiter: sleeps until a ring after `seen`, or `limit`; false when the limit passed.
    bool wait(std::uint32_t seen, std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Waiter: sleeps for `limit` unless interrupted; ordinary rings do not cut it short.
    void pause(std::chrono::milliseconds limit);

private:
    // Each system's half: the signal a sleeping waiter is woken by. It holds at most one
    // wake-up, however often it is given; a sleep takes it.
    void signal();
    void sleepOnDescriptor(int timeoutMs);  // -1: no limit

    std::intptr_t native_;  // an eventfd, or a Win32 auto-reset event's handle
    std::atomic<std::uint32_t> rings_{0};
    std::atomic<std::uint32_t> interrupts_{0};
    std::atomic<bool> sleeping_{false};
};

}  // namespace korvane
