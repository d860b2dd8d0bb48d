#pragma once
// A system call that a signal interrupted is simply made again.

#include <cerrno>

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

}  // namespace korvane
