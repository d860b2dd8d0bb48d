#pragma once
// A system call that a signal interrupted is simply made again; a wait with a time limit
// is made again with what is left of its time.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace korvane {

// Calls `call` until it returns something other than -1 with errno EINTR; errno is left
// as the last call set it.
template <typename Call>
auto retryOnEintr(Call call)
{
    decltype(call()) rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// For a wait of at most `timeoutMs` (-1: no limit): calls `call(ms)` with the time left
// until the deadline set at the first call, until it returns something other than -1 with
// errno EINTR. However often a signal comes, the wait ends at its deadline; once that has
// passed, the call is made with 0, so that it still tells what is ready.
template <typename Call>
auto retryOnEintrWithin(int timeoutMs, Call call)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int left = timeoutMs;
    for (;;) {
        auto rc = call(left);
        if (!(rc < 0 && errno == EINTR))
            return rc;
        if (timeoutMs >= 0) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
        }
    }
}

}  // namespace korvane
