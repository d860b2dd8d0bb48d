// korvane-bench: runs every workload, each side in a child process of its own so that
// wake-ups and memory stay per process, then prints one table and writes the figures
// as one flat JSON object.
//
//   korvane-bench --micro <korvane-micro> --panel <korvane-bench-panel> --analyse-exe <korvane-panel>
//                 --floor-window <korvane-bench-floor-window> --hops <korvane-bench-hops> --out <json> --log <file>
//                 [--only latency,hops,startup]      just those workloads (see orchestrate)
//   korvane-bench --child ours|peer <workload>      one workload, "@key value" on stdout
//   korvane-bench --child timing
//   korvane-bench --child analyse <korvane-panel>

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "workloads.h"

// runChild hands this environment to posix_spawn as it stands, so the QT_QPA_PLATFORM that
// orchestrate sets beforehand reaches the children.
extern char** environ;

namespace {

using Figures = std::map<std::string, double>;
using Clock = std::chrono::steady_clock;

// What runChild brings back. ok turns true only after a normal exit with status 0 within the
// limit, so the early returns for a failed pipe or spawn already read as failure. Figures can be
// present while ok is false, if the child printed them before it failed.
struct ChildRun {
    bool ok = false;
    Figures figures;
    // Empty when no "@shown" line came; orchestrate counts a start-up run without it as failed.
    std::optional<double> shownMs;  // from spawning to the child's "@shown" line
    // Kept whole because the micro benchmarks answer in JSON, which takeMicro parses once the
    // child has ended.
    std::string stdoutText;
};

// The workload children are this same executable started again with --child. readlink adds no
// terminator, so one byte of the buffer is held back and the zero is written at n.
std::string selfPath()
{
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "korvane-bench";
    path[n] = '\0';
    return path;
}

// Takes one line without its newline. Lines that don't start with '@' are ordinary output and are
// skipped, as is an '@' line with no space; a key printed twice keeps its last value.
void takeLine(const std::string& line, ChildRun& run, Clock::time_point spawned)
{
    if (line.empty() || line[0] != '@')
        return;
    if (line == "@shown") {
        // The clock is read when the line arrives here, so the time covers process creation and
        // the trip through the pipe as well as the child's own work.
        run.shownMs = std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();
        return;
    }
    auto space = line.find(' ');
    if (space == std::string::npos)
        return;
    // For "@latency_p50_us 212.5" the space is at index 15, so the key is the 14 characters after
    // the '@' and strtod starts at index 16.
    run.figures[line.substr(1, space - 1)] = std::strtod(line.c_str() + space + 1, nullptr);
}

// Runs a child with its stdout read here and its stderr sent to the log; kills it once
// `limit` has passed.
// This process's environment with `overrides` ("NAME=value") put in place of their names'.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                    [&](const std::string& o) { return o.substr(0, o.find('=')) == name; });
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

ChildRun runChild(const std::vector<std::string>& args, std::chrono::seconds limit, int logFd,
                  const std::vector<std::string>& envOverrides = {})
{
    ChildRun run;
    std::vector<std::string> env = environmentWith(envOverrides);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) < 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    auto spawned = Clock::now();
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        std::fprintf(stderr, "bench: cannot start %s: %s\n", argv[0], std::strerror(rc));
        ::close(out[0]);
        return run;
    }
    auto until = spawned + limit;
    std::string pending;
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd in{out[0], POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        run.stdoutText.append(chunk, static_cast<std::size_t>(n));
        pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1))
            takeLine(pending.substr(0, eol), run, spawned);
    }
    ::close(out[0]);
    if (timedOut) {
        std::fprintf(stderr, "bench: %s %s did not finish within %lld s; killed\n", args.size() > 2 ? args[2].c_str() : "",
                     args.size() > 3 ? args[3].c_str() : "", static_cast<long long>(limit.count()));
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ok = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok && !timedOut) {
        std::string what;
        for (std::size_t i = 2; i < args.size(); ++i)
            what += " " + args[i];
        std::fprintf(stderr, "bench:%s failed (%s %d); its messages are in the log\n", what.c_str(),
                     WIFSIGNALED(status) ? "signal" : "exit status",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
    return run;
}

// A real X server for the workloads that should see one: Xvfb on a display of its own,
// with openbox managing its windows, both ended with this object. No Xvfb: display() is
// empty and nothing runs.
class XServer {
public:
    explicit XServer(int logFd)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) < 0)
            return;
        // Xvfb writes its display's number to this descriptor once it takes clients.
        constexpr int readyFd = 3;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The log first: it may itself be descriptor 3, which the pipe then takes. The other
        // way round, Xvfb's messages (a display already taken) went into the pipe before its number.
        posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ready[1], readyFd);
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(readyFd), "-screen", "0",
                                         "1280x1024x24", "-nolisten", "tcp"};
        server_ = spawn(args, &actions, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        std::string number;
        pollfd in{ready[0], POLLIN, 0};
        char chunk[32];
        while (server_ > 0 && number.find('\n') == std::string::npos && ::poll(&in, 1, 10000) > 0) {
            ssize_t n = ::read(ready[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            number.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(ready[0]);
        if (number.find('\n') == std::string::npos)
            return;
        display_ = ":" + number.substr(0, number.find('\n'));
        std::vector<std::string> env = environmentWith({"DISPLAY=" + display_});
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
        manager_ = spawn({"openbox"}, &actions, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the manager takes the screen
    }
    ~XServer()
    {
        for (pid_t pid : {manager_, server_}) {
            if (pid <= 0)
                continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }
    bool managed() const { return manager_ > 0; }

private:
    static pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions, char** envp)
    {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        return ::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp) == 0 ? pid : -1;
    }

    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string display_;
};

// Google Benchmark's JSON: each benchmark's CPU time per iteration, in ns.
void takeMicro(const std::string& json, Figures& figures)
{
    auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    static const std::map<QString, std::string> keys = {
        {"decodeSpeedReport", "decode_ns"},
        {"textToInt", "text_to_int_ns"},
        {"recordReport", "record_report_ns"},
    };
    for (const auto& value : doc.object().value("benchmarks").toArray()) {
        QJsonObject b = value.toObject();
        auto it = keys.find(b.value("name").toString());
        if (it == keys.end() || b.value("time_unit").toString() != "ns")
            continue;
        figures[it->second] = b.value("cpu_time").toDouble();
    }
}

// Shows fewer decimals as the value grows: 1234.6 gives "1235", 212.53 gives "212.5", 2.5 gives
// "2.50" and 0.012345 gives "0.0123".
std::string format(double v)
{
    char text[64];
    double a = std::fabs(v);
    // Whole numbers come first, or a count of 3 would print as "3.00".
    if (a == std::floor(a) && a < 1e9)
        std::snprintf(text, sizeof text, "%.0f", v);  // counts and byte sizes
    else if (a >= 1000)
        std::snprintf(text, sizeof text, "%.0f", v);
    else if (a >= 100)
        std::snprintf(text, sizeof text, "%.1f", v);
    else if (a >= 1)
        std::snprintf(text, sizeof text, "%.2f", v);
    else
        std::snprintf(text, sizeof text, "%.3g", v);
    return text;
}

struct Row {
    const char* label;
    const char* ours;
    const char* peer;  // "" where the workload has no peer
    const char* goal;
    std::function<bool(double ours, const Figures&)> met;  // empty: no goal
    // Where the goal is missed, how far: empty says only "NO".
    std::function<std::string(double ours, const Figures&)> off = {};
};

// Looks a key up without inserting it. The empty key of a row without a peer comes back as no
// value, the same as a missing figure.
std::optional<double> figure(const Figures& f, const std::string& key)
{
    auto it = f.find(key);
    if (key.empty() || it == f.end())
        return std::nullopt;
    return it->second;
}

// The returned check keeps only the pointer, so the key must outlive the table, as the string
// literals in rows do. A missing peer figure makes the goal unmet.
auto belowPeer(const char* peerKey)
{
    return [peerKey](double v, const Figures& f) {
        auto peer = figure(f, peerKey);
        return peer && v < *peer;
    };
}
// Unlike belowPeer, a tie with the peer meets this goal.
auto notAbovePeer(const char* peerKey)
{
    return [peerKey](double v, const Figures& f) {
        auto peer = figure(f, peerKey);
        return peer && v <= *peer;
    };
}
// Strict: a value of exactly 300 fails below(300).
auto below(double limit)
{
    return [limit](double v, const Figures&) { return v < limit; };
}
// Inclusive, so atMost(0) accepts a count of zero and fails at the first one above it.
auto atMost(double limit)
{
    return [limit](double v, const Figures&) { return v <= limit; };
}

// A goal against the floor: the ratio `ours / floor` is at most `limit`.
auto floorRatioAtMost(double limit)
{
    return [limit](double ratio, const Figures&) { return ratio <= limit; };
}
// How far a ratio over the floor stands above `limit`, in the figure's own unit: the
// excess times the floor `floorKey`.
auto aboveFloorGoal(const char* floorKey, double limit, const char* unit)
{
    return [=](double ratio, const Figures& f) {
        auto floor = figure(f, floorKey);
        if (!floor)
            return std::string("NO");
        return "NO: " + format((ratio - limit) * *floor) + " " + unit + " over";
    };
}

// Against the design's floor: a bare reading thread, one queued call, a bare line edit.
constexpr double latencyP50DesignGoal = 1.1;
constexpr double latencyP99DesignGoal = 1.3;
// The start-up with the activation eaten against the bare window: the activation holds
// the design's 150 ms reset pulse, which no window could leave out.
constexpr double startupQuietFloorGoal = 1.2;
constexpr double chartCpuGoal = 2;  // times the closed chart's, in the same run
constexpr double programmeLateGoalMs = 5;  // each step's first byte after its time

// The panel's hops, from its marked build, against the design floor's, measured beside
// it in the same process: each of ours, or the sum of ours that spans one of the floor's.
struct HopPair {
    const char* name;
    std::vector<const char*> ours;  // hop_<x>_us
    const char* floor;              // hops_design_floor_hop_<x>_us
};
const std::vector<HopPair>& hopPairs()
{
    static const std::vector<HopPair> pairs = {
        {"write to wake-up", {"wake"}, "wake"},
        {"wake-up to decoded", {"read", "decode"}, "read"},
        {"decoded to posted", {"post"}, "post"},
        {"posted to dispatched", {"dispatch"}, "dispatch"},
        {"dispatched to textChanged", {"settext", "textchanged"}, "textchanged"},
    };
    return pairs;
}

// Where a latency ratio over the design floor misses `limit`: how many microseconds over,
// and the hop whose excess over the floor's is largest, with that excess (its medians for
// the p50, its 99th percentiles for the p99: those do not add up, they point).
auto aboveDesignGoal(const char* floorKey, double limit, bool tail)
{
    return [=](double ratio, const Figures& f) {
        auto floor = figure(f, floorKey);
        if (!floor)
            return std::string("NO");
        std::string text = "NO: " + format((ratio - limit) * *floor) + " us over";
        const char* worst = nullptr;
        double worstExcess = 0;
        const std::string suffix = tail ? "_p99_us" : "_us";
        for (const HopPair& pair : hopPairs()) {
            double ours = 0;
            bool known = true;
            for (const char* hop : pair.ours) {
                auto v = figure(f, std::string("hop_") + hop + suffix);
                known = known && v;
                ours += v.value_or(0);
            }
            auto theirs = figure(f, std::string("hops_design_floor_hop_") + pair.floor + suffix);
            if (!known || !theirs)
                continue;
            if (!worst || ours - *theirs > worstExcess) {
                worst = pair.name;
                worstExcess = ours - *theirs;
            }
        }
        if (worst)
            text += std::string("; most in ") + worst + " (+" + format(worstExcess) + " us" + (tail ? " at p99" : "") + ")";
        return text;
    };
}

// The chart's ten-a-second limit is what keeps its cost within twice the closed chart's;
// `prefix` "x11_" for the run on a real X server.
bool chartCpuWithinGoal(const Figures& f, const std::string& prefix = "")
{
    auto chart = figure(f, prefix + "chart_cpu_s_per_1000_reports");
    auto alone = figure(f, prefix + "cpu_s_per_1000_reports");
    return chart && alone && *chart <= chartCpuGoal * *alone;
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"idle: reading thread wake-ups/s", "idle_monitor_wakeups_per_s", "peer_idle_monitor_wakeups_per_s", "0", atMost(0)},
        {"idle: process wake-ups/s", "idle_process_wakeups_per_s", "peer_idle_process_wakeups_per_s", "", {}},
        {"idle: wake-ups/s, all threads", "idle_wakeups_per_s", "peer_idle_wakeups_per_s", "", {}},
        {"idle: CPU s in 5 s", "idle_cpu_s", "peer_idle_cpu_s", "", {}},
        {"latency p50 us", "latency_p50_us", "peer_latency_p50_us", "< 300", below(300)},
        {"latency p99 us", "latency_p99_us", "peer_latency_p99_us", "<= peer", notAbovePeer("peer_latency_p99_us")},
        {"latency max us", "latency_max_us", "peer_latency_max_us", "", {}},
        {"latency reports missed", "latency_missed_reports", "peer_latency_missed_reports", "0", atMost(0)},
        {"floor: bare reader p50 us", "floor_latency_p50_us", "peer_floor_latency_p50_us", "", {}},
        {"floor: bare reader p99 us", "floor_latency_p99_us", "peer_floor_latency_p99_us", "", {}},
        {"latency p50 / bare reader", "latency_p50_over_floor", "peer_latency_p50_over_floor", "", {}},
        {"latency p99 / bare reader", "latency_p99_over_floor", "peer_latency_p99_over_floor", "", {}},
        {"design floor p50 us", "design_floor_latency_p50_us", "peer_design_floor_latency_p50_us", "", {}},
        {"design floor p99 us", "design_floor_latency_p99_us", "peer_design_floor_latency_p99_us", "", {}},
        {"latency p50 / design floor", "latency_p50_over_design_floor", "peer_latency_p50_over_design_floor",
         "<= 1.1", floorRatioAtMost(latencyP50DesignGoal),
         aboveDesignGoal("design_floor_latency_p50_us", latencyP50DesignGoal, false)},
        {"latency p99 / design floor", "latency_p99_over_design_floor", "peer_latency_p99_over_design_floor",
         "<= 1.3", floorRatioAtMost(latencyP99DesignGoal),
         aboveDesignGoal("design_floor_latency_p99_us", latencyP99DesignGoal, true)},
        {"floor: write to wake-up us", "hops_floor_hop_wake_us", "", "", {}},
        {"floor: wake-up to read us", "hops_floor_hop_read_us", "", "", {}},
        {"hop: write to wake-up us", "hop_wake_us", "", "", {}},
        {"hop: wake-up to read us", "hop_read_us", "", "", {}},
        {"hop: read to decoded us", "hop_decode_us", "", "", {}},
        {"hop: decoded to posted us", "hop_post_us", "", "", {}},
        {"hop: posted to dispatched us", "hop_dispatch_us", "", "", {}},
        {"hop: dispatched to setText us", "hop_settext_us", "", "", {}},
        {"hop: setText to textChanged us", "hop_textchanged_us", "", "", {}},
        {"hop: all, p50 us (marked build)", "hops_latency_p50_us", "", "", {}},
        {"design floor: write to wake-up", "hops_design_floor_hop_wake_us", "", "", {}},
        {"design floor: wake-up to decoded", "hops_design_floor_hop_read_us", "", "", {}},
        {"design floor: decoded to posted", "hops_design_floor_hop_post_us", "", "", {}},
        {"design floor: posted to dispatch", "hops_design_floor_hop_dispatch_us", "", "", {}},
        {"design floor: dispatch to text", "hops_design_floor_hop_textchanged_us", "", "", {}},
        {"design floor: all, p50 (beside)", "hops_design_floor_latency_p50_us", "", "", {}},
        {"allocations/report, monitoring", "monitor_allocs_per_report", "", "", {}},
        {"allocations/report, UI to text", "ui_allocs_to_text_changed_per_report", "", "", {}},
        {"allocations/report, UI with paint", "ui_allocs_per_report", "", "", {}},
        {"480/s: CPU s per 1000 reports", "cpu_s_per_1000_reports", "peer_cpu_s_per_1000_reports", "< peer",
         belowPeer("peer_cpu_s_per_1000_reports")},
        {"flood: reports handled/s", "flood_reports_per_s", "peer_flood_reports_per_s", "", {}},
        {"flood: reports offered/s", "flood_offered_reports_per_s", "peer_flood_offered_reports_per_s", "", {}},
        {"flood: peak RSS KiB (VmHWM)", "flood_peak_rss_kib", "peer_flood_peak_rss_kib", "", {}},
        {"flood: RSS at start KiB", "flood_rss_start_kib", "peer_flood_rss_start_kib", "", {}},
        {"flood: RSS at end KiB", "flood_rss_end_kib", "peer_flood_rss_end_kib", "<= start + 1024",
         [](double v, const Figures& f) {
             auto start = figure(f, "flood_rss_start_kib");
             return start && v <= *start + 1024;
         }},
        {"flood: cut short at 2 GiB RSS (1=yes)", "flood_capped", "peer_flood_capped", "", {}},
        {"flood: max pending updates", "flood_max_pending_updates", "", "<= 1", atMost(1)},
        {"chart: idle wake-ups/s", "chart_idle_wakeups_per_s", "peer_idle_wakeups_per_s", "0", atMost(0)},
        {"chart: 480/s CPU s/1000 reports", "chart_cpu_s_per_1000_reports", "peer_cpu_s_per_1000_reports",
         "<=2x ours, <peer",
         [](double v, const Figures& f) {
             auto peer = figure(f, "peer_cpu_s_per_1000_reports");
             return chartCpuWithinGoal(f) && peer && v < *peer;
         }},
        {"X11: 480/s CPU s/1000 reports", "x11_cpu_s_per_1000_reports", "", "", {}},
        {"X11 chart: 480/s CPU s/1000 reports", "x11_chart_cpu_s_per_1000_reports", "", "<=2x X11 closed",
         [](double, const Figures& f) { return chartCpuWithinGoal(f, "x11_"); }},
        {"X11 chart / closed", "x11_chart_over_closed", "", "", {}},
        {"chart, no steps: CPU s/1000 reports", "chart_still_cpu_s_per_1000_reports", "", "", {}},
        {"chart, Set every 2 s: CPU s/1000", "chart_set_cpu_s_per_1000_reports", "", "", {}},
        {"chart, programme: CPU s/1000 reports", "chart_programme_cpu_s_per_1000_reports", "", "", {}},
        {"chart, programme / no steps", "chart_programme_over_still", "", "", {}},
        {"chart, programme / Set every 2 s", "chart_programme_over_set", "", "", {}},
        {"programme step late p50 ms", "programme_step_late_p50_ms", "", "", {}},
        {"programme step late p99 ms", "programme_step_late_p99_ms", "", "", {}},
        {"programme step late max ms", "programme_step_late_max_ms", "", "< 5", below(programmeLateGoalMs)},
        {"programme step late min ms", "programme_step_late_min_ms", "", ">= 0",
         [](double v, const Figures&) { return v >= 0; }},
        {"chart: flood RSS at end KiB", "chart_flood_rss_end_kib", "", "<= start + 1024",
         [](double v, const Figures& f) {
             auto start = figure(f, "chart_flood_rss_start_kib");
             return start && v <= *start + 1024;
         }},
        {"bursts: backlog bytes at end", "burst_backlog_bytes", "peer_burst_backlog_bytes", "0", atMost(0)},
        {"bursts: shown value lag, reports", "burst_lag_reports", "peer_burst_lag_reports", "0", atMost(0)},
        {"close under load p50 ms", "close_p50_ms", "peer_close_p50_ms", "", {}},
        {"close under load p99 ms", "close_p99_ms", "peer_close_p99_ms", "< 1", below(1)},
        {"close under load max ms", "close_max_ms", "peer_close_max_ms", "", {}},
        {"reset pulse overshoot median ms", "pulse_overshoot_median_ms", "", "< 2", below(2)},
        {"reset pulse overshoot max ms", "pulse_overshoot_max_ms", "", "", {}},
        {"Set pause overshoot median ms", "pause_overshoot_median_ms", "", "< 2", below(2)},
        {"Set pause overshoot max ms", "pause_overshoot_max_ms", "", "", {}},
        {"start-up to first paint ms", "startup_ms", "", "", {}},
        {"start-up, activation eaten, ms", "startup_quiet_ms", "", "", {}},
        {"floor: bare window start-up ms", "startup_floor_ms", "", "", {}},
        {"start-up / floor", "startup_over_floor", "", "", {}},
        {"start-up, activation eaten / floor", "startup_quiet_over_floor", "", "<= 1.2",
         floorRatioAtMost(startupQuietFloorGoal), aboveFloorGoal("startup_floor_ms", startupQuietFloorGoal, "ms")},
        {"panel RSS KiB (VmHWM)", "panel_rss_kib", "", "", {}},
        {"floor: bare window RSS KiB (VmHWM)", "floor_window_rss_kib", "", "", {}},
        {"decodeSpeedReport ns/op", "decode_ns", "", "", {}},
        {"textToInt ns/op", "text_to_int_ns", "", "", {}},
        {"report while recording, flood ns/op", "record_report_ns", "", "", {}},
        // An hour at the line's rate (about 1.7 million rows) in under 2 s.
        {"--analyse 1 h: rows/s", "analyse_rows_per_s", "", ">= 864000",
         [](double v, const Figures&) { return v >= 3600.0 * 480 / 2; }},
        {"--analyse 1 h: seconds", "analyse_seconds", "", "< 2", below(2)},
        {"--analyse 1 h: peak RSS KiB", "analyse_max_rss_kib", "", "<= 6 min + 1024",
         [](double v, const Figures& f) {
             auto shorter = figure(f, "analyse_short_max_rss_kib");
             return shorter && v <= *shorter + 1024;
         }},
        {"--analyse 6 min: peak RSS KiB", "analyse_short_max_rss_kib", "", "", {}},
        // The hour's report as PDF: the reading, every step's model and the page drawn.
        {"--report 1 h: seconds", "report_seconds", "", "< 5", below(5)},
        {"--report 1 h: peak RSS KiB", "report_max_rss_kib", "", "", {}},
        {"--report 1 h: PDF KiB", "report_pdf_kib", "", "", {}},
    };
    return table;
}

