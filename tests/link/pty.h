#pragma once
// A pseudo-terminal for the link tests: the port opens the slave by its path and the
// test plays the board on the master side.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <termios.h>

namespace korvane::test {

class Pty {
public:
    // The bound on every wait, there only so that a broken test cannot hang.
    static constexpr std::chrono::milliseconds bound{5000};

    Pty();  // throws std::system_error when no pseudo-terminal can be had
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // All of `bytes`; false when the line would not take them within `limit`.
    bool write(std::string_view bytes, std::chrono::milliseconds limit = bound);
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

}  // namespace korvane::test
