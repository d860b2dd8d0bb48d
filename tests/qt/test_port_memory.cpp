// The port the Port menu keeps: the INI file's text, paths that are not UTF-8, forgetting,
// a file that cannot be written, values that cannot be a device, a settings file that is no
// regular file, no home, the file the README and the manual page name; and the order in
// which COM1 is chosen.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "PortChoice.h"
#include "PortList.h"
#include "PortMemory.h"
#include "ScopedVariable.h"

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

void writeText(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(text.toUtf8());
}

// What the Port menu never writes, found in the file: passed over, and said why, naming
// the file and the value as it stands there.
TEST_F(Kept, WhatCannotBeADeviceIsToldAndNotTaken)
{
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        QString text;
        QString shown;  // the value as the message gives it
        QString why;
    } rows[] = {
        {"[COM1]\ndevice=/dev/ttyUSB0, /dev/ttyUSB1\n", "/dev/ttyUSB0, /dev/ttyUSB1", "it is a list"},
        {"[COM1]\ndevice=/dev/tty\\0USB0\n", "/dev/tty\\0USB0", "it holds a NUL byte, which no path can"},
        {"[COM1]\ndevice=\n", "", "it is empty"},
        {"[COM1]\ndevice=\"\"\n", "", "it is empty"},
        {"[COM1]\ndevice=" + folder + "\n", folder, "it is a directory"},
        {"[COM1]\ndevice=ttyUSB0\n", "ttyUSB0", "it is no device path (one starts with /)"},
        {"[COM1]\ndevice=@Rect(1 2 3 4)\n", "", "it is a QRect, not text"},
    };
    for (const auto& row : rows) {
        writeText(file, row.text);
        const korvane::PortMemory::Remembered kept = korvane::PortMemory(file).remembered();
        EXPECT_EQ(kept.device, std::nullopt) << row.text.toStdString();
        EXPECT_EQ(kept.problem.toStdString(),
                  QString("%1: the port remembered there, \"%2\", cannot be a device: %3")
                      .arg(file, row.shown, row.why)
                      .toStdString());
    }
    // Nothing there, or only other keys: nothing to say.
    for (const char* text : {"", "[General]\ndevice=/dev/ttyUSB0\n", "[COM1]\nother=1\n"}) {
        writeText(file, text);
        const korvane::PortMemory::Remembered kept = korvane::PortMemory(file).remembered();
        EXPECT_EQ(kept.device, std::nullopt) << text;
        EXPECT_EQ(kept.problem, QString()) << text;
    }
}

// A settings file that is no regular file is refused on sight (stat, never open: a FIFO
// would hold the start until something writes to it), and left as it is.
TEST_F(Kept, ASettingsFileThatIsNoRegularFileIsRefusedUnopened)
{
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("fifo.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath("folder.ini");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString null = dir.filePath("null.ini");
    ASSERT_TRUE(QFile::link("/dev/null", null));
    const QString plain = dir.filePath("plain");
    writeText(plain, "");
    const struct {
        QString file;
        QString problem;
    } rows[] = {
        {fifo, fifo + " is a FIFO, not a settings file"},
        {folder, folder + " is a directory, not a settings file"},
        {null, null + " is a character device, not a settings file"},
        {plain + "/korvane-panel.ini", plain + "/korvane-panel.ini cannot be read: Not a directory (error 20)"},
        {dir.filePath("not-yet.ini"), ""},  // made when a choice is first kept
        {plain, ""},
    };
    for (const auto& row : rows) {
        korvane::PortMemory memory(row.file);
        EXPECT_EQ(memory.fileProblem().toStdString(), row.problem.toStdString());
        EXPECT_EQ(memory.remembered().device, std::nullopt);
        EXPECT_EQ(memory.remembered().problem, QString());  // the file's problem is told once, not again
        if (!row.problem.isEmpty()) {
            EXPECT_FALSE(memory.remember("/dev/ttyUSB0")) << row.file.toStdString();
            EXPECT_FALSE(memory.forget()) << row.file.toStdString();
        }
    }
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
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

using korvane::ScopedVariable;

// Without a home Qt would put the file under "/" ("//.config/korvane/..."): there is none.
TEST(UserFile, WithoutAHomeThereIsNone)
{
    ScopedVariable home("HOME", nullptr);
    {
        ScopedVariable config("XDG_CONFIG_HOME", nullptr);
        // Asserted: were there a file, it would be one under "/" that this test must not write.
        ASSERT_EQ(korvane::PortMemory::userFile(), QString());
        korvane::PortMemory memory(korvane::PortMemory::userFile());
        EXPECT_EQ(memory.fileProblem(), QString("there is no home folder (HOME is not set), so there is no settings file"));
        EXPECT_FALSE(memory.remember("/dev/ttyUSB0"));
        EXPECT_EQ(memory.device(), std::nullopt);
    }
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ScopedVariable config("XDG_CONFIG_HOME", elsewhere.path().toUtf8().constData());
    EXPECT_EQ(korvane::PortMemory::userFile(), elsewhere.path() + "/korvane/korvane-panel.ini");
}

TEST(UserFile, IsWhereQSettingsKeepsTheProgramsIniFile)
{
    EXPECT_EQ(korvane::PortMemory::userFile(),
              QSettings(QSettings::IniFormat, QSettings::UserScope, "korvane", "korvane-panel").fileName());
    EXPECT_TRUE(korvane::PortMemory::userFile().endsWith("/korvane/korvane-panel.ini"));
}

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
        ScopedVariable config("XDG_CONFIG_HOME", nullptr);
        const QString file = korvane::PortMemory::userFile();
        ASSERT_TRUE(file.startsWith(home.path() + "/")) << file.toStdString();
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
        const std::string folder = named.substr(0, named.rfind('/') + 1);
        EXPECT_NE(files.find(".I " + folder + "\n"), std::string::npos) << folder << " in\n" << files;
    }
}

