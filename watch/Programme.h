#pragma once
// A set-point programme: a text file of steps, one a line, each a time in seconds from the
// programme's start and a set point, with "#" starting a comment:
//     # time_s, set_point
//     0, 300
//     4, 100
// A set point is text for Set, and must be one that Set sends as it is written: a whole
// number in Set's own notation (decimal, or "$"/"x"/"0x" hexadecimal) from 0 to 511.
// Plain C++: no toolkit.

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct ProgrammeStep {
    double at;         // s from the programme's start
    std::string text;  // the set point as written, for Set
    int setPoint;      // what Set makes of it
    int line;          // in the file, from 1
};

struct Programme {
    std::vector<ProgrammeStep> steps;  // in time order
    double length() const { return steps.empty() ? 0 : steps.back().at; }
};

struct ProgrammeRead {
    Programme programme;
    std::string error;  // empty, or "line 3: ..." (or why the file cannot be read)
};

inline constexpr std::size_t longestProgramme = 1 << 20;  // bytes

ProgrammeRead parseProgramme(std::string_view text);
ProgrammeRead readProgramme(const std::string& path);

}  // namespace korvane
