#include "VirtualBoardDevice.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "BoardModel.h"
#include "OsError.h"

namespace korvane {

namespace {

// What a terminal's receive buffer holds; reports past it are lost, as on a real line.
constexpr std::size_t inputCapacity = 4096;

}  // namespace

// Everything behind one mutex: the port's monitoring thread waits and reads while the
// UI thread transmits and toggles DTR.
class VirtualBoardDevice::Board final : public BoardProbe {
public:
    explicit Board(int reportRate) : model(BoardModel::Clock::now(), reportRate)
    {
        model.setDtr(false);  // DTR is off while nobody has the port open
    }

    BoardState state() const override
    {
        std::lock_guard lock(mutex);
        catchUp();
        return {model.setPoint(), model.speed(), model.restarts(), model.inReset()};
    }

    bool waitAsleep() const override
    {
        std::lock_guard lock(mutex);
        return asleep > 0;
    }

    // Lets the board's clock reach the present; caller holds the mutex.
    void catchUp() const
    {
        std::string reports = model.advanceTo(BoardModel::Clock::now());
        if (!lineMatches)
            return;
        std::size_t room = inputCapacity - std::min(pending.size(), inputCapacity);
        pending.append(reports, 0, std::min(reports.size(), room - room % 2));
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    // Mutable because catching up with the clock is no change a reader could tell from
    // time passing.
    mutable BoardModel model;
    mutable std::string pending;  // reports sent and not yet read by the port
    int asleep = 0;  // wait() calls sleeping on `changed` now
    bool open = false;
    bool woken = false;
    bool lineMatches = true;
};

VirtualBoardDevice::VirtualBoardDevice(int reportRate) : board_(std::make_shared<Board>(reportRate)) {}

VirtualBoardDevice::~VirtualBoardDevice()
{
    close();
}

std::shared_ptr<const BoardProbe> VirtualBoardDevice::probe() const
{
    return board_;
}

int VirtualBoardDevice::open(const std::string& path)
{
    // The board sits on whatever port the panel opens: the name is not looked at.
    (void)path;
    std::lock_guard lock(board_->mutex);
    if (board_->open)
        return errBusy;
    board_->catchUp();
    board_->pending.clear();  // nothing was listening while the port was closed
    board_->open = true;
    board_->woken = false;
    board_->lineMatches = true;
    return 0;
}

int VirtualBoardDevice::setQueueSizes(std::size_t input, std::size_t output)
{
    std::lock_guard lock(board_->mutex);
    if (!board_->open)
        return errBadHandle;
    return input == 0 || output == 0 ? errInvalid : 0;
}

int VirtualBoardDevice::configureLine(const LineSettings& line)
{
    std::lock_guard lock(board_->mutex);
    if (!board_->open)
        return errBadHandle;
    // Refuse what the terminal device refuses, so the panel meets the same errors here.
    if (!terminalCanCarry(line))
        return errInvalid;
    board_->catchUp();
    // Any other speed or framing gives the board only noise; we drop the bytes both ways
    // rather than make up the noise.
    board_->lineMatches = line.baud == 9600 && line.dataBits == 8 && line.parity == 'N';
    board_->model.setDtr(line.dtrOn);
    board_->changed.notify_all();
    return 0;
}

// The board takes every byte at once, so the write limit never comes into play.
int VirtualBoardDevice::setTimeouts(const TComTimeouts& timeouts)
{
    std::lock_guard lock(board_->mutex);
    if (!board_->open)
        return errBadHandle;
    return terminalCanKeep(timeouts) ? 0 : errInvalid;
}

int VirtualBoardDevice::purge()
{
    std::lock_guard lock(board_->mutex);
    if (!board_->open)
        return errBadHandle;
    board_->catchUp();
    board_->pending.clear();
    return 0;
}

int VirtualBoardDevice::setDtr(bool on)
{
    std::lock_guard lock(board_->mutex);
    if (!board_->open)
        return errBadHandle;
    board_->catchUp();
    board_->model.setDtr(on);
    board_->changed.notify_all();  // the next report time has moved
    return 0;
}

int VirtualBoardDevice::setRts(bool)
{
    std::lock_guard lock(board_->mutex);
    return board_->open ? 0 : errBadHandle;  // the board does not listen to RTS
}

int VirtualBoardDevice::modemLines(unsigned& lines)
{
    std::lock_guard lock(board_->mutex);
    if (!board_->open)
        return errBadHandle;
    lines = 0;  // the board drives none of the modem lines
    return 0;
}

int VirtualBoardDevice::bytesWaiting(std::size_t& count)
{
    std::lock_guard lock(board_->mutex);
    if (!board_->open)
        return errBadHandle;
    board_->catchUp();
    count = board_->pending.size();
    return 0;
}

int VirtualBoardDevice::read(unsigned char* buffer, std::size_t size, std::size_t& got)
{
    std::lock_guard lock(board_->mutex);
    got = 0;
    if (!board_->open)
        return errBadHandle;
    board_->catchUp();
    got = std::min(size, board_->pending.size());
    std::copy_n(board_->pending.begin(), got, buffer);
    board_->pending.erase(0, got);
    return 0;
}

int VirtualBoardDevice::transmitByte(unsigned char byte)
{
    std::lock_guard lock(board_->mutex);
    if (!board_->open)
        return errBadHandle;
    board_->catchUp();  // the byte lands at the present, not at the last report
    if (board_->lineMatches)
        board_->model.receive(std::string(1, static_cast<char>(byte)));
    return 0;
}

// Sleeps until the board's next send is due (the board's own clock, not polling; at a
// high rate its next tick, which brings every report then due) or until wake(); returns
// Readable only with bytes actually waiting.
WaitResult VirtualBoardDevice::wait(int& err)
{
    std::unique_lock lock(board_->mutex);
    for (;;) {
        if (!board_->open) {
            err = errBadHandle;
            return WaitResult::Hangup;
        }
        if (board_->woken) {
            board_->woken = false;
            return WaitResult::Woken;
        }
        board_->catchUp();
        if (!board_->pending.empty())
            return WaitResult::Readable;
        auto due = board_->model.nextSendAt();
        ++board_->asleep;
        if (due == BoardModel::Clock::time_point::max())
            board_->changed.wait(lock);
        else
            board_->changed.wait_until(lock, due);
        --board_->asleep;
    }
}

void VirtualBoardDevice::wake()
{
    std::lock_guard lock(board_->mutex);
    if (!board_->open)
        return;
    board_->woken = true;
    board_->changed.notify_all();
}

void VirtualBoardDevice::close()
{
    std::lock_guard lock(board_->mutex);
    if (!board_->open)
        return;
    board_->catchUp();
    board_->model.setDtr(false);  // a closed port drops DTR: the board goes back to reset
    board_->pending.clear();
    board_->open = false;
    board_->changed.notify_all();
}

std::unique_ptr<SerialDevice> makeVirtualBoardDevice(int reportRate)
{
    return std::make_unique<VirtualBoardDevice>(reportRate);
}

}  // namespace korvane
