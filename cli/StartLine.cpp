/*
 * Turns the arguments into a StartLine that holds either the options to start with or the text and
 * exit code to end with. parseStartLine makes two passes around one table of option rows: the
 * first matches names and collects raw values, the second hands each value to its row's apply
 * function, which checks it and stores it in StartOptions. Complaints about names and missing
 * values, then help and version, are settled between the passes. checkAnalyse comes last, because
 * it judges how the stored options combine. The help is built from the same rows, so a new row
 * shows up in both.
 */
#include "StartLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "BuildConfig.h"
#include "Messages.h"

namespace korvane {

namespace {

// Each option's effect: an empty result, or what is wrong with the value.
using Apply = std::string (*)(StartOptions& options, Face face, const std::string& value);

// The program bits say who has an option at all; qtOnly is tested apart from them. A row with
// qtOnly still counts on another face, but there it leads to a refusal that gives the reason
// instead of "Unknown option".
enum : unsigned {
    forPanel = 1u << 0,
    forDemo = 1u << 1,
    forBoth = forPanel | forDemo,
    qtOnly = 1u << 2,  // the chart window and the PDF are drawn by Qt
};

// The long name has to come last in names, since the refusal message takes names.back(). A row
// with qtOnly must set elsewhere, which is appended to a string there and may not be null. A null
// apply marks help and version, which are answered before any value is applied.
struct OptionRow {
    std::vector<std::string> names;
    std::string valueName;  // empty for a flag
    std::string description;
    unsigned programs;
    Apply apply;
    const char* elsewhere = nullptr;  // with qtOnly: what the Windows panel lacks
};

// Checks the form of the name only, not whether such a port exists. After the four-character
// device prefix anything passes, as long as something follows it.
bool portNamed(const std::string& value)
{
    // COM3, com12, or the device namespace's own form (\\.\COM10) that names above COM9 need.
    if (value.rfind("\\\\.\\", 0) == 0)
        return value.size() > 4;
    // The length test comes first, since it keeps the three-character compare and value[3] inside
    // the string. Only the value's letters are folded to upper case, so "com12" passes.
    if (value.size() < 4 || !std::equal(value.begin(), value.begin() + 3, "COM", [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == b;
        }))
        return false;
    // The number may not start with 0: COM10 passes, COM0 and COM03 do not.
    return std::all_of(value.begin() + 3, value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           value[3] != '0';
}

// Each face has its own idea of a port name, and both refuse an empty value: it is too short for a
// COM name and has no leading slash.
std::string setPort(StartOptions& options, Face face, const std::string& value)
{
    if (options.port)
        return "--port can be given only once.";
    if (face == Face::Win32 && !portNamed(value))
        return "--port takes a port name such as COM3, not '" + value + "'.";
    if (face == Face::Qt && value.rfind('/', 0) != 0)
        return "--port takes a device path such as /dev/ttyUSB0, not '" + value + "'.";
    options.port = value;  // byte for byte as it came in
    return {};
}

std::string setWindowState(StartOptions& options, WindowState state)
{
    // A flag is applied once however often it was given, so a state already set here can only come
    // from the other flag.
    if (options.windowState != WindowState::Normal)
        return "--maximized and --minimized exclude each other.";
    options.windowState = state;
    return {};
}

std::string setRecord(StartOptions& options, Face, const std::string& value)
{
    if (options.record)
        return "--record can be given only once.";
    if (value.empty())
        return "--record takes the path of a CSV file.";
    options.record = value;
    return {};
}

std::string setAnalyse(StartOptions& options, Face, const std::string& value)
{
    if (options.analyse)
        return "--analyse can be given only once.";
    options.analyse = value;
    return {};
}

std::string setReport(StartOptions& options, Face, const std::string& value)
{
    if (options.report)
        return "--report can be given only once.";
    if (value.empty())
        return "--report takes the path of a PDF file.";
    options.report = value;
    return {};
}

// The programme is read here, so that one that is not well formed ends the program as a
// bad option does, before any window or port.
std::string setProgramme(StartOptions& options, Face, const std::string& value)
{
    if (options.programme)
        return "--programme can be given only once.";
    // Path and steps are stored only after a good read, so options that name a programme also hold
    // its steps.
    ProgrammeRead read = readProgramme(value);
    if (!read.error.empty())
        return "--programme " + value + ": " + read.error + ".";
    options.programme = value;
    options.programmeSteps = std::move(read.programme);
    return {};
}

std::string setFormat(StartOptions& options, Face, const std::string& value)
{
    if (options.format)
        return "--format can be given only once.";
    if (value == "table")
        options.format = StepFormat::Table;
    else if (value == "csv")
        options.format = StepFormat::Csv;
    else
        return "--format takes table or csv, not '" + value + "'.";
    return {};
}

// A whole number in decimal, blanks around it and a sign allowed, as the panel has always
// read it.
std::optional<int> wholeNumber(const std::string& text)
{
    // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), blank);
    // Searching backwards stops at begin, so text of blanks alone gives an empty range, not one
    // that runs past its own start.
    auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), blank).base();
    // from_chars takes a minus sign but no plus, so the plus is stepped over here: " +20 " is read
    // as "20" and gives 20.
    if (begin != end && *begin == '+')
        ++begin;
    int value = 0;
    const char* first = text.data() + (begin - text.begin());
    const char* last = text.data() + (end - text.begin());
    auto [stop, error] = std::from_chars(first, last, value);
    // Nothing comes back for empty text, for a number that does not fit an int, or when characters
    // are left over: with "20x" the parse stops at the x, short of last.
    if (first == last || error != std::errc() || stop != last)
        return std::nullopt;
    return value;
}

std::string setReportRate(StartOptions& options, Face, const std::string& value)
{
    if (options.reportRate)
        return "--rate can be given only once.";
    std::optional<int> perSecond = wholeNumber(value);
    // The empty result is tested first, as the comparisons dereference it. Zero and negative
    // numbers parse well and are turned down here by the range.
    if (!perSecond || *perSecond < 1 || *perSecond > lineReportRate)
        return "--rate takes a whole number of reports a second from 1 to " + std::to_string(lineReportRate) +
               ", not '" + value + "'.";
    options.reportRate = perSecond;
    return {};
}

// What --analyse and --format leave out: it opens no window and no port.
std::string checkAnalyse(const StartOptions& options, Face face)
{
    if (options.format && !options.analyse)
        return "--format goes with --analyse.";
    if (options.report && !options.analyse)
        return "--report goes with --analyse.";
    // --rate needs no mention: it is offered to the demo alone and --analyse to the panel alone,
    // so the two never meet. --report is left out of the test because it belongs to --analyse.
    if (options.analyse && (options.port || options.listPorts || options.chart || options.record ||
                             options.programme || options.windowState != WindowState::Normal))
        return face == Face::Qt ? "--analyse opens no window and no port: it takes --format and --report alone."
                                : "--analyse opens no window and no port: it takes --format alone.";
    return {};
}

std::string portDescription(Face face)
{
    return face == Face::Qt
               ? "Open DEVICE (a path such as /dev/ttyUSB0) as COM1 for this run; it is not remembered."
               : "Open DEVICE (a port name such as COM3) as COM1 for this run; it is not remembered.";
}

// One row per option, in the order the help lists them.
std::vector<OptionRow> optionRows(Face face)
{
    // Values are applied in this order too, not in the order typed: with a bad --port and a bad
    // --format on one command line, the complaint is about --port.
    return {
        {{"p", "port"}, "DEVICE", portDescription(face), forPanel, setPort},
        {{"list-ports"}, {}, "List the serial devices present and the one COM1 opens, then exit.", forPanel,
         [](StartOptions& o, Face, const std::string&) { o.listPorts = true; return std::string(); }},
        {{"maximized"}, {}, "Start with the window maximized.", forBoth,
         [](StartOptions& o, Face, const std::string&) { return setWindowState(o, WindowState::Maximized); }},
        {{"minimized"}, {}, "Start with the window minimized.", forBoth,
         [](StartOptions& o, Face, const std::string&) { return setWindowState(o, WindowState::Minimized); }},
        {{"chart"}, {}, "Open the speed chart beside the window.", forBoth | qtOnly,
         [](StartOptions& o, Face, const std::string&) { o.chart = true; return std::string(); },
         "the Windows panel has no chart window"},
        {{"record"}, "FILE", "Record every report to the CSV file FILE from the start.", forBoth, setRecord},
        {{"programme"}, "FILE",
         "Run the set-point programme FILE (a time in seconds and a set point a line) once the link is open.",
         forBoth | qtOnly, setProgramme, "the Windows panel runs no set-point programme yet"},
        {{"analyse"}, "FILE",
         "Print the step-response figures of every step in the recording FILE (a CSV the panel recorded), "
         "then exit; no window, no port.",
         forPanel, setAnalyse},
        {{"format"}, "FORMAT", "How --analyse prints: table (aligned, the default) or csv.", forPanel, setFormat},
        {{"report"}, "FILE",
         "With --analyse, also write the step report (the plot, the steps' figures and models) to the PDF file "
         "FILE; no display needed.",
         forPanel | qtOnly, setReport, "the Windows panel writes no PDF report"},
        {{"rate"}, "N",
         "Have the virtual board send N speed reports a second, 1 to " + std::to_string(lineReportRate) +
             " (the most the line carries at 9600 bit/s); default: 20.",
         forDemo, setReportRate},
        {{"h", "help"}, {}, "Show this help and exit.", forBoth, nullptr},
        {{"v", "version"}, {}, "Show the version and exit.", forBoth, nullptr},
    };
}

std::string description(Program program)
{
    if (program == Program::Demo)
        return "The Korvane control panel on a virtual board inside the program: no hardware needed.";
    // The device name is joined to the text by the preprocessor, so KORVANE_COM1_DEVICE has to be
    // a string literal.
    return "The control panel for the Korvane motor-speed board on serial port COM1 (9600 bit/s, 8N1).\n"
           "COM1 opens the device given with --port, else the one last chosen in the window's Port menu,\n"
           "else " KORVANE_COM1_DEVICE ".";
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One option of the help: its names in a column `width` wide, the description filled to
// the 79th column beside it.
std::string helpRow(const std::string& names, std::size_t width, const std::string& text)
{
    // What is left of 79 columns after two blanks, the names and one more blank: a width of 20
    // leaves 56. The type is unsigned, so width must stay below 76; helpText caps it at 50.
    const std::size_t most = 79 - (2 + width + 1);
    std::string out;
    std::size_t nameAt = 0;
    // Hands out the next piece of the names, padded to the column's width. Names too long for the
    // column go on in the next lines; once they are used up it gives blanks, which keep the
    // description aligned.
    const auto nextNames = [&] {
        std::string part = names.substr(std::min(nameAt, names.size()), width);
        nameAt += part.size();
        part.resize(std::max(part.size(), width), ' ');
        return part;
    };
    constexpr std::size_t none = std::string::npos;
    std::size_t lineStart = 0, column = 0, lastBlank = none;
    for (std::size_t i = 0; i < text.size(); ++i) {
        ++column;
        const char c = text[i];
        if (isBlank(c))
            lastBlank = i;
        std::size_t breakAt = none, nextStart = none;
        // A line that grows too long is broken at its last blank, and that blank is dropped. On a
        // first line with most at 56, the 57th character triggers this. It is tested before the
        // end of the text, so a last line that is too long is still split.
        if (column > most && lastBlank != none) {
            breakAt = lastBlank;
            nextStart = lastBlank + 1;
        } else if ((column > most - 1 && lastBlank == none) || i == text.size() - 1) {
            // Without a blank to break at, a long word is cut after the current character; the end
            // of the text is written out the same way, with its last character included.
            breakAt = i + 1;
            nextStart = i + 1;
        } else if (c == '\n') {
            // A line break in the description ends the line here and is not copied, since each
            // output line adds its own.
            breakAt = i;
            nextStart = i + 1;
        }
        if (breakAt != none) {
            out += "  " + nextNames() + " " + text.substr(lineStart, breakAt - lineStart) + "\n";
            column = 0;
            lastBlank = none;
            lineStart = nextStart;
            if (lineStart < text.size() && isBlank(text[lineStart]))
                ++lineStart;  // no line starts with a blank
            i = lineStart;
        }
    }
    // A short description can end before long names do; the rest of the names then get lines of
    // their own.
    while (nameAt < names.size())
        out += "  " + nextNames() + "\n";
    return out;
}

std::string helpText(Program program, const std::vector<const OptionRow*>& rows)
{
    std::string text = "Usage: " + commandName(program) + " [options]\n" + description(program) + "\n\nOptions:\n";
    std::vector<std::string> names;
    std::size_t widest = 0;
    for (const OptionRow* row : rows) {
        std::string shown;
        // One-letter names get one dash, longer ones two, so the port row reads "-p, --port
        // <DEVICE>".
        for (const std::string& name : row->names)
            shown += (shown.empty() ? "" : ", ") + std::string(name.size() == 1 ? "-" : "--") + name;
        if (!row->valueName.empty())
            shown += " <" + row->valueName + ">";
        widest = std::max(widest, shown.size());
        names.push_back(std::move(shown));
    }
    // The extra column leaves a blank after the widest entry. For the panel that is the port row
    // with 19 characters, which makes the width 20.
    const std::size_t width = std::min<std::size_t>(50, widest + 1);
    for (std::size_t i = 0; i < rows.size(); ++i)
        text += helpRow(names[i], width, rows[i]->description);
    return text;
}

StartLine endWith(int code, std::string out, std::string err)
{
    StartLine line;
    line.exitCode = code;
    line.out = std::move(out);
    line.err = std::move(err);
    return line;
}

// What one reading of the arguments found, before any option's value is looked at.
struct Found {
    std::vector<std::vector<std::string>> values;  // per row: one entry per time given ("" for a flag)
    std::vector<std::pair<std::string, std::string>> faceOptions;
    std::vector<std::string> unknown;
    std::vector<std::string> positional;
    std::string error;     // a value missing or one too many; the last such wins
    std::string refused;   // an option this face does not offer, the first one given
};

}  // namespace

// Searches from the back, so the last use of an option wins. The empty result does not tell an
// option that was not given from a flag or an empty value.
std::string StartOptions::faceOption(std::string_view name) const
{
    for (auto it = faceOptions.rbegin(); it != faceOptions.rend(); ++it) {
        if (it->first == name)
            return it->second;
    }
    return {};
}

std::string commandName(Program program)
{
    return program == Program::Demo ? "korvane-demo" : "korvane-panel";
}

std::string versionLine(Program program)
{
    return commandName(program) + " " KORVANE_VERSION;
}

StartLine parseStartLine(Program program, Face face, const std::vector<std::string>& arguments,
                         std::span<const FaceOption> faceOptions)
{
    const unsigned self = program == Program::Demo ? forDemo : forPanel;
    // The two lists below point into this vector, so it must stay alive and unchanged until the
    // function returns; even a late failure builds its help from them.
    const std::vector<OptionRow> all = optionRows(face);
    std::vector<const OptionRow*> offered, refusedRows;
    for (const OptionRow& row : all) {
        // Rows of the other program are left out of both lists, so their options are reported as
        // unknown.
        if (!(row.programs & self))
            continue;
        (face != Face::Qt && (row.programs & qtOnly) ? refusedRows : offered).push_back(&row);
    }

    // A name is one of the offered rows (index), a refused one (-1 - index), or the face's.
    const auto rowOf = [](const std::vector<const OptionRow*>& rows, std::string_view name) -> int {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (std::find(rows[i]->names.begin(), rows[i]->names.end(), name) != rows[i]->names.end())
                return static_cast<int>(i);
        }
        return -1;
    };
    const auto faceOptionOf = [&](std::string_view name) -> const FaceOption* {
        for (const FaceOption& option : faceOptions) {
            if (option.name == name)
                return &option;
        }
        return nullptr;
    };

