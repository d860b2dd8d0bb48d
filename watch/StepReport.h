#pragma once
// The step figures as text: one set of columns, number formats and notes for the chart's
// table, the text it copies, and `--analyse` (an aligned table or CSV).

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "StepResponse.h"

namespace korvane {

struct FigureColumn {
    const char* title;    // in the chart's table and the aligned table
    const char* csvName;  // in CSV and the copied text's header
    int decimals;
};
// In the order of StepFigures::figures().
const std::array<FigureColumn, StepFigures::count>& figureColumns();

// A number with a dot and `decimals` places whatever the locale; never "-0.0".
std::string numberText(double value, int decimals);
// The figure's number, or the dash that stands for none.
std::string figureText(const Figure& figure, int decimals);
inline constexpr const char* noFigure = "\u2014";

// The reasons for the figures a step lacks, figures of one reason named together:
// "rise s: a reset came first". Empty when it has every figure.
std::string stepNotes(const StepFigures& step, const char* separator, bool csvNames);

enum class StepFormat { Table, Csv, Tabs };

// Header and rows in one of the formats; rows can be written as the steps end.
std::string stepHeader(StepFormat format);
std::string stepRow(const StepFigures& step, StepFormat format);

// `--analyse`: every step of the recording at `path` to `out` as it ends. Returns empty,
// or what is wrong with the file ("line 7: ..."); the steps before a bad line are
// written all the same. `rows` gets the rows read, `dropped` the rows the file says it lost.
std::string analyseRecordingTo(const std::string& path, StepFormat format, std::FILE* out,
                               std::uint64_t* rows = nullptr, std::uint64_t* dropped = nullptr);

}  // namespace korvane
