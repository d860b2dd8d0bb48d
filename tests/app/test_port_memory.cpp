// The port the Port menu keeps: the INI file's text, paths that are not UTF-8, forgetting,
// a file that cannot be written; and the order in which COM1 is chosen.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>
#include <ostream>
#include <string>

#include "BuildConfig.h"
#include "PortChoice.h"
#include "PortMemory.h"

namespace {

std::string textOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(no file)";
    return file.readAll().toStdString();
}

struct Kept : ::testing::Test {
    QTemporaryDir dir;
    QString file = dir.filePath("korvane/korvane-panel.ini");
};

TEST_F(Kept, ChoiceFromTheListIsOneReadableLine)
{
    ASSERT_TRUE(dir.isValid());
    korvane::PortMemory memory(file);
    EXPECT_EQ(memory.device(), std::nullopt);
    ASSERT_TRUE(memory.remember("/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"));
    EXPECT_EQ(textOf(file), "[COM1]\ndevice=/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0\n");
    // Read anew, as the next start reads it.
    EXPECT_EQ(korvane::PortMemory(file).device(), "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");

    ASSERT_TRUE(memory.remember("/dev/ttyACM0"));
    EXPECT_EQ(textOf(file), "[COM1]\ndevice=/dev/ttyACM0\n");
}

TEST_F(Kept, PathsKeepTheirBytes)
{
    ASSERT_TRUE(dir.isValid());
    for (const std::string path : {"/dev/serial/by-id/usb-Caf\xc3\xa9-if00", "/tmp/port-\xe9", "/tmp/\xff\x80"}) {
        ASSERT_TRUE(korvane::PortMemory(file).remember(path));
        EXPECT_EQ(korvane::PortMemory(file).device(), path) << textOf(file);
    }
}

TEST_F(Kept, ForgettingLeavesTheDefault)
{
    ASSERT_TRUE(dir.isValid());
    korvane::PortMemory memory(file);
    ASSERT_TRUE(memory.remember("/dev/ttyUSB0"));
    ASSERT_TRUE(memory.forget());
    EXPECT_EQ(memory.device(), std::nullopt);
    EXPECT_EQ(textOf(file).find("device"), std::string::npos) << textOf(file);
}

TEST_F(Kept, WhatIsNoPathIsNotTaken)
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("korvane")));
    for (const char* text : {"[COM1]\ndevice=ttyUSB0\n", "[COM1]\ndevice=\n", "[General]\ndevice=/dev/ttyUSB0\n"}) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
        out.close();
        EXPECT_EQ(korvane::PortMemory(file).device(), std::nullopt) << text;
    }
}

TEST_F(Kept, AFileThatCannotBeWrittenSaysSo)
{
    ASSERT_TRUE(dir.isValid());
    // Its folder would have to be where a plain file is.
    QFile blocker(dir.filePath("korvane"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    korvane::PortMemory memory(file);
    EXPECT_FALSE(memory.remember("/dev/ttyUSB0"));
    EXPECT_EQ(memory.device(), std::nullopt);
}

TEST(UserFile, IsWhereQSettingsKeepsTheProgramsIniFile)
{
    EXPECT_EQ(korvane::PortMemory::userFile(),
              QSettings(QSettings::IniFormat, QSettings::UserScope, "korvane", "korvane-panel").fileName());
    EXPECT_TRUE(korvane::PortMemory::userFile().endsWith("/korvane/korvane-panel.ini"));
}

struct Choice {
    const char* name;
    std::optional<std::string> port;
    std::optional<std::string> remembered;
    bool withMemory;  // false: the demo, which keeps nothing
    std::string device;
    korvane::Com1Source source;
    friend void PrintTo(const Choice& row, std::ostream* os) { *os << row.name; }
};

class Com1Order : public ::testing::TestWithParam<Choice> {};

TEST_P(Com1Order, PortThenRememberedThenDefault)
{
    const Choice& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    korvane::PortMemory memory(dir.filePath("korvane-panel.ini"));
    if (row.remembered) {
        ASSERT_TRUE(memory.remember(*row.remembered));
    }
    korvane::StartOptions options;
    options.port = row.port;
    korvane::Com1Choice chosen = korvane::chooseCom1(options, row.withMemory ? &memory : nullptr);
    EXPECT_EQ(chosen.device, row.device);
    EXPECT_EQ(chosen.source, row.source);
    // Choosing reads only: --port is never kept.
    EXPECT_EQ(memory.device(), row.remembered);
}

using korvane::Com1Source;
INSTANTIATE_TEST_SUITE_P(
    Order, Com1Order,
    ::testing::Values(
        Choice{"Nothing", {}, {}, true, KORVANE_COM1_DEVICE, Com1Source::Default},
        Choice{"Remembered", {}, "/dev/ttyACM0", true, "/dev/ttyACM0", Com1Source::Remembered},
        Choice{"PortOverRemembered", "/dev/ttyUSB3", "/dev/ttyACM0", true, "/dev/ttyUSB3", Com1Source::CommandLine},
        Choice{"PortAlone", "/dev/ttyUSB3", {}, true, "/dev/ttyUSB3", Com1Source::CommandLine},
        Choice{"DemoIgnoresMemory", {}, "/dev/ttyACM0", false, KORVANE_COM1_DEVICE, Com1Source::Default}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
