#pragma once
// A recording read for the chart on a thread of its own, so that no file holds up the
// window: the verdict, the steps and the lines to draw over the whole length, all in
// bounded memory whatever the file's size. It can be cancelled at any row.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SpeedHistory.h"
#include "StepResponse.h"

namespace korvane {

struct LoadedRecording {
    std::string error;      // the reader's verdict, or empty
    long lastGoodLine = 0;  // where rows came before an error: the last line shown
    std::uint64_t rows = 0;
    double length = 0;         // the last row's time, s
    std::uint64_t dropped = 0;  // the rows the recording says it lost
    std::uint64_t stepCount = 0;
    std::vector<StepFigures> steps;  // the first mostSteps of them, oldest first
    SpeedHistory history;
};

class RecordingLoad {
public:
    // The steps a recording shows in the chart's table; `--analyse` prints them all.
    static constexpr std::size_t mostSteps = 1000;

    // Starts reading `path`; `finished` is called on the reading thread once it has ended,
    // not after cancel().
    RecordingLoad(std::string path, std::function<void()> finished);
    ~RecordingLoad();  // cancels and waits for the thread
    RecordingLoad(const RecordingLoad&) = delete;
    RecordingLoad& operator=(const RecordingLoad&) = delete;

    void cancel();
    double progress() const;  // 0 to 1, by the bytes read
    // After `finished`: waits for the thread and hands over what it read.
    LoadedRecording take();

private:
    void run();

    const std::string path_;
    const std::function<void()> finished_;
    std::atomic<bool> cancelled_{false};
    std::atomic<std::uint64_t> done_{0}, total_{0};  // bytes, over both readings
    LoadedRecording result_;
    std::thread thread_;
};

}  // namespace korvane
