/*
 * Carries a stop signal out of handler context into the event loop over a non-blocking pipe. The
 * one global, signalPipe, gives onSignal() its write end and also marks that an object exists. The
 * constructor claims it before any handler goes in, and the destructor puts the old handlers back
 * before giving it up, so a handler installed here finds a live pipe.
 */
#include "StopSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "Retry.h"

namespace korvane {

namespace {

// The write end for the handler; a lock-free atomic is safe to read in a signal handler.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int number)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t written = ::write(signalPipe.load(), &byte, 1);  // a full pipe already holds a stop
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> stop) : stop_(std::move(stop))
{
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) < 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    int none = -1;
    // Only -1 is replaced, so a second object fails here. It closes its own pipe, since a
    // constructor that throws gets no destructor call.
    if (!signalPipe.compare_exchange_strong(none, pipe_[1])) {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        throw std::system_error(EBUSY, std::generic_category(), "stop signals are caught already");
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readPipe(); });
    for (std::size_t i = 0; i < std::size(caught); ++i) {
        ::sigaction(caught[i], nullptr, &previous_[i]);
        // installed_ stays false for a signal skipped here, so the destructor leaves it alone too.
        if (previous_[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        installed_[i] = ::sigaction(caught[i], &action, nullptr) == 0;
    }
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(caught); ++i) {
        if (installed_[i])
            ::sigaction(caught[i], &previous_[i], nullptr);
    }
    notifier_.reset();
    signalPipe.store(-1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void StopSignals::readPipe()
{
    unsigned char numbers[16];
    ssize_t n;
    while ((n = retryOnEintr([&] { return ::read(pipe_[0], numbers, sizeof numbers); })) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            stop_(numbers[i]);
    }
}

}  // namespace korvane
