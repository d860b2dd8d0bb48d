// The README's troubleshooting table and the manual page's ERRORS section name the same
// error boxes, in the same order, every port error among them is spelled as the port
// component writes it, and every way a --port path can fail to open has its row.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ComPort.h"
#include "SerialDevice.h"

namespace {

std::string fileText(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The first column of the table under "## Troubleshooting", as a reader sees it.
std::vector<std::string> readmeBoxes()
{
    std::istringstream in(fileText(KORVANE_README));
    std::vector<std::string> boxes;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0)
            inSection = line == "## Troubleshooting";
        if (!inSection || line.rfind("| ", 0) != 0 || line.rfind("| error box |", 0) == 0)
            continue;
        std::string cell = line.substr(2, line.find(" | ") - 2);
        cell = replaceAll(replaceAll(cell, "*", ""), "`", "");
        boxes.push_back(cell);
    }
    return boxes;
}

// Each .TP tag under ".SH ERRORS", as man shows it.
std::vector<std::string> manBoxes()
{
    std::istringstream in(fileText(KORVANE_MAN_PAGE));
    std::vector<std::string> boxes;
    bool inSection = false, tagNext = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0)
            inSection = line == ".SH ERRORS";
        if (!inSection)
            continue;
        if (tagNext) {
            for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&"})
                line = replaceAll(line, font, "");
            boxes.push_back(replaceAll(replaceAll(line, "\\-", "-"), "\\e", "\\"));
        }
        tagNext = line == ".TP";
    }
    return boxes;
}

TEST(ErrorTexts, ReadmeAndManualPageListTheSameBoxes)
{
    std::vector<std::string> readme = readmeBoxes();
    std::vector<std::string> man = manBoxes();
    ASSERT_GE(readme.size(), 10u) << "the README's table was not found";
    EXPECT_EQ(readme, man);
}

TEST(ErrorTexts, PortErrorsAreSpelledAsThePortWritesThem)
{
    std::vector<std::string> messages;
    for (int code : {opOpen, opRead, opPurge, opLineSettings, opTimeouts, opQueueSizes, opLineErrors, opModemLines,
                     opDtr, opTransmit}) {
        std::string text = comErrorText(code, 0);
        messages.push_back(text.substr(0, text.size() - 2));  // without "0)"
    }
    int portErrors = 0;
    for (const std::string& box : readmeBoxes()) {
        if (box.find("(win error code: ") == std::string::npos)
            continue;
        ++portErrors;
        bool known = false;
        for (const std::string& message : messages)
            known = known || box.rfind(message, 0) == 0;
        EXPECT_TRUE(known) << "no port operation writes \"" << box << "\"";
    }
    EXPECT_GE(portErrors, 5);
}

// The error numbers that the open box's rows name: "(win error code: 25), or 21" is 25 and 21.
std::vector<int> openCodesListed()
{
    const std::string open = comErrorText(opOpen, 0);
    const std::string start = open.substr(0, open.size() - 2);  // "Unable to open com port (win error code: "
    std::vector<int> codes;
    static const std::regex number("[0-9]+");
    for (const std::string& box : readmeBoxes()) {
        if (box.rfind(start, 0) != 0)
            continue;
        const std::string rest = box.substr(start.size());
        for (std::sregex_iterator it(rest.begin(), rest.end(), number), end; it != end; ++it)
            codes.push_back(std::stoi(it->str()));
    }
    return codes;
}

// Paths such as a user gives --port, each to the real device, and the table names what it says.
TEST(ErrorTexts, EveryWayAPathFailsToOpenHasItsRow)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/korvane-error-texts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "file") << "not a line\n";
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    const struct {
        const char* name;
        std::string path;
        int err;
    } rows[] = {
        {"missing", (dir / "missing").string(), ENOENT},
        {"regular file", (dir / "file").string(), ENOTTY},
        {"/dev/null", "/dev/null", ENOTTY},
        {"directory", (dir / "folder").string(), EISDIR},
        {"symlink loop", (dir / "loop-a").string(), ELOOP},
        {"through a file", (dir / "file" / "tty").string(), ENOTDIR},
        {"5,000 bytes", "/" + std::string(4999, 'a'), ENAMETOOLONG},
    };
    const std::vector<int> listed = openCodesListed();
    ASSERT_FALSE(listed.empty()) << "the README lists no open errors";
    for (const auto& row : rows) {
        auto device = korvane::makePosixDevice();
        const int err = device->open(row.path);
        if (err == 0)
            device->close();
        EXPECT_EQ(err, row.err) << row.name;
        EXPECT_NE(std::find(listed.begin(), listed.end(), err), listed.end())
            << row.name << " gives \"" << comErrorText(opOpen, err) << "\", which no row of the table explains";
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
