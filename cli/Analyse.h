#pragma once
// --analyse FILE [--format table|csv] for both faces: the step figures of a recording as
// the text to print and the code to exit with. No window, no port, no toolkit.

#include <cstdio>
#include <string>

#include "StartLine.h"

namespace korvane {

struct Analysis {
    int exitCode = 0;       // 0, or 2 when the file is not a whole recording
    std::string out;        // the figures, for stdout: those before a bad line as well
    std::string err;        // for stderr: what is wrong with the file and where, or the rows it lost
    std::string readError;  // the reader's own words; empty when the whole file was read
};

// `options.analyse` read in `options.format` (a table by default), named in the messages by
// `options.program`.
Analysis analyseRecordingFile(const StartOptions& options);

// Puts the figures on `out` and flushes it: 0, or 1 with the reason on `err` when `out`
// cannot take them (a full disk, a closed pipe).
int writeFigures(Program program, const Analysis& analysis, std::FILE* out, std::FILE* err);

// The whole of --analyse: read, the figures on `out`, then what is wrong on `err`; the exit code.
int runAnalyse(const StartOptions& options, std::FILE* out, std::FILE* err);

}  // namespace korvane
