// TComPort on the POSIX device under stress and on bad paths: thousands of opens and
// closes while the far side floods, and every kind of thing a port path may wrongly name.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BadDevices.h"
#include "ComPort.h"
#include "ManualLoop.h"
#include "Eventually.h"
#include "ProcessProbe.h"
#include "PseudoTerminal.h"

using namespace std::chrono_literals;
using korvane::BadDevice;
using korvane::BadDeviceBench;
using korvane::BadDeviceCase;

TEST(PtyStorm, OpenCloseCyclesWhileTheFarSideFloods)
{
    const int cycles = korvane::stormRounds(10000, 1000);
    korvane::PseudoTerminal pty;
    korvane::ManualLoop loop;
    TComPort port(korvane::makePosixDevice(), loop);
    port.Port = pty.slavePath();
    std::atomic<bool> closed{true};
    std::atomic<bool> lateEvent{false};
    std::atomic<long> events{0};
    port.OnRxChar = [&](TObject*, int) {
        if (closed)
            lateEvent = true;
        (void)port.ReadStr(2);
        ++events;
    };
    korvane::ProgressWatchdog guard("open/close storm", 60s);
    std::jthread flood([&pty](std::stop_token stop) {
        std::string chunk;
        for (int i = 0; i < 256; ++i)
            chunk += static_cast<char>(i);
        while (!stop.stop_requested()) {
            if (pty.writeSome(chunk) == 0)
                std::this_thread::sleep_for(50us);  // the line is full or nobody has it open
        }
    });

    int fds = 0;
    int threads = 0;
    long rssBefore = 0;
    auto started = std::chrono::steady_clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        closed = false;
        ASSERT_NO_THROW(port.SetConnected(true)) << "cycle " << cycle;
        ASSERT_TRUE(port.Connected()) << "cycle " << cycle;
        if (cycle % 100 == 0) {
            // Now and then the flood must get through before the close, whatever the load.
            const long before = events;
            ASSERT_TRUE(korvane::eventually([&] { return events > before; })) << "no event in cycle " << cycle;
        }
        ASSERT_NO_THROW(port.SetConnected(false)) << "cycle " << cycle;
        closed = true;
        ASSERT_FALSE(port.Connected()) << "cycle " << cycle;
        if (cycle == 99) {  // the allocator and the flood have settled by now
            fds = korvane::openDescriptors();
            threads = korvane::threadsRunning();
            rssBefore = korvane::residentKiB();
        }
        guard.tick();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    const long rssAfter = korvane::residentKiB();
    std::printf("%d open/close cycles in %.2f s, %ld events, RSS %ld -> %ld KiB\n", cycles,
                std::chrono::duration<double>(took).count(), events.load(), rssBefore, rssAfter);
    EXPECT_FALSE(lateEvent) << "OnRxChar after a close had returned";
    EXPECT_EQ(korvane::openDescriptors(), fds) << "descriptors left open";
    EXPECT_EQ(korvane::threadsRunning(), threads) << "threads left running";
    // Generous: a leak of a few hundred bytes a cycle would pass it. A sanitizer's shadow
    // and quarantine grow by themselves, so only a plain build judges.
    if (!korvane::sanitizedBuild) {
        EXPECT_LT(rssAfter - rssBefore, 8 * 1024) << "memory grew over the storm";
    }
}

namespace {

struct OpenOutcome {
    bool opened = false;
    int code = 0;
    int err = 0;
    std::string text;
};

OpenOutcome tryOpen(const std::string& path)
{
    korvane::ManualLoop loop;
    TComPort port(korvane::makePosixDevice(), loop);
    port.Port = path;
    OpenOutcome outcome;
    try {
        port.SetConnected(true);
        outcome.opened = port.Connected();
        port.SetConnected(false);
    } catch (const EComPort& e) {
        outcome.code = e.Code();
        outcome.err = e.OsError();
        outcome.text = e.what();
    }
    return outcome;
}

// The same try from a child process that has turned into nobody, for a root run.
OpenOutcome tryOpenAsNobody(const std::string& path, bool& couldDrop)
{
    const passwd* nobody = ::getpwnam("nobody");
    couldDrop = nobody != nullptr;
    if (!couldDrop)
        return {};
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    int out[2];
    if (::pipe(out) != 0)
        return {};
    pid_t child = ::fork();
    if (child == 0) {
        // This test's process has no other thread at this point: the child may allocate.
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        OpenOutcome o = tryOpen(path);
        std::string line = std::to_string(o.opened) + ' ' + std::to_string(o.code) + ' ' +
                           std::to_string(o.err) + ' ' + o.text;
        (void)!::write(out[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string line;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    couldDrop = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    OpenOutcome o;
    int opened = 0;
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %n", &opened, &o.code, &o.err, &consumed) >= 3) {
        o.opened = opened != 0;
        o.text = line.substr(static_cast<std::size_t>(consumed));
    }
    return o;
}

class BadPath : public ::testing::TestWithParam<BadDeviceCase> {};

}  // namespace

TEST_P(BadPath, GivesTheOpenErrorAndALaterOpenWorksOnceTheCauseIsGone)
{
    const auto& c = GetParam();
    BadDeviceBench bench;
    bench.make(c.kind);
    // Root may open what the mode forbids; the refusal is checked as a user who may not.
    const bool asNobody = c.kind == BadDevice::NoPermission && ::geteuid() == 0;
    bool couldDrop = true;
    OpenOutcome refused = asNobody ? tryOpenAsNobody(bench.path(), couldDrop) : tryOpen(bench.path());
    if (!couldDrop)
        GTEST_SKIP() << "running as root, and no child could turn into nobody";
    EXPECT_FALSE(refused.opened);
    EXPECT_EQ(refused.code, opOpen) << refused.text;
    EXPECT_EQ(refused.err, c.err) << refused.text;
    EXPECT_EQ(refused.text, "Unable to open com port (win error code: " + std::to_string(c.err) + ")");

    bench.heal();
    OpenOutcome later = asNobody ? tryOpenAsNobody(bench.path(), couldDrop) : tryOpen(bench.path());
    EXPECT_TRUE(later.opened) << later.text;
}

INSTANTIATE_TEST_SUITE_P(EachKind, BadPath, ::testing::ValuesIn(korvane::badDeviceCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });
