/*
 * Works a recording through to finished text and an exit code before anything is printed, so the
 * figures can be had without a stream. runAnalyse then prints in a fixed order: the figures,
 * flushed, and after them the message about the file. A failed write ends it early with 1,
 * whatever was wrong with the file.
 */
#include "Analyse.h"

#include <cerrno>
#include <utility>

#include "OsError.h"
#include "RecordingReader.h"
#include "StepResponse.h"

namespace korvane {

Analysis analyseRecordingFile(const StartOptions& options)
{
    Analysis result;
    const std::string path = options.analyse.value_or(std::string());
    const StepFormat format = options.format.value_or(StepFormat::Table);
    std::uint64_t dropped = 0;
    RecordingReader reader(path);
    result.readError = reader.error();
    if (result.readError.empty()) {
        // The header goes out with the first step, or at the end of a good recording: a
        // file that is no recording prints nothing at all.
        bool headed = false;
        const auto head = [&] {
            if (!std::exchange(headed, true))
                result.out += stepHeader(format);
        };
        StepResponse analysis([&](const StepFigures& step) {
            head();
            result.out += stepRow(step, format);
        });
        // The callback above runs inside this call, so rows of steps found before a bad line are
        // already in the text when the error comes back.
        result.readError = analyseRecording(reader, analysis, &dropped);
        if (result.readError.empty())
            head();
    }
    const std::string name = commandName(options.program);
    if (!result.readError.empty()) {
        result.exitCode = 2;
        result.err = name + ": " + path + ": " + result.readError + "\n";
    } else if (dropped > 0) {
        // Lost rows only earn a warning: the exit code stays 0.
        result.err = name + ": " + path + ": the recording says it dropped " + std::to_string(dropped) +
                     " rows (the disk fell behind); figures of the steps around them may be off\n";
    }
    return result;
}

int writeFigures(Program program, const Analysis& analysis, std::FILE* out, std::FILE* err)
{
    std::fwrite(analysis.out.data(), 1, analysis.out.size(), out);
    // fwrite may only fill the buffer, so a full disk can first show at the flush; ferror catches
    // a failure fwrite itself met.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        // Saved first, as the calls that build the message may change errno.
        const int why = errno;
        std::fprintf(err, "%s: cannot write the figures: %s\n", commandName(program).c_str(),
                     cErrorText(why).c_str());
        return 1;
    }
    return 0;
}

int runAnalyse(const StartOptions& options, std::FILE* out, std::FILE* err)
{
    const Analysis analysis = analyseRecordingFile(options);
    if (int code = writeFigures(options.program, analysis, out, err); code != 0)
        return code;
    std::fputs(analysis.err.c_str(), err);
    std::fflush(err);
    return analysis.exitCode;
}

}  // namespace korvane
