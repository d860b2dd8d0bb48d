#pragma once
// Waiting in tests for what another thread does.

#include <chrono>
#include <thread>

namespace korvane {

// Waits until `done` holds; the bound is generous and only stops a broken test hanging.
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds bound = std::chrono::milliseconds(5000))
{
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace korvane
