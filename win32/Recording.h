#pragma once
// The recording to CSV as the Win32 face runs it: started from the menu or --record,
// stopped from the menu or when the window closes; what ends it early is told in the
// error box. The rows are the trace's, written by the recorder's own thread.

#include <memory>
#include <string>

#include "PanelMenu.h"

class TForm1;

namespace korvane {

class CsvRecorder;
class SpeedTraceCore;
class Win32EventLoop;

class Recording {
public:
    Recording(TForm1& form, SpeedTraceCore& trace, Win32EventLoop& loop);
    ~Recording();

    RecordingHooks hooks();
    bool active() const;
    void start(const std::string& path);  // UTF-8
    // Writes what it has and closes the file; a failure is shown, unless `quietly`.
    void stop(bool quietly = false);

private:
    void changed();

    TForm1& form_;
    SpeedTraceCore& trace_;
    Win32EventLoop& loop_;
    std::unique_ptr<CsvRecorder> recorder_;
    bool told_ = false;  // the failure of this recording is in a box already
    // Held by the calls posted from the writer thread: one that arrives after the
    // recording has gone finds it expired and does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane
