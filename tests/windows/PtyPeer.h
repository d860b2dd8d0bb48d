#pragma once
// The Windows tests' side of the pty peer (tests/windows/pty_peer, a host program beside
// Wine): one connection, one pseudo-terminal that a COM port of the prefix points at.

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::wintest {

// A byte the port sent, with the peer's CLOCK_MONOTONIC time of its arrival.
struct SentByte {
    unsigned char byte;
    std::int64_t atNs;
};

struct LineTermios {
    int speed = 0, csize = 0;
    bool parenb = false, parodd = false, cstopb = false, crtscts = false, ixon = false, ixoff = false;
    bool icanon = false, echo = false;
};

class PtyPeer {
public:
    // Connects to the peer named by KORVANE_PEER_PORT and points the prefix's link of
    // `com` (KORVANE_PORTS_DIR/comN) at a new pty. Throws std::runtime_error.
    explicit PtyPeer(const std::string& com);
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& com() const { return com_; }
    LineTermios termios();
    void send(const std::string& bytes);
    std::vector<SentByte> received();
    void hangUp();
    // Stops taking what the port sends, so that the line's queue fills; take() resumes.
    void hold();
    void take();

private:
    std::string ask(const std::string& line);

    std::string com_;
    std::uintptr_t socket_;
    std::string pending_;
};

// A Unix path as this Wine program opens it (through drive Z:).
std::wstring unixPathHere(const std::string& path);
// The environment variable, or fails the test that asked.
std::string requiredEnvironment(const char* name);

// The modem-line shim's log of the lines' changes (KORVANE_MODEM_LOG), as far as written.
struct LineChange {
    std::int64_t atNs;
    int pid;
    int fd;
    bool dtr;
    bool rts;
};
std::vector<LineChange> modemLog();
// Empties it, so that a test sees only its own changes.
void clearModemLog();

}  // namespace korvane::wintest
