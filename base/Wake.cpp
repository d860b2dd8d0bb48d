#include "Wake.h"

#include "Retry.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvane {

Wake::Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wake::~Wake()
{
    ::close(fd_);
}

// The counter and the sleeping flag are both sequentially consistent: either the ringer
// sees the waiter asleep, or the waiter sees the ring before it sleeps. The first ringer
// to see it asleep takes the flag, so one sleep costs one system call however many ring.
void Wake::ring()
{
    rings_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) && sleeping_.exchange(false, std::memory_order_seq_cst))
        (void)::eventfd_write(fd_, 1);
}

void Wake::interrupt()
{
    interrupts_.fetch_add(1, std::memory_order_seq_cst);
    rings_.fetch_add(1, std::memory_order_seq_cst);
    (void)::eventfd_write(fd_, 1);
}

bool Wake::wait(std::uint32_t seen, std::optional<std::chrono::milliseconds> limit)
{
    using Clock = std::chrono::steady_clock;
    const auto until = limit ? Clock::now() + *limit : Clock::time_point::max();
    for (;;) {
        sleeping_.store(true, std::memory_order_seq_cst);
        if (rings() != seen) {
            sleeping_.store(false, std::memory_order_seq_cst);
            return true;
        }
        int timeoutMs = -1;
        if (limit) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                sleeping_.store(false, std::memory_order_seq_cst);
                return false;
            }
            timeoutMs = static_cast<int>(left);
        }
        sleepOnDescriptor(timeoutMs);
        sleeping_.store(false, std::memory_order_seq_cst);
    }
}

void Wake::pause(std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + limit;
    const std::uint32_t seen = interrupts_.load(std::memory_order_seq_cst);
    // The descriptor may still hold a ring that wait() did not need to sleep for.
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || interrupts_.load(std::memory_order_seq_cst) != seen)
            return;
        sleepOnDescriptor(static_cast<int>(left));
    }
}

void Wake::sleepOnDescriptor(int timeoutMs)
{
    pollfd in{fd_, POLLIN, 0};
    if (retryOnEintrWithin(timeoutMs, [&](int left) { return ::poll(&in, 1, left); }) > 0) {
        eventfd_t value;
        (void)::eventfd_read(fd_, &value);  // rings merge: one read takes them all
    }
}

}  // namespace korvane
