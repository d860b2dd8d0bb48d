#pragma once
// A built program run as a child process with an environment of the test's choosing, stdin
// from /dev/null, its stdout and stderr collected (or written to a file), and what strace
// saw it open.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Eventually.h"

extern char** environ;

namespace korvane {

struct Finished {
    int status = -1;  // exit code, or -1 when killed or not started
    std::string out, err;
};

// This process's environment less the variables named in `drop`, then `add` ("NAME=value"),
// which replaces what this process has of the same names.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& drop,
                                                const std::vector<std::string>& add)
{
    std::vector<std::string> names = drop;
    for (const std::string& entry : add)
        names.push_back(entry.substr(0, entry.find('=')));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool dropped = false;
        for (const std::string& name : names)
            dropped = dropped || entry.rfind(name + "=", 0) == 0;
        if (!dropped)
            env.push_back(entry);
    }
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

// How a child is started.
struct Launch {
    std::vector<std::string> args;  // the program (looked up on PATH without a slash) and its arguments
    std::vector<std::string> env;   // its whole environment
    std::string outputPath;         // empty: stdout and stderr to pipes that finish() collects; else both to this file
    std::optional<rlim_t> fileSizeLimit;
};

class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, std::vector<std::string> env)
        : ChildProcess(Launch{std::move(args), std::move(env), {}, {}})
    {
    }
    explicit ChildProcess(const Launch& launch)
    {
        if (launch.args.empty())
            return;
        const std::string program = onPath(launch.args.front());
        std::vector<std::string> args = launch.args, env = launch.env;
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2] = {-1, -1}, err[2] = {-1, -1}, failed[2] = {-1, -1};
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        bool ready = in >= 0 && ::pipe2(failed, O_CLOEXEC) == 0;
        if (launch.outputPath.empty()) {
            ready = ready && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0;
        } else {
            out[1] = ::open(launch.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ready = ready && out[1] >= 0;
        }
        const int errTo = launch.outputPath.empty() ? err[1] : out[1];
        const rlim_t size = launch.fileSizeLimit.value_or(RLIM_INFINITY);
        const rlimit limit{size, size};
        const bool limited = launch.fileSizeLimit.has_value();
        if (ready)
            pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            onto(in, STDIN_FILENO);
            onto(out[1], STDOUT_FILENO);
            onto(errTo, STDERR_FILENO);
            if (limited)
                ::setrlimit(RLIMIT_FSIZE, &limit);
            ::execve(program.c_str(), argv.data(), envp.data());
            const int error = errno;
            (void)!::write(failed[1], &error, sizeof error);
            ::_exit(127);
        }
        for (int fd : {in, out[1], err[1], failed[1]})
            closeIfOpen(fd);
        out_ = out[0];
        err_ = err[0];
        // The exec closes the report pipe; an error number on it means the program never ran.
        int error = 0;
        ssize_t n = -1;
        while (pid_ > 0 && (n = ::read(failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        closeIfOpen(failed[0]);
        if (pid_ > 0 && n > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (pid_ <= 0) {
            closeIfOpen(out[0]);
            closeIfOpen(err[0]);
            out_ = err_ = -1;
        }
    }
    ~ChildProcess()
    {
        kill();
        (void)finish(std::chrono::seconds(10));
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running()
    {
        reap(WNOHANG);
        return pid_ > 0 && !status_;
    }
    void signal(int number) const
    {
        if (pid_ > 0 && !status_)
            ::kill(pid_, number);
    }
    void kill() const { signal(SIGKILL); }

    // Its wait status once it has ended, or nothing if it does not end within `bound`.
    std::optional<int> wait(std::chrono::milliseconds bound)
    {
        if (pid_ > 0)
            eventually([&] { return reap(WNOHANG); }, bound);
        return status_;
    }

    // Collects both streams until the child closes them and ends, or kills it once `bound`
    // has passed (which only keeps a broken test from hanging).
    Finished finish(std::chrono::milliseconds bound = std::chrono::seconds(60))
    {
        Finished done;
        if (pid_ <= 0)
            return done;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string* sinks[2] = {&done.out, &done.err};
        const auto until = std::chrono::steady_clock::now() + bound;
        int open = (out_ >= 0) + (err_ >= 0);
        while (open > 0 && std::chrono::steady_clock::now() < until) {
            if (::poll(fds, 2, 1000) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[4096];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        const bool whole = open == 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (!whole || !wait(std::max(left, std::chrono::milliseconds(0)))) {
            kill();
            reap(0);
        }
        if (whole && status_ && WIFEXITED(*status_))
            done.status = WEXITSTATUS(*status_);
        closeIfOpen(out_);
        closeIfOpen(err_);
        out_ = err_ = -1;
        pid_ = -1;
        status_.reset();
        return done;
    }

private:
    // `program` as execvp would find it.
    static std::string onPath(const std::string& program)
    {
        const char* path = std::getenv("PATH");
        if (program.find('/') != std::string::npos || !path)
            return program;
        std::istringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');) {
            std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return program;
    }
    // In the child: `fd` as `target`, also where it already is (then only kept over the exec).
    static void onto(int fd, int target)
    {
        if (fd == target)
            ::fcntl(fd, F_SETFD, 0);
        else
            ::dup2(fd, target);
    }
    static void closeIfOpen(int fd)
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool reap(int options)
    {
        if (pid_ <= 0 || status_)
            return status_.has_value();
        int status = 0;
        if (::waitpid(pid_, &status, options) != pid_)
            return false;
        status_ = status;
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::optional<int> status_;  // the wait status, once it has ended
};

// Runs `args` to its end.
inline Finished runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    ChildProcess child(args, env);
    return child.finish();
}

// The lines of a program's output, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What goes before a program to have strace write its opens, and the calls in `more`
// ("connect"), to `traceFile`.
inline std::vector<std::string> straceOpens(const std::string& traceFile, const std::string& more = "")
{
    const std::string calls = "trace=open,openat,openat2,creat" + (more.empty() ? "" : "," + more);
    return {"strace", "-f", "-qq", "-e", calls, "-o", traceFile};
}

// Every file that the traced program opened, as strace wrote them down, less directories and
// O_PATH handles, which reach no driver.
inline std::vector<std::string> openedFiles(const std::string& traceFile)
{
    static const std::regex call(R"re((open|openat|openat2|creat)\((AT_FDCWD, |\d+, )?"([^"]*)", ([^)]*)\))re");
    std::vector<std::string> paths;
    std::ifstream trace(traceFile);
    for (std::string line; std::getline(trace, line);) {
        std::smatch match;
        if (std::regex_search(line, match, call) && match[4].str().find("O_DIRECTORY") == std::string::npos &&
            match[4].str().find("O_PATH") == std::string::npos)
            paths.push_back(match[3]);
    }
    return paths;
}

}  // namespace korvane