void printTable(const Figures& f)
{
    std::printf("\n%-34s %12s %12s %9s %16s  %s\n", "figure", "ours", "peer", "ours/peer", "goal", "met");
    std::printf("%s\n", std::string(110, '-').c_str());
    for (const Row& row : rows()) {
        auto ours = figure(f, row.ours);
        auto peer = figure(f, row.peer);
        std::string ratio = "";
        if (ours && peer && *peer != 0)
            ratio = format(*ours / *peer);
        std::string met = "";
        if (row.met && !ours)
            met = "?";
        else if (row.met)
            met = row.met(*ours, f) ? "yes" : row.off ? row.off(*ours, f) : "NO";
        std::printf("%-34s %12s %12s %9s %16s  %s\n", row.label, ours ? format(*ours).c_str() : "-",
                    peer ? format(*peer).c_str() : (*row.peer ? "-" : ""), ratio.c_str(), row.goal, met.c_str());
    }
}

// Every run must give these.
const char* const requiredKeys[] = {
    "idle_monitor_wakeups_per_s", "idle_process_wakeups_per_s", "peer_idle_process_wakeups_per_s",
    "latency_p50_us", "latency_p99_us", "peer_latency_p50_us", "peer_latency_p99_us",
    "cpu_s_per_1000_reports", "peer_cpu_s_per_1000_reports", "flood_reports_per_s", "flood_peak_rss_kib",
    "flood_max_pending_updates", "close_p50_ms", "close_p99_ms", "peer_close_p99_ms",
    "pulse_overshoot_median_ms", "pause_overshoot_median_ms", "startup_ms", "panel_rss_kib",
    "burst_backlog_bytes", "peer_burst_backlog_bytes",
    "chart_idle_wakeups_per_s", "chart_cpu_s_per_1000_reports", "chart_flood_rss_end_kib",
    "analyse_rows_per_s", "analyse_max_rss_kib", "analyse_short_max_rss_kib", "report_seconds",
    "floor_latency_p50_us", "floor_latency_p99_us", "latency_p50_over_floor", "latency_p99_over_floor",
    "design_floor_latency_p50_us", "design_floor_latency_p99_us", "latency_p50_over_design_floor",
    "latency_p99_over_design_floor", "startup_floor_ms", "startup_over_floor", "startup_quiet_over_floor",
    "hops_design_floor_hop_wake_us", "hops_design_floor_hop_textchanged_us",
    "hop_wake_us", "hop_read_us", "hop_decode_us", "hop_post_us", "hop_dispatch_us", "hop_settext_us",
    "hop_textchanged_us", "chart_programme_over_still", "programme_step_late_max_ms",
};

// ours / floor for the start-ups; the latency's come from each round, floor beside reader.
void takeFloorRatios(Figures& f)
{
    const struct {
        const char* ratio;
        const char* ours;
        const char* floor;
    } ratios[] = {
        {"startup_over_floor", "startup_ms", "startup_floor_ms"},
        {"startup_quiet_over_floor", "startup_quiet_ms", "startup_floor_ms"},
    };
    for (const auto& r : ratios) {
        auto ours = figure(f, r.ours);
        auto floor = figure(f, r.floor);
        if (ours && floor && *floor > 0)
            f[r.ratio] = *ours / *floor;
    }
}

// Nearest rank, so the result is one of the samples; for an even number of them it is the lower of
// the middle two, not their mean.
double median(std::vector<double> v)
{
    return korvane::bench::percentile(std::move(v), 50);
}

constexpr int latencyRounds = 3;
constexpr int x11Pairs = 3;
constexpr int programmeRounds = 3;
constexpr int startupRuns = 12;  // the start-ups are short: a dozen, so that one slow spawn moves no median

int orchestrate(int argc, char* argv[])
{
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2)
        options[argv[i]] = argv[i + 1];
    std::string micro = options["--micro"], panel = options["--panel"], floorWindow = options["--floor-window"],
                hops = options["--hops"], out = options["--out"], log = options["--log"];
    std::string analyseExe = options["--analyse-exe"];
    // "--only latency,startup": just those workloads, for a run that looks at one thing.
    // Groups: micro timing analyse idle rate flood burst close x11 programme latency hops startup.
    std::vector<std::string> only;
    for (std::size_t from = 0, comma; from < options["--only"].size(); from = comma + 1) {
        comma = options["--only"].find(',', from);
        if (comma == std::string::npos)
            comma = options["--only"].size();
        only.push_back(options["--only"].substr(from, comma - from));
    }
    auto runs = [&](const std::string& group) {
        return only.empty() || std::find(only.begin(), only.end(), group) != only.end();
    };
    if (micro.empty() || panel.empty() || floorWindow.empty() || hops.empty() || analyseExe.empty() || out.empty() ||
        log.empty()) {
        std::fprintf(stderr, "usage: korvane-bench --micro <exe> --panel <exe> --floor-window <exe> --hops <exe> "
                             "--analyse-exe <exe> --out <json> --log <file>\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
        std::perror(log.c_str());
        return 2;
    }
    Figures figures;
    bool allOk = true;
    auto take = [&](const ChildRun& run) {
        allOk = allOk && run.ok;
        figures.insert(run.figures.begin(), run.figures.end());
    };
    std::string self = selfPath();
    std::fprintf(stderr, "bench: running the workloads (about ten minutes); children's messages go to %s\n",
                 log.c_str());

    if (runs("micro")) {
        ChildRun microRun =
            runChild({micro, "--benchmark_format=json", "--benchmark_min_time=0.2"}, std::chrono::seconds(60), logFd);
        takeMicro(microRun.stdoutText, figures);
        allOk = allOk && microRun.ok;
    }

    if (runs("timing"))
        take(runChild({self, "--child", "timing"}, std::chrono::seconds(60), logFd));
    if (runs("analyse"))
        take(runChild({self, "--child", "analyse", analyseExe}, std::chrono::seconds(150), logFd));

    for (const char* workload : {"idle", "rate", "flood", "burst", "close"}) {
        if (!runs(workload))
            continue;
        for (const char* side : {"ours", "peer"})
            take(runChild({self, "--child", side, workload}, std::chrono::seconds(150), logFd));
        // Ours again with the speed chart open beside the window, right after the same
        // workload without it: the two are compared, so the machine's load should match.
        if (std::string(workload) == "idle" || std::string(workload) == "rate" || std::string(workload) == "flood")
            take(runChild({self, "--child", "ours", std::string("chart_") + workload}, std::chrono::seconds(150), logFd));
    }
    // The chart's cost once more on a real X server (Xvfb with openbox), where each draw is
    // also put to the server: ours closed and open by turns, the medians of three pairs.
    if (runs("x11")) {
        XServer x(logFd);
        if (x.display().empty()) {
            std::fprintf(stderr, "bench: no Xvfb; the chart's cost on an X server is not measured\n");
        } else {
            if (!x.managed())
                std::fprintf(stderr, "bench: no openbox; the X server runs without a window manager\n");
            std::map<std::string, std::vector<double>> pairs;
            for (int pair = 0; pair < x11Pairs; ++pair) {
                for (const char* workload : {"rate", "chart_rate"}) {
                    ChildRun run = runChild({self, "--child", "ours", workload}, std::chrono::seconds(150), logFd,
                                            {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()});
                    allOk = allOk && run.ok;
                    for (const auto& [key, value] : run.figures)
                        pairs["x11_" + key].push_back(value);
                }
            }
            for (auto& [key, values] : pairs)
                figures[key] = median(std::move(values));
            auto chart = figure(figures, "x11_chart_cpu_s_per_1000_reports");
            auto alone = figure(figures, "x11_cpu_s_per_1000_reports");
            if (chart && alone && *alone > 0)
                figures["x11_chart_over_closed"] = *chart / *alone;
        }
    }
    // The chart at the line's rate with a programme stepping every 2 s, against the same
    // chart with no steps and with Set pressed every 2 s: by turns, the medians of three
    // rounds, as for the X server. The run with Set's presses gives its figures here as
    // "chart_set_...", apart from the rate workload's own "chart_...".
    if (runs("programme")) {
        std::map<std::string, std::vector<double>> rounds;
        const char* const workloads[] = {"chart_still_rate", "chart_rate", "chart_programme_rate"};
        for (int round = 0; round < programmeRounds; ++round) {
            // Each round starts with another of the three: the order alone moves a run.
            for (int i = 0; i < 3; ++i) {
                const char* workload = workloads[(round + i) % 3];
                ChildRun run = runChild({self, "--child", "ours", workload}, std::chrono::seconds(150), logFd);
                allOk = allOk && run.ok;
                const bool set = std::string(workload) == "chart_rate";
                for (const auto& [key, value] : run.figures)
                    rounds[set ? "chart_set_" + key.substr(std::string("chart_").size()) : key].push_back(value);
            }
        }
        for (auto& [key, values] : rounds)
            figures[key] = median(std::move(values));
        auto programme = figure(figures, "chart_programme_cpu_s_per_1000_reports");
        for (const char* other : {"still", "set"}) {
            auto alone = figure(figures, std::string("chart_") + other + "_cpu_s_per_1000_reports");
            if (programme && alone && *alone > 0)
                figures[std::string("chart_programme_over_") + other] = *programme / *alone;
        }
        // Each step's first byte against its time, the chart open and reports streaming.
        take(runChild({self, "--child", "ours", "chart_programme_timing"}, std::chrono::seconds(150), logFd));
    }
    // Latency tails move with the machine's scheduling from one run to the next: the
    // sides take turns over several rounds and each figure is the median of its rounds.
    std::map<std::string, std::vector<double>> rounds;
    for (int round = 0; round < (runs("latency") ? latencyRounds : 0); ++round) {
        for (const char* side : {"ours", "peer"}) {
            ChildRun run = runChild({self, "--child", side, "latency"}, std::chrono::seconds(150), logFd);
            allOk = allOk && run.ok;
            for (const auto& [key, value] : run.figures)
                rounds[key].push_back(value);
        }
    }
    for (auto& [key, values] : rounds)
        figures[key] = median(std::move(values));
    if (runs("latency"))
        figures["latency_rounds"] = latencyRounds;
    // Where the latency goes: the same workload once more on the window built with its hop marks.
    if (runs("hops"))
        take(runChild({hops}, std::chrono::seconds(150), logFd));

    // Start-up: the panel with its activation, with it eaten, and the bare window, taking
    // turns. The first run of each warms the file cache; the median of the rest counts.
    struct Start {
        std::vector<std::string> command;
        std::string key;
        std::string rssKey;  // "": its memory is not a figure
        std::vector<double> shown;
        std::vector<double> rss;
    };
    Start starts[] = {
        {{panel, "activate"}, "startup", "panel_rss_kib", {}, {}},
        {{panel, "quiet"}, "startup_quiet", "", {}, {}},
        {{floorWindow}, "startup_floor", "floor_window_rss_kib", {}, {}},
    };
    for (int i = 0; i < (runs("startup") ? startupRuns : 0); ++i) {
        for (Start& start : starts) {
            ChildRun run = runChild(start.command, std::chrono::seconds(30), logFd);
            allOk = allOk && run.ok && run.shownMs;
            if (i == 0 || !run.shownMs)
                continue;
            start.shown.push_back(*run.shownMs);
            if (!start.rssKey.empty())
                start.rss.push_back(run.figures[start.rssKey]);
        }
    }
    for (const Start& start : starts) {
        if (start.shown.empty())
            continue;
        figures[start.key + "_ms"] = median(start.shown);
        figures[start.key + "_max_ms"] = korvane::bench::maxOf(start.shown);
        if (!start.rssKey.empty())
            figures[start.rssKey] = median(start.rss);
    }
    ::close(logFd);
    takeFloorRatios(figures);

    printTable(figures);
    for (const char* key : requiredKeys) {
        if (only.empty() && !figures.count(key)) {
            std::fprintf(stderr, "bench: no figure for %s\n", key);
            allOk = false;
        }
    }

    QJsonObject json;
    for (const auto& [key, value] : figures)
        json.insert(QString::fromStdString(key), value);
    QFile file(QString::fromStdString(out));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "bench: cannot write %s\n", out.c_str());
        return 1;
    }
    file.write(QJsonDocument(json).toJson(QJsonDocument::Indented));
    std::printf("\nfigures: %s\n", out.c_str());
    if (!allOk)
        std::fprintf(stderr, "bench: some workloads failed; see %s\n", log.c_str());
    if (runs("rate") && !chartCpuWithinGoal(figures)) {
        std::fprintf(stderr, "bench: with the speed chart open a report costs more than %g times its cost without it\n",
                     chartCpuGoal);
        allOk = false;
    }
    if (figures.count("x11_chart_cpu_s_per_1000_reports") && !chartCpuWithinGoal(figures, "x11_")) {
        std::fprintf(stderr, "bench: on the X server, with the speed chart open a report costs more than %g times "
                             "its cost without it\n",
                     chartCpuGoal);
        allOk = false;
    }
    return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Runs another program and measures it: no application object of its own.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "analyse") == 0)
        return korvane::bench::runAnalyseWorkload(argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        QApplication app(argc, argv);
        if (std::strcmp(argv[2], "timing") == 0)
            return korvane::bench::runTimingWorkload();
        if (argc >= 4)
            return korvane::bench::runLinkWorkload(argv[2], argv[3]);
        return 2;
    }
    return orchestrate(argc, argv);
}