    Found found;
    // Runs parallel to offered: the same index means the same option in both. It is not resized
    // again, so the pointers taken into it below stay good.
    found.values.resize(offered.size());
    bool onlyArguments = false;  // after "--"
    // Starts at 1, as the first argument is the program's own name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" are positional, and so is everything after "--", dashes
        // or not.
        if (onlyArguments || argument.size() < 2 || argument[0] != '-') {
            found.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyArguments = true;
            continue;
        }
        // "-platform" is a word option as "--platform" is, not "-p latform".
        const std::size_t dashes = argument[1] == '-' ? 2 : 1;
        // Splits at the first "=", so a value may hold more of them. In "--port=COM3" it stands at
        // 6 and the name is the 4 characters from 2 on. Without one, npos as the length takes the
        // rest of the argument.
        const std::size_t assign = argument.find('=');
        const std::string name = argument.substr(dashes, assign == std::string::npos ? assign : assign - dashes);
        bool takesValue = false;
        std::vector<std::string>* into = nullptr;
        std::string* faceValue = nullptr;
        // The program's own rows are asked first, then the face's options, then the refused rows;
        // a name found in two places belongs to the earlier one.
        if (int row = rowOf(offered, name); row >= 0) {
            takesValue = !offered[static_cast<std::size_t>(row)]->valueName.empty();
            into = &found.values[static_cast<std::size_t>(row)];
        } else if (const FaceOption* option = faceOptionOf(name)) {
            takesValue = option->takesValue;
            // Entered before its value is known. The pointer to the value is used in this same
            // round, before another entry can move the vector's elements.
            found.faceOptions.emplace_back(name, std::string());
            faceValue = &found.faceOptions.back().second;
        } else if (int other = rowOf(refusedRows, name); other >= 0) {
            const OptionRow& row = *refusedRows[static_cast<std::size_t>(other)];
            // Only the first refusal is kept, but the option's value is still consumed below;
            // otherwise it would be read as an argument in its own right.
            if (found.refused.empty())
                found.refused = "--" + row.names.back() + " is Linux-only: " + row.elsewhere + ".";
            takesValue = !row.valueName.empty();
        } else {
            // Nothing tells whether an unknown option takes a value, so the next argument is read
            // for itself.
            found.unknown.push_back(name);
            continue;
        }
        std::string value;
        if (takesValue && assign == std::string::npos) {
            // The next argument is the value whatever it looks like: "--port --chart" makes
            // "--chart" the port's value, which setPort then judges.
            if (++i == arguments.size()) {
                found.error = "Missing value after '" + argument + "'.";
                break;
            }
            value = arguments[i];
        } else if (takesValue) {
            value = argument.substr(assign + 1);
        } else if (assign != std::string::npos) {
            // The option is not entered as given, but the reading goes on, so a later error of
            // this kind can replace this one.
            found.error = "Unexpected value after '" + argument.substr(0, assign) + "'.";
            continue;
        }
        // A flag enters an empty string, so that a list with entries means "given". A refused
        // option has neither pointer set, and its value is dropped.
        if (into)
            into->push_back(std::move(value));
        else if (faceValue)
            *faceValue = std::move(value);
    }

    const std::string name = commandName(program);
    // Every bad command line ends this way: code 2, with the reason and the full help on the error
    // side and nothing for stdout.
    const auto fail = [&](const std::string& why) {
        return endWith(2, {}, name + ": " + why + "\n\n" + helpText(program, offered));
    };
    // One complaint is made per run, and the order of these tests picks it. They stand before
    // help, so --help beside an unknown option still fails.
    if (!found.error.empty())
        return fail(found.error);
    if (!found.refused.empty())
        return fail(found.refused);
    if (found.unknown.size() == 1)
        return fail("Unknown option '" + found.unknown.front() + "'.");
    if (found.unknown.size() > 1) {
        std::string names = found.unknown.front();
        for (std::size_t i = 1; i < found.unknown.size(); ++i)
            names += ", " + found.unknown[i];
        return fail("Unknown options: " + names + ".");
    }
    if (!found.positional.empty())
        return fail("unexpected argument '" + found.positional.front() + "'.");
    const auto given = [&](const char* option) {
        const int row = rowOf(offered, option);
        return row >= 0 && !found.values[static_cast<std::size_t>(row)].empty();
    };
    // No value has been checked yet, so --help beside a bad value such as "--rate 0" in the demo
    // shows the help. Help also wins over version.
    if (given("help"))
        return endWith(0, helpText(program, offered), {});
    if (given("version"))
        return endWith(0, versionLine(program) + "\n", {});

    StartLine line;
    line.options.program = program;
    line.options.faceOptions = std::move(found.faceOptions);
    for (std::size_t row = 0; row < offered.size(); ++row) {
        const std::vector<std::string>& values = found.values[row];
        if (values.empty() || !offered[row]->apply)
            continue;
        // A flag given twice is given.
        const std::size_t uses = offered[row]->valueName.empty() ? 1 : values.size();
        // An option with a value is applied once per use, which is how a second --port reaches the
        // "only once" test in setPort.
        for (std::size_t k = 0; k < uses; ++k) {
            // The first bad value ends the pass; fail builds a new StartLine, so half-filled
            // options never leave this function.
            if (std::string why = offered[row]->apply(line.options, face, values[k]); !why.empty())
                return fail(why);
        }
    }
    if (std::string why = checkAnalyse(line.options, face); !why.empty())
        return fail(why);
    return line;
}

}  // namespace korvane
