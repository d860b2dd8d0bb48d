// `korvane-panel --analyse` on an hour's recording at the line's full rate, and on six
// minutes of it: the time it takes and the memory it holds, which must not grow with the
// file; and the hour's PDF report (`--report`), in under 5 s. The recording is written as the recorder writes its rows, steps every 10 s.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "recording_file.h"
#include "workloads.h"

extern char** environ;

namespace korvane::bench {

namespace {

struct Run {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    long maxRssKib = 0;
};

// Runs `exe --analyse path` and `more`, its figures thrown away, and takes its time and peak memory.
Run analyse(const std::string& exe, const std::string& path, const std::vector<std::string>& more = {})
{
    Run run;
    std::vector<std::string> args = {exe, "--analyse", path};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto start = std::chrono::steady_clock::now();
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "analyse: cannot start %s\n", exe.c_str());
        return run;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.maxRssKib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        std::fprintf(stderr, "analyse: %s --analyse %s failed (status %d)\n", exe.c_str(), path.c_str(), status);
    return run;
}

}  // namespace

int runAnalyseWorkload(const std::string& panelExe)
{
    std::string dir = (std::filesystem::temp_directory_path() / "korvane-bench-analyse-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("analyse: mkdtemp");
        return 1;
    }
    const std::string hour = dir + "/hour.csv", short_ = dir + "/six-minutes.csv";
    long rows = writeRecording(hour, 3600);
    long shortRows = writeRecording(short_, 360);
    int status = 1;
    if (rows > 0 && shortRows > 0) {
        analyse(panelExe, short_);  // warms the program's own pages in the file cache
        Run small = analyse(panelExe, short_);
        Run big = analyse(panelExe, hour);
        const std::string pdf = dir + "/hour.pdf";
        Run report = analyse(panelExe, hour, {"--report", pdf});
        if (small.ok && big.ok && report.ok) {
            emitFigure("report_seconds", report.seconds);
            emitFigure("report_max_rss_kib", static_cast<double>(report.maxRssKib));
            emitFigure("report_pdf_kib", static_cast<double>(std::filesystem::file_size(pdf)) / 1024);
            emitFigure("analyse_rows", static_cast<double>(rows));
            emitFigure("analyse_seconds", big.seconds);
            emitFigure("analyse_cpu_s", big.cpuSeconds);
            emitFigure("analyse_rows_per_s", static_cast<double>(rows) / big.seconds);
            emitFigure("analyse_max_rss_kib", static_cast<double>(big.maxRssKib));
            emitFigure("analyse_short_rows", static_cast<double>(shortRows));
            emitFigure("analyse_short_max_rss_kib", static_cast<double>(small.maxRssKib));
            emitFigure("analyse_file_mib", static_cast<double>(std::filesystem::file_size(hour)) / (1 << 20));
            status = 0;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}

}  // namespace korvane::bench
