// The whole entry as main() runs it, in process: the command line, Qt's own options, the
// application object, the window and the device that COM1 opens, the Port menu and the
// choice it keeps (in a settings home of the test's own), which the demo has neither of.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QWidget>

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
Started runUntilOpen(korvane::Program program, std::vector<std::string> args)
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
    korvane::runPanel(static_cast<int>(args.size()), argv.data(), program, std::move(device));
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
