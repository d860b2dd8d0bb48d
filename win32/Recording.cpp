/*
 * Holds at most one recorder and brings its failure from the writer thread to the error box. The
 * recorder's callback only posts to the loop; changed then runs on the UI thread and looks at the
 * state afresh. A recorder that ended by itself stays held until the next start or stop, so active
 * asks for its state too.
 */
#include "Recording.h"

#include <exception>

#include "CsvRecorder.h"
#include "Win32Form1.h"
#include "SpeedTraceCore.h"
#include "Win32EventLoop.h"

namespace korvane {

Recording::Recording(TForm1& form, SpeedTraceCore& trace, Win32EventLoop& loop)
    : form_(form), trace_(trace), loop_(loop)
{
}

Recording::~Recording()
{
    stop(true);
}

RecordingHooks Recording::hooks()
{
    return {[this] { return active(); }, [this](const std::string& path) { start(path); }, [this] { stop(); }};
}

bool Recording::active() const
{
    return recorder_ && recorder_->state() != CsvRecorder::State::Ended;
}

void Recording::start(const std::string& path)
{
    stop(true);
    told_ = false;
    std::weak_ptr<int> alive = alive_;
    try {
        recorder_ = CsvRecorder::start(trace_, path, [this, alive] {
            // Writer thread: the window hears of it on its own.
            loop_.post([this, alive] {
                if (!alive.expired())
                    changed();
            });
        });
    } catch (const std::exception& e) {
        form_.errorBox("Cannot record to \"" + path + "\": " + e.what());
    }
}

void Recording::stop(bool quietly)
{
    if (!recorder_)
        return;
    const std::string why = recorder_->stop();
    const std::string path = recorder_->path();
    // Let go before the box, whose message loop may run a posted changed: that then finds no
    // recorder.
    recorder_.reset();
    if (!why.empty() && !quietly && !told_)
        form_.errorBox("The recording to \"" + path + "\" ended: " + why);
}

void Recording::changed()
{
    if (!recorder_ || told_ || recorder_->state() != CsvRecorder::State::Ended)
        return;
    const std::string why = recorder_->failure();
    if (why.empty())
        return;
    // Set before the box opens, so a call run by its message loop does not tell it twice.
    told_ = true;
    form_.errorBox("The recording to \"" + recorder_->path() + "\" ended: " + why);
}

}  // namespace korvane
