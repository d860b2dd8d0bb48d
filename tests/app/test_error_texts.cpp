// The README's troubleshooting table and the manual page's ERRORS section name the same
// error boxes, in the same order, and every port error among them is spelled as the port
// component writes it.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ComPort.h"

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

}  // namespace
