// The whole entry as main() runs it, in process: the command line, Qt's own options, the
// application object, the window and the device that COM1 opens, the Port menu and the
// choice it keeps (in a settings home of the test's own), which the demo has neither of;
// the only USB serial adapter, and a settings file that is a FIFO.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QWidget>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "Entry.h"
#include "Eventually.h"
#include "FakeDevice.h"
#include "ScopedVariable.h"

namespace {

// This machine's own serial devices decide nothing here: the listing finds what the test says.
korvane::PortLister finds(std::vector<korvane::SerialPortEntry> ports = {})
{
    return [ports] { return ports; };
}

const korvane::SerialPortEntry adapter{"/dev/ttyUSB0", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "", "",
                                       0x1a86u, 0x7523u, ""};

int runWith(std::vector<std::string> args, std::unique_ptr<korvane::SerialDevice> device)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return korvane::runPanel(static_cast<int>(args.size()), argv.data(), korvane::Program::Panel,
                             std::move(device), finds());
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

namespace {

// Points the user's settings at `dir` while it lives, and back after.
struct ConfigHome : korvane::ScopedVariable {
    explicit ConfigHome(const std::string& dir) : ScopedVariable("XDG_CONFIG_HOME", dir.c_str()) {}
};

struct Started {
    std::string devicePath;  // what COM1 was set to open
    bool portMenu = false;
};

// Runs `program` until its window has opened its port, and notes what it was made with.
Started runUntilOpen(korvane::Program program, std::vector<std::string> args, korvane::PortLister list = finds())
{
    auto device = std::make_unique<korvane::FakeDevice>();
    korvane::FakeDevice* fake = device.get();
    Started seen;
    std::thread watcher([&] {
        if (korvane::eventually([&] { return fake->isOpen(); }, std::chrono::seconds(30)))
            seen.devicePath = fake->openedPath();
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [&] {
                for (QWidget* widget : QApplication::allWidgets())
                    seen.portMenu = seen.portMenu || (qobject_cast<QMenu*>(widget) && widget->objectName() == "PortMenu");
                QCoreApplication::quit();
            }, Qt::QueuedConnection);
        }
    });
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    korvane::runPanel(static_cast<int>(args.size()), argv.data(), program, std::move(device), std::move(list));
    watcher.join();
    return seen;
}

}  // namespace

TEST(RunPanel, OnlyThePanelHasAPortMenuAndReadsTheChoice)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString file = home.filePath("korvane/korvane-panel.ini");
    ASSERT_TRUE(QDir().mkpath(home.filePath("korvane")));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[COM1]\ndevice=/dev/korvane-remembered\n");
    }
    ConfigHome config(home.path().toStdString());

    Started panel = runUntilOpen(korvane::Program::Panel, {"korvane-panel", "-platform", "offscreen"});
    EXPECT_EQ(panel.devicePath, "/dev/korvane-remembered");
    EXPECT_TRUE(panel.portMenu);

    Started demo = runUntilOpen(korvane::Program::Demo, {"korvane-demo", "-platform", "offscreen"});
    EXPECT_EQ(demo.devicePath, KORVANE_COM1_DEVICE) << "the demo read the panel's settings";
    EXPECT_FALSE(demo.portMenu);

    // Starting wrote nothing: the file is as it was, and nothing else appeared beside it.
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll().toStdString(), "[COM1]\ndevice=/dev/korvane-remembered\n");
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"korvane"});
    EXPECT_EQ(QDir(home.filePath("korvane")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"korvane-panel.ini"});
}

// --port opens its device for this run only: with a choice kept and without one, the
// settings stay as they were and the next start opens what it opened before.
TEST(RunPanel, PortOptionIsForThisRunAndNeverKept)
{
    for (const char* kept : {"[COM1]\ndevice=/dev/korvane-remembered\n", ""}) {
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString file = home.filePath("korvane/korvane-panel.ini");
        if (*kept) {
            ASSERT_TRUE(QDir().mkpath(home.filePath("korvane")));
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(kept);
        }
        ConfigHome config(home.path().toStdString());

        Started run = runUntilOpen(korvane::Program::Panel, {"korvane-panel", "-platform", "offscreen", "--port",
                                                             "/dev/korvane-for-this-run"});
        EXPECT_EQ(run.devicePath, "/dev/korvane-for-this-run") << kept;

        if (*kept) {
            QFile in(file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            EXPECT_EQ(in.readAll().toStdString(), kept);
        } else {
            EXPECT_FALSE(QFile::exists(file)) << "--port was kept";
        }
        Started next = runUntilOpen(korvane::Program::Panel, {"korvane-panel", "-platform", "offscreen"});
        EXPECT_EQ(next.devicePath, *kept ? "/dev/korvane-remembered" : KORVANE_COM1_DEVICE) << kept;
    }
}

// The usual kit: one USB serial adapter and nothing remembered. COM1 opens it by its
// by-id name, and nothing is kept: the next start looks again.
TEST(RunPanel, TheOnlyAdapterOpensWhereNothingIsKept)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ConfigHome config(home.path().toStdString());
    korvane::SerialPortEntry socket{"/dev/ttyS4", "", "", "", {}, {}, ""};
    Started run = runUntilOpen(korvane::Program::Panel, {"korvane-panel", "-platform", "offscreen"},
                               finds({socket, adapter}));
    EXPECT_EQ(run.devicePath, adapter.stableName.toStdString());
    EXPECT_FALSE(QFile::exists(home.filePath("korvane/korvane-panel.ini")));

    Started demo = runUntilOpen(korvane::Program::Demo, {"korvane-demo", "-platform", "offscreen"}, finds({adapter}));
    EXPECT_EQ(demo.devicePath, KORVANE_COM1_DEVICE) << "the demo took the adapter";
}

// A FIFO where the settings file goes is refused on sight: the window opens, told once.
TEST(RunPanel, ASettingsFifoHoldsNothingUp)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir().mkpath(home.filePath("korvane")));
    const QString fifo = home.filePath("korvane/korvane-panel.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ConfigHome config(home.path().toStdString());
    ::testing::internal::CaptureStderr();
    Started run = runUntilOpen(korvane::Program::Panel, {"korvane-panel", "-platform", "offscreen"}, finds({adapter}));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.devicePath, adapter.stableName.toStdString());
    EXPECT_TRUE(run.portMenu);
    EXPECT_NE(said.find("korvane-panel: " + fifo.toStdString() +
                        " is a FIFO, not a settings file; the panel goes on with nothing remembered.\n"),
              std::string::npos)
        << said;
}
