// The whole entry as main() runs it, in process: the command line, Qt's own options, the
// application object, the window and the device that COM1 opens.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Entry.h"
#include "Eventually.h"
#include "FakeDevice.h"
#include "PortNames.h"

namespace {

int runWith(std::vector<std::string> args, std::unique_ptr<korvane::SerialDevice> device)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return korvane::runPanel(static_cast<int>(args.size()), argv.data(), korvane::Program::Panel,
                             std::move(device));
}

}  // namespace

TEST(RunPanel, PortOptionReachesTheDeviceThatTheWindowOpens)
{
    // Should the option be lost on the way, COM1 names the build's default instead.
    auto device = std::make_unique<korvane::FakeDevice>();
    korvane::FakeDevice* fake = device.get();

    // Once the window has opened its port, note what it opened and end the message loop.
    std::string opened;
    bool sawOpen = false;
    std::thread watcher([&] {
        sawOpen = korvane::eventually([&] { return fake->isOpen(); }, std::chrono::seconds(30));
        opened = fake->openedPath();
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    int status = runWith({"korvane-panel", "-platform", "offscreen", "--port", "/dev/ttyUSB7", "--maximized"},
                         std::move(device));
    watcher.join();

    ASSERT_TRUE(sawOpen) << "the window never opened its port";
    EXPECT_EQ(opened, "/dev/ttyUSB7");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);  // gone with runPanel
}
