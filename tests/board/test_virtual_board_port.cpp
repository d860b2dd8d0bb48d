// The in-process board behind a real TComPort, the way the panel uses it
// (test_virtual_board.cpp: the device on its own).

#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <thread>

#include "ComPort.h"
#include "ManualLoop.h"
#include "ReportLog.h"
#include "VirtualBoardDevice.h"

using namespace std::chrono_literals;
using korvane::BoardProbe;
using korvane::SerialDevice;
using korvane::VirtualBoardDevice;

namespace {

// Runs the board through the port: commands go from a test through TComPort to the virtual device,
// and reports come back through the port's handler into the log, while the probe looks at the
// board directly. The constructor leaves the port closed, so a test can change its settings before
// SetConnected(true). Tests then act with resetPulse() and sendSetPoint() and compare what the
// probe and the log show.
struct PortFixture : ::testing::Test {
    PortFixture()
    {
        std::unique_ptr<SerialDevice> device = korvane::makeVirtualBoardDevice();
        // The probe has to be taken before the move below, after which the port owns the device;
        // the cast throws if the factory made another type.
        probe = dynamic_cast<VirtualBoardDevice&>(*device).probe();
        port = std::make_unique<TComPort>(std::move(device), loop);
        port->Port = "COM1";
        log.attach(*port);
    }

    korvane::ManualLoop loop;
    korvane::ReportLog log;  // declared first: the port's handler uses it until the port goes
    std::shared_ptr<const BoardProbe> probe;
    std::unique_ptr<TComPort> port;
};

TEST_F(PortFixture, HeldInResetUntilThePulseThenReportsZero)
{
    port->SetConnected(true);
    EXPECT_TRUE(probe->state().inReset);
    // Silence cannot be waited for, so a fixed time is used: at the default 20 reports a second, a
    // running board would send about four.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.size(), 0u) << "a board in reset sends nothing";

    int restarts = probe->state().restarts;
    korvane::resetPulse(*port);
    EXPECT_FALSE(probe->state().inReset);
    EXPECT_EQ(probe->state().restarts, restarts + 1);
    ASSERT_TRUE(log.waitFor([](const auto& speeds) { return speeds.size() >= 5; }));
    for (const auto& report : log.reports()) {
        // The length is given because a literal of zero bytes would make an empty string.
        ASSERT_EQ(report, std::string(2, '\0'));
    }
}

TEST_F(PortFixture, DtrEnabledInTheSettingsRunsTheBoardFromTheOpen)
{
    port->FlowControl.ControlDTR = dtrEnable;
    port->SetConnected(true);
    EXPECT_FALSE(probe->state().inReset);
    EXPECT_TRUE(log.waitFor([](const auto& speeds) { return speeds.size() >= 2; }));
}

// 300 arrives unchanged, but 600 = 2 * 256 + 88 arrives as 344 = 1 * 256 + 88: the low byte is
// kept and the upper part becomes 1.
struct PortSetPoint {
    int sent;
    int arrives;
};

class PortSetPointTest : public PortFixture, public ::testing::WithParamInterface<PortSetPoint> {};

TEST_P(PortSetPointTest, MovesTheReportedSpeedToIt)
{
    port->SetConnected(true);
    korvane::resetPulse(*port);
    ASSERT_TRUE(log.waitFor([](const auto& speeds) { return !speeds.empty(); }));
    korvane::sendSetPoint(*port, GetParam().sent);
    EXPECT_EQ(probe->state().setPoint, GetParam().arrives);
    EXPECT_TRUE(log.waitForSpeed(GetParam().arrives));
    for (const auto& report : log.reports())
        ASSERT_EQ(report.size(), 2u) << "the reader fell out of step with the reports";
}

INSTANTIATE_TEST_SUITE_P(Values, PortSetPointTest, ::testing::Values(PortSetPoint{300, 300}, PortSetPoint{600, 344}),
                         [](const auto& info) { return std::to_string(info.param.sent); });

TEST_F(PortFixture, ResetPulseRestartsAMovingBoard)
{
    port->SetConnected(true);
    korvane::resetPulse(*port);
    korvane::sendSetPoint(*port, 300);
    ASSERT_TRUE(log.waitFor([](const auto& speeds) { return !speeds.empty() && speeds.back() > 100; }));
    int restarts = probe->state().restarts;

    korvane::resetPulse(*port);
    auto state = probe->state();
    EXPECT_EQ(state.restarts, restarts + 1);
    EXPECT_EQ(state.setPoint, 0);
    EXPECT_EQ(state.speed, 0);
    // The log may already hold zeros from the board's first start, so its current size is passed
    // along with the speed.
    EXPECT_TRUE(log.waitForSpeed(0, log.size()));
}

TEST_F(PortFixture, AnotherBaudRateReachesNoBoard)
{
    port->BaudRate = br19200;
    // With DTR up the board is out of reset, so the silence below comes from the baud rate.
    port->FlowControl.ControlDTR = dtrEnable;
    port->SetConnected(true);
    korvane::sendSetPoint(*port, 300);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(probe->state().setPoint, 0);
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(PortFixture, ClosingPutsTheBoardBackInReset)
{
    port->SetConnected(true);
    korvane::resetPulse(*port);
    korvane::sendSetPoint(*port, 300);
    port->SetConnected(false);
    EXPECT_TRUE(probe->state().inReset);
    EXPECT_EQ(probe->state().setPoint, 0);

    port->SetConnected(true);
    EXPECT_TRUE(probe->state().inReset) << "DTR stays off until the panel raises it";
}

}  // namespace
