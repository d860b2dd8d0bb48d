#pragma once
// A built program run as a child process with an environment of the test's choosing,
// its stdout and stderr collected, stdin from /dev/null.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace korvane {

struct Finished {
    int status = -1;  // exit code, or -1 when killed or not started
    std::string out, err;
};

// This process's environment less the variables named in `drop`, then `add` ("NAME=value").
inline std::vector<std::string> environmentWith(const std::vector<std::string>& drop,
                                                const std::vector<std::string>& add)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool dropped = false;
        for (const std::string& name : drop)
            dropped = dropped || entry.rfind(name + "=", 0) == 0;
        if (!dropped)
            env.push_back(entry);
    }
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, std::vector<std::string> env)
    {
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) < 0)
            return;
        if (::pipe2(err, O_CLOEXEC) < 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~ChildProcess()
    {
        kill();
        (void)finish(std::chrono::seconds(10));
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void kill() const
    {
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
    }

    // Collects both streams until the child closes them, or kills it once `bound` has
    // passed (which only keeps a broken test from hanging).
    Finished finish(std::chrono::seconds bound = std::chrono::seconds(60))
    {
        Finished done;
        if (pid_ <= 0)
            return done;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string* sinks[2] = {&done.out, &done.err};
        const auto until = std::chrono::steady_clock::now() + bound;
        int open = 2;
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
        if (open > 0)
            kill();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        if (open == 0 && WIFEXITED(status))
            done.status = WEXITSTATUS(status);
        ::close(out_);
        ::close(err_);
        pid_ = -1;
        return done;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

// Runs `args` to its end.
inline Finished runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    ChildProcess child(args, env);
    return child.finish();
}

}  // namespace korvane
