// The virtual board at a chosen rate: behind the port in-process, and in the built demo
// as `--rate` sets it, counted from what the demo records. Each about its rate averaged
// over a second or two (a tolerant lower bound, five sixths of it), and never more than
// the board's clock has allowed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoardModel.h"
#include "ChildProcess.h"
#include "ComPort.h"
#include "ManualLoop.h"
#include "Eventually.h"
#include "ReportLog.h"
#include "VirtualBoardDevice.h"

using namespace std::chrono_literals;
using korvane::BoardModel;

namespace {

constexpr auto bound = 20s;  // only keeps a broken test from hanging

struct RateCase {
    const char* name;
    std::optional<int> chosen;  // none: the default
    int rate;
    friend void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }
};

const auto rateCases = ::testing::Values(RateCase{"Default", std::nullopt, 20}, RateCase{"TheLines", 480, 480});
const auto caseName = [](const auto& info) { return std::string(info.param.name); };

class DeviceRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(DeviceRate, ThePortReadsAboutTheBoardsRate)
{
    using std::chrono::steady_clock;
    const RateCase& row = GetParam();
    korvane::ReportLog log;  // first: the port's handler uses it until the port goes
    korvane::ManualLoop loop;
    TComPort port(row.chosen ? korvane::makeVirtualBoardDevice(*row.chosen) : korvane::makeVirtualBoardDevice(), loop);
    port.Port = "COM1";
    port.FlowControl.ControlDTR = dtrEnable;  // the board runs from the open
    log.attach(port);
    const auto opened = steady_clock::now();
    port.SetConnected(true);
    ASSERT_TRUE(log.waitFor([](const auto& speeds) { return !speeds.empty(); }));
    const auto from = steady_clock::now();
    const std::size_t first = log.size();
    std::this_thread::sleep_for(2s);  // the window counted over
    const std::size_t last = log.size();
    const auto to = steady_clock::now();
    const double seconds = std::chrono::duration<double>(to - from).count();
    EXPECT_GE(static_cast<double>(last - first) / seconds, row.rate * 5.0 / 6.0)
        << last - first << " reports in " << seconds << " s";
    EXPECT_LE(static_cast<double>(last), row.rate * std::chrono::duration<double>(to - opened).count() + 1);
    for (const auto& report : log.reports())
        ASSERT_EQ(report.size(), 2u) << "the reader fell out of step with the reports";
}

INSTANTIATE_TEST_SUITE_P(Rates, DeviceRate, rateCases, caseName);

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The times (time_s) of the report rows of a recording.
std::vector<double> reportTimes(const std::string& csv)
{
    std::vector<double> times;
    std::istringstream rows(csv);
    for (std::string row; std::getline(rows, row);) {
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        if (row.size() > 7 && row.compare(row.size() - 7, 7, ",report") == 0)
            times.push_back(std::strtod(row.c_str(), nullptr));
    }
    return times;
}

class DemoRate : public ::testing::TestWithParam<RateCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korvane-demo-rate-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

// The demo's board at the rate `--rate` chose, as its recording has the reports arrive;
// the recording starts before the board's first report, so its clock bounds them from above.
TEST_P(DemoRate, RecordsAboutTheChosenRate)
{
    const RateCase& row = GetParam();
    const std::string csv = (dir / "demo.csv").string();
    std::vector<std::string> args = {KORVANE_DEMO_EXE, "--record", csv};
    if (row.chosen)
        args.insert(args.end(), {"--rate", std::to_string(*row.chosen)});
    korvane::ChildProcess demo(args, korvane::environmentWith({}, {"QT_QPA_PLATFORM=offscreen",
                                                                  "HOME=" + (dir / "home").string(),
                                                                  "XDG_CONFIG_HOME=" + (dir / "config").string()}));
    ASSERT_TRUE(demo.started());
    // Two seconds of reports after the first half second, which the start may crowd.
    auto enough = [&] {
        auto times = reportTimes(readAll(csv));
        return !times.empty() && times.back() - times.front() >= 2.5;
    };
    const bool recorded = korvane::eventually(enough, bound);
    demo.signal(SIGTERM);
    korvane::Finished done = demo.finish(bound);
    ASSERT_TRUE(recorded) << done.err;
    EXPECT_EQ(done.status, 0) << done.err;

    const std::vector<double> times = reportTimes(readAll(csv));
    ASSERT_GE(times.size(), 2u);
    std::size_t from = 0;
    while (times[from] < times.front() + 0.5)
        ++from;
    const double seconds = times.back() - times[from];
    ASSERT_GE(seconds, 1.5);
    EXPECT_GE(static_cast<double>(times.size() - 1 - from) / seconds, row.rate * 5.0 / 6.0)
        << times.size() - 1 - from << " reports in " << seconds << " s";
    EXPECT_LE(static_cast<double>(times.size()), row.rate * times.back() + 1)
        << "faster than " << row.rate << " reports a second";
}

INSTANTIATE_TEST_SUITE_P(Rates, DemoRate, rateCases, caseName);

}  // namespace
