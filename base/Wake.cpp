#include "Wake.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Retry.h"
#endif

#include <cerrno>
#include <system_error>

namespace korvane {

// The counter and the sleeping flag are both sequentially consistent: either the ringer
// sees the waiter asleep, or the waiter sees the ring before it sleeps. The first ringer
// to see it asleep takes the flag, so one sleep costs one system call however many ring.
void Wake::ring()
{
    rings_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) && sleeping_.exchange(false, std::memory_order_seq_cst))
        signal();
}

void Wake::interrupt()
{
    interrupts_.fetch_add(1, std::memory_order_seq_cst);
    rings_.fetch_add(1, std::memory_order_seq_cst);
    signal();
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
    // The signal may still hold a ring that wait() did not need to sleep for.
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || interrupts_.load(std::memory_order_seq_cst) != seen)
            return;
        sleepOnDescriptor(static_cast<int>(left));
    }
}

#ifdef _WIN32

// An auto-reset event: set once for any number of rings, cleared by the wait it ends.
Wake::Wake() : native_(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, FALSE, FALSE, nullptr)))
{
    if (native_ == 0)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEventW");
}

Wake::~Wake()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void Wake::signal()
{
    (void)::SetEvent(reinterpret_cast<HANDLE>(native_));
}

void Wake::sleepOnDescriptor(int timeoutMs)
{
    (void)::WaitForSingleObject(reinterpret_cast<HANDLE>(native_),
                                timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
}

#else

Wake::Wake() : native_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (native_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wake::~Wake()
{
    ::close(static_cast<int>(native_));
}

void Wake::signal()
{
    (void)::eventfd_write(static_cast<int>(native_), 1);
}

void Wake::sleepOnDescriptor(int timeoutMs)
{
    const int fd = static_cast<int>(native_);
    pollfd in{fd, POLLIN, 0};
    if (retryOnEintrWithin(timeoutMs, [&](int left) { return ::poll(&in, 1, left); }) > 0) {
        eventfd_t value;
        (void)::eventfd_read(fd, &value);  // rings merge: one read takes them all
    }
}

#endif

}  // namespace korvane
