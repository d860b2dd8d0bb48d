#pragma once
// The board's side of a pseudo-terminal: the bench writes reports into the master while
// the reader under test opens the slave by its path.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::bench {

class PtyFarSide {
public:
    PtyFarSide();  // throws std::system_error when no pseudo-terminal can be had
    ~PtyFarSide();
    PtyFarSide(const PtyFarSide&) = delete;
    PtyFarSide& operator=(const PtyFarSide&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // What the line takes now, without waiting; 0 when it is full.
    std::size_t writeSome(std::string_view bytes);
    // All of `bytes`, waiting for room; false when `limit` passes first.
    bool writeAll(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
    // Waits up to `limit` for room in the line.
    void waitForRoom(std::chrono::milliseconds limit);

private:
    int master_ = -1;
    std::string slavePath_;
};

// The board's two-byte speed report of `value` (0..511).
std::string speedReport(int value);

}  // namespace korvane::bench
