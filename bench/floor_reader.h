#pragma once
// The floor under the latency: a bare thread that polls and reads the pseudo-terminal
// itself, decodes each report and hands it on, with nothing between the line and it.
// What the panel adds on top of it is ours.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace korvane::bench {

class FloorReader {
public:
    // Runs on the reading thread for every report, right after the read that completed
    // it; `wokeNs` is when the poll before that read returned (steady clock).
    using Report = std::function<void(int speed, std::int64_t wokeNs)>;

    FloorReader(const std::string& slavePath, Report report);  // aborts when the line will not open
    ~FloorReader();
    FloorReader(const FloorReader&) = delete;
    FloorReader& operator=(const FloorReader&) = delete;

private:
    void run();

    Report report_;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace korvane::bench
