#pragma once
// What a workload needs from a reader, ours or the peer, so that both run the very same
// workload: its display, its link, its backlog and a count of the reports it decoded.

#include <QLineEdit>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Programme.h"

namespace korvane::bench {

class ReaderUnderTest {
public:
    virtual ~ReaderUnderTest() = default;
    virtual QLineEdit& display() = 0;
    virtual void open() = 0;                      // aborts when the link will not open
    virtual double timedCloseSeconds() = 0;       // how long the close itself took
    virtual std::size_t backlogBytes() = 0;       // bytes received and not yet read
    virtual std::uint64_t decoded() const = 0;    // reports decoded since start
    virtual int readerThread() = 0;               // tid of the thread that reads the port
    // The most display updates queued for the UI thread at once; -1: no such figure.
    virtual int mostQueuedUpdates() const { return -1; }
    // Types `value` into the set point and presses Set; false where there is no Set.
    virtual bool sendSetPoint(int /*value*/) { return false; }
    // Runs `programme` now, as "Run programme..." does; false where there is none.
    virtual bool runProgramme(Programme /*programme*/) { return false; }
    virtual bool programmeRunning() const { return false; }
    virtual std::size_t programmeStepsSent() const { return 0; }  // by the last programme run
    // When each byte was handed to the device (steady clock, ns), for a reader made to
    // stamp its sends; empty otherwise.
    virtual std::vector<std::int64_t> sendStamps() const { return {}; }
};

// Ours: TForm1 on the POSIX device. With `countDecodes` its OnRxChar is wrapped to count
// the calls of TForm1::ComPort1RxChar; without, the window's own handler runs untouched.
// With `withChart` the speed chart is open beside it. With `stampSends` its device, the
// POSIX one, is wrapped to stamp each byte as transmitByte is called.
std::unique_ptr<ReaderUnderTest> makeOurReader(const std::string& slavePath, bool countDecodes,
                                               bool withChart = false, bool stampSends = false);
std::unique_ptr<ReaderUnderTest> makePeerReader(const std::string& slavePath);

}  // namespace korvane::bench
