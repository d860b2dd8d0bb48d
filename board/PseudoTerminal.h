#pragma once
// The master side of a new pseudo-terminal: whoever plays the board writes and reads here,
// while a port opens the slave by its path.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <termios.h>

namespace korvane {

class PseudoTerminal {
public:
    // A bound on every wait, there so that a broken peer cannot hang its caller.
    static constexpr std::chrono::milliseconds bound{5000};

    PseudoTerminal();  // non-blocking, close-on-exec; throws std::system_error
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int fd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // What the line takes now, without waiting: 0 when it is full or nobody has the slave open.
    std::size_t writeSome(std::string_view bytes);
    // Waits up to `limit` for room in the line.
    void waitForRoom(std::chrono::milliseconds limit);
    // All of `bytes`; false when the line would not take them within `limit`.
    bool writeAll(std::string_view bytes, std::chrono::milliseconds limit = bound);
    // Up to `count` bytes, fewer when `limit` passes first.
    std::string read(std::size_t count, std::chrono::milliseconds limit = bound);

    // Linux answers termios calls on the master with the slave's settings.
    termios slaveTermios() const;
    void setSlaveTermios(const termios& tio);

    void close();  // the slave is hung up

private:
    int master_ = -1;
    std::string slavePath_;
};

}  // namespace korvane