const korvane::SerialPortEntry socket{"/dev/ttyS4", "", "", "", {}, {}, ""};
const korvane::SerialPortEntry adapter{"/dev/ttyUSB0", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "", "", 0x1a86u,
                                       0x7523u, ""};
const korvane::SerialPortEntry board{"/dev/ttyACM0", "", "", "", 0x2341u, 0x0043u, ""};  // no by-id name

struct Choice {
    const char* name;
    std::optional<std::string> port;
    std::optional<std::string> settings;  // the INI file's text; none: no file
    std::vector<korvane::SerialPortEntry> ports;  // what the listing finds
    bool withMemory;                              // false: the demo, which keeps nothing and lists nothing
    std::string device;
    korvane::Com1Source source;
    std::string warning;  // what stderr is told
    friend void PrintTo(const Choice& row, std::ostream* os) { *os << row.name; }
};

class Com1Order : public ::testing::TestWithParam<Choice> {};

TEST_P(Com1Order, PortThenRememberedThenTheOnlyAdapterThenDefault)
{
    const Choice& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("korvane-panel.ini");
    if (row.settings)
        writeText(file, QString::fromStdString(*row.settings));
    korvane::PortMemory memory(file);
    const std::optional<std::string> before = memory.device();
    korvane::StartOptions options;
    options.port = row.port;
    int listed = 0;
    auto list = [&] {
        ++listed;
        return row.ports;
    };
    korvane::Com1Choice chosen = korvane::chooseCom1(options, row.withMemory ? &memory : nullptr, list);
    EXPECT_EQ(chosen.device, row.device);
    EXPECT_EQ(chosen.source, row.source);
    std::string warning = chosen.warning.toStdString();
    if (!row.warning.empty())
        EXPECT_EQ(warning, file.toStdString() + row.warning);
    else
        EXPECT_EQ(warning, "");
    // Only where nothing else decides is the listing asked; choosing reads only.
    EXPECT_EQ(listed > 0, row.source == korvane::Com1Source::OnlyAdapter ||
                              (row.withMemory && !row.port && row.source == korvane::Com1Source::Default));
    EXPECT_EQ(memory.device(), before);
}

using korvane::Com1Source;
const std::string kept = "[COM1]\ndevice=/dev/ttyACM0\n";
const std::string byId = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
INSTANTIATE_TEST_SUITE_P(
    Order, Com1Order,
    ::testing::Values(
        Choice{"Nothing", {}, {}, {}, true, KORVANE_COM1_DEVICE, Com1Source::Default, ""},
        Choice{"NothingBesideASocket", {}, {}, {socket}, true, KORVANE_COM1_DEVICE, Com1Source::Default, ""},
        Choice{"OnlyAdapter", {}, {}, {socket, adapter}, true, byId, Com1Source::OnlyAdapter, ""},
        Choice{"OnlyAdapterWithoutById", {}, {}, {board, socket}, true, "/dev/ttyACM0", Com1Source::OnlyAdapter, ""},
        Choice{"TwoAdapters", {}, {}, {adapter, board}, true, KORVANE_COM1_DEVICE, Com1Source::Default, ""},
        Choice{"OtherKeysOnly", {}, "[General]\nx=1\n", {adapter}, true, byId, Com1Source::OnlyAdapter, ""},
        Choice{"Remembered", {}, kept, {adapter}, true, "/dev/ttyACM0", Com1Source::Remembered, ""},
        Choice{"PortOverRemembered", "/dev/ttyUSB3", kept, {adapter}, true, "/dev/ttyUSB3", Com1Source::CommandLine, ""},
        Choice{"PortAlone", "/dev/ttyUSB3", {}, {adapter}, true, "/dev/ttyUSB3", Com1Source::CommandLine, ""},
        Choice{"DemoIgnoresMemory", {}, kept, {adapter}, false, KORVANE_COM1_DEVICE, Com1Source::Default, ""},
        Choice{"NoDeviceRememberedThenTheAdapter", {}, "[COM1]\ndevice=ttyUSB0\n", {adapter}, true, byId,
               Com1Source::OnlyAdapter,
               ": the port remembered there, \"ttyUSB0\", cannot be a device: it is no device path (one starts with "
               "/); COM1 opens " + byId + " (the only USB serial adapter) instead."},
        Choice{"NoDeviceRememberedThenTheDefault", {}, "[COM1]\ndevice=\n", {}, true, KORVANE_COM1_DEVICE,
               Com1Source::Default,
               ": the port remembered there, \"\", cannot be a device: it is empty; COM1 opens " KORVANE_COM1_DEVICE
               " (the default) instead."},
        Choice{"NoDeviceRememberedButPort", "/dev/ttyUSB3", "[COM1]\ndevice=\n", {}, true, "/dev/ttyUSB3",
               Com1Source::CommandLine, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Where udev cannot be asked, COM1 is the default, as where it finds no adapter.
TEST(Com1Choice, NoListingIsTheDefault)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    korvane::PortMemory memory(dir.filePath("korvane-panel.ini"));
    korvane::Com1Choice chosen = korvane::chooseCom1({}, &memory, []() -> std::vector<korvane::SerialPortEntry> {
        throw korvane::PortListError("Cannot list the serial devices: no /sys");
    });
    EXPECT_EQ(chosen.device, KORVANE_COM1_DEVICE);
    EXPECT_EQ(chosen.source, Com1Source::Default);
}

}  // namespace
