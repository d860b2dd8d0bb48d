// The port the Port menu keeps: the INI file's text, paths that are not UTF-8, forgetting,
// a file that cannot be written, the file the README and the manual page name; and the
// order in which COM1 is chosen.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "BuildConfig.h"
#include "PortChoice.h"
#include "PortMemory.h"
#include "ScopedVariable.h"

namespace {

// Checks, against real files in temporary folders, how korvane::PortMemory stores a device path
// and how korvane::chooseCom1 ranks its sources. The Kept tests compare the file's raw text or
// read it through a second PortMemory, so that a value held only in the first object would not
// pass. One UserFile test sets HOME and XDG_CONFIG_HOME before it asks for userFile(), then
// searches the two documents for the resulting path. textOf() serves these tests and returns "(no
// file)" for a file it cannot open, which keeps a missing file distinct from an empty one.
std::string textOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(no file)";
    return file.readAll().toStdString();
}

// GoogleTest builds a new fixture for each test, so no choice leaks from one test to the next. dir
// must stay declared before file, whose initializer uses it. The korvane folder does not exist yet
// at this point.
struct Kept : ::testing::Test {
    QTemporaryDir dir;
    QString file = dir.filePath("korvane/korvane-panel.ini");
};

TEST_F(Kept, ChoiceFromTheListIsOneReadableLine)
{
    ASSERT_TRUE(dir.isValid());
    korvane::PortMemory memory(file);
    EXPECT_EQ(memory.device(), std::nullopt);
    // The korvane folder is still missing here, so remember() succeeds only if the folder gets
    // created on the way.
    ASSERT_TRUE(memory.remember("/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"));
    EXPECT_EQ(textOf(file), "[COM1]\ndevice=/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0\n");
    // Read anew, as the next start reads it.
    EXPECT_EQ(korvane::PortMemory(file).device(), "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");

    // A second choice replaces the first: the exact comparison below would fail on a leftover or
    // repeated device line.
    ASSERT_TRUE(memory.remember("/dev/ttyACM0"));
    EXPECT_EQ(textOf(file), "[COM1]\ndevice=/dev/ttyACM0\n");
}

TEST_F(Kept, PathsKeepTheirBytes)
{
    ASSERT_TRUE(dir.isValid());
    // The first path holds a valid UTF-8 pair, c3 a9; the lone e9 and the pair ff 80 are not valid
    // UTF-8, so a plain conversion through QString would lose them.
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
    // This also holds if forgetting removes the file, since "(no file)" does not contain "device"
    // either.
    EXPECT_EQ(textOf(file).find("device"), std::string::npos) << textOf(file);
}

TEST_F(Kept, WhatIsNoPathIsNotTaken)
{
    ASSERT_TRUE(dir.isValid());
    // QFile::open() does not create missing folders, and here the file is written without
    // PortMemory's help.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("korvane")));
    // Three ways to hold no usable choice: a name without a leading slash, an empty value, and a
    // good path under the wrong section.
    for (const char* text : {"[COM1]\ndevice=ttyUSB0\n", "[COM1]\ndevice=\n", "[General]\ndevice=/dev/ttyUSB0\n"}) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
        // Closing flushes the buffered text, so the PortMemory below reads the complete file.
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
    // Asked of the same object, so a choice that failed to reach the disk must not linger in
    // memory either.
    EXPECT_EQ(memory.device(), std::nullopt);
}

TEST(UserFile, IsWhereQSettingsKeepsTheProgramsIniFile)
{
    EXPECT_EQ(korvane::PortMemory::userFile(),
              QSettings(QSettings::IniFormat, QSettings::UserScope, "korvane", "korvane-panel").fileName());
    // Pins the folder and file name on their own, apart from the names passed to QSettings above.
    EXPECT_TRUE(korvane::PortMemory::userFile().endsWith("/korvane/korvane-panel.ini"));
}

using korvane::ScopedVariable;

// The manual page's ".SH FILES", as man shows it: "\-" is a plain "-".
std::string manFilesSection()
{
    std::istringstream in(textOf(KORVANE_MAN_PAGE));
    std::string section;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0)
            inSection = line == ".SH FILES";
        else if (inSection)
            section += line + "\n";
    }
    // Erasing the backslash leaves "-" at the same index, so the search can resume there without
    // skipping anything: "a\-b" becomes "a-b".
    for (std::size_t at = section.find("\\-"); at != std::string::npos; at = section.find("\\-", at))
        section.erase(at, 1);
    return section;
}

// Where the program keeps the choice is where the README and the manual page send the user.
TEST(UserFile, IsTheOneTheReadmeAndTheManualPageName)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedVariable homeVariable("HOME", home.path().toUtf8().constData());
    const std::string readme = textOf(KORVANE_README);
    const std::string files = manFilesSection();
    ASSERT_FALSE(files.empty()) << "the manual page has no FILES section";
    {
        // The inner blocks limit each XDG_CONFIG_HOME setting to its own case, while HOME stays
        // redirected for both.
        ScopedVariable config("XDG_CONFIG_HOME", nullptr);
        const QString file = korvane::PortMemory::userFile();
        ASSERT_TRUE(file.startsWith(home.path() + "/")) << file.toStdString();
        // The assertion above guarantees that the prefix is the home folder, so cutting its length
        // leaves the rest from the slash on. With home /tmp/h, /tmp/h/.config/x.ini becomes
        // ~/.config/x.ini.
        const std::string named = "~" + file.mid(home.path().size()).toStdString();
        EXPECT_NE(readme.find("`" + named + "`"), std::string::npos) << named;
        EXPECT_NE(files.find(".I " + named + "\n"), std::string::npos) << named << " in\n" << files;
    }
    {
        const QString elsewhere = home.filePath("elsewhere");
        ScopedVariable config("XDG_CONFIG_HOME", elsewhere.toUtf8().constData());
        const QString file = korvane::PortMemory::userFile();
        ASSERT_TRUE(file.startsWith(elsewhere + "/")) << file.toStdString();
        const std::string named = "$XDG_CONFIG_HOME" + file.mid(elsewhere.size()).toStdString();
        EXPECT_NE(readme.find("`" + named + "`"), std::string::npos) << named;
        // Keeps the text up to and including the last slash, $XDG_CONFIG_HOME/korvane/, because
        // the manual page is searched for the folder alone and the README for the full file.
        const std::string folder = named.substr(0, named.rfind('/') + 1);
        EXPECT_NE(files.find(".I " + folder + "\n"), std::string::npos) << folder << " in\n" << files;
    }
}

// One row of the table: port, remembered and withMemory are the inputs, device and source the
// expected result. An empty optional means that the source is absent.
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
    // A null memory stands for a program that keeps nothing, even when the file on disk holds a
    // choice, as in the DemoIgnoresMemory row.
    korvane::Com1Choice chosen = korvane::chooseCom1(options, row.withMemory ? &memory : nullptr);
    EXPECT_EQ(chosen.device, row.device);
    EXPECT_EQ(chosen.source, row.source);
    // Choosing reads only: --port is never kept.
    EXPECT_EQ(memory.device(), row.remembered);
}

using korvane::Com1Source;
// In PortOverRemembered both sources are present and /dev/ttyUSB3 must win over /dev/ttyACM0. The
// row names become test name suffixes, so they must be unique and contain only letters, digits or
// underscores.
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
