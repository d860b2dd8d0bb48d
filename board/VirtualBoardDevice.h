#pragma once
// The board in-process behind the device seam: the port talks straight to a BoardModel
// running on the real steady clock, with no line or pseudo-terminal in between.

#include <memory>
#include <string>

#include "BoardModel.h"
#include "SerialDevice.h"

namespace korvane {

struct BoardState {
    int setPoint = 0;
    int speed = 0;
    int restarts = 0;  // DTR off-to-on edges since the device was made
    bool inReset = true;
};

// What tests may see of the board behind a device; safe from any thread, and it
// outlives the device.
class BoardProbe {
public:
    virtual ~BoardProbe() = default;
    virtual BoardState state() const = 0;
    // True while a wait() sleeps for the next report or a wake: a test knows then that
    // what it does next meets a blocked wait, not one still on its way in.
    virtual bool waitAsleep() const = 0;
};

class VirtualBoardDevice final : public SerialDevice {
public:
    // `reportRate`: the board's reports a second, 1...BoardModel::maxReportRate.
    explicit VirtualBoardDevice(int reportRate = BoardModel::defaultReportRate);
    ~VirtualBoardDevice() override;

    std::shared_ptr<const BoardProbe> probe() const;

    int open(const std::string& path) override;
    int setQueueSizes(std::size_t input, std::size_t output) override;
    int configureLine(const LineSettings& line) override;
    int setTimeouts(const TComTimeouts& timeouts) override;
    int purge() override;
    int setDtr(bool on) override;
    int setRts(bool on) override;
    int modemLines(unsigned& lines) override;
    int bytesWaiting(std::size_t& count) override;
    int read(unsigned char* buffer, std::size_t size, std::size_t& got) override;
    int transmitByte(unsigned char byte) override;
    WaitResult wait(int& err) override;
    void wake() override;
    void close() override;

private:
    class Board;
    std::shared_ptr<Board> board_;
};

std::unique_ptr<SerialDevice> makeVirtualBoardDevice(int reportRate = BoardModel::defaultReportRate);

}  // namespace korvane
