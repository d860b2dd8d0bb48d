// The timing the panel promises, on the fake device, whose every call carries a
// monotonic timestamp: the reset pulse's DTR-off width and the Set message's pause.

#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "ComPort.h"
#include "ManualLoop.h"
#include "FakeDevice.h"
#include "Form1.h"
#include "Messages.h"
#include "bench_support.h"
#include "workloads.h"

namespace korvane::bench {

namespace {

// Fractional milliseconds, positive when `to` came after `from`.
double msBetween(const FakeCall& from, const FakeCall& to)
{
    return std::chrono::duration<double, std::milli>(to.at - from.at).count();
}

void emitOvershoot(const std::string& name, const std::vector<double>& overshoot)
{
    emitFigure(name + "_overshoot_median_ms", percentile(overshoot, 50));
    emitFigure(name + "_overshoot_p99_ms", percentile(overshoot, 99));
    emitFigure(name + "_overshoot_max_ms", maxOf(overshoot));
    emitFigure(name + "_samples", static_cast<double>(overshoot.size()));
}

int measurePulses(std::vector<double>& overshoot)
{
    auto device = std::make_unique<FakeDevice>();
    // The reference is taken before the move; the port then owns the device, so `fake` must not be
    // used once the port is gone.
    FakeDevice& fake = *device;
    korvane::ManualLoop loop;
    TComPort port(std::move(device), loop);
    port.Port = "/dev/fake0";
    port.SetConnected(true);
    // Drops the calls made while opening, so that the DTR list starts with the first pulse.
    fake.clearCalls();
    for (int i = 0; i < resetPulses; ++i)
        resetPulse(port);
    auto dtr = fake.calls(FakeOp::Dtr);
    // Calls are taken in pairs, off (0) then on (1). A pair in any other order ends the run, since
    // its gap would not be a pulse width. A gap of resetPulseMs + 0.2 gives an overshoot of 0.2.
    for (std::size_t i = 0; i + 1 < dtr.size(); i += 2) {
        if (dtr[i].arg != 0 || dtr[i + 1].arg != 1) {
            std::fprintf(stderr, "reset pulse: DTR went %ld then %ld\n", dtr[i].arg, dtr[i + 1].arg);
            return 1;
        }
        overshoot.push_back(msBetween(dtr[i], dtr[i + 1]) - resetPulseMs);
    }
    // Too few pairs also fail the run.
    return overshoot.size() == static_cast<std::size_t>(resetPulses) ? 0 : 1;
}

int measurePauses(std::vector<double>& overshoot)
{
    auto device = std::make_unique<FakeDevice>();
    FakeDevice& fake = *device;
    TForm1 form(std::move(device));
    form.ComPort1->Port = "/dev/fake0";
    form.ComPort1->SetConnected(true);
    form.Edit2->setText("300");
    fake.clearCalls();
    for (int i = 0; i < setMessages; ++i)
        form.BitBtn4Click(form.BitBtn4);
    auto sent = fake.calls(FakeOp::Transmit);
    // Four bytes per message are required before any indexing: the loop below reads up to i + 2
    // and relies on each group of four being one message.
    if (sent.size() != 4u * setMessages) {
        std::fprintf(stderr, "Set: %zu bytes went out for %d messages\n", sent.size(), setMessages);
        return 1;
    }
    // The pause lies between a message's second and third byte. For the first message that is
    // calls 1 and 2, for the next calls 5 and 6.
    for (std::size_t i = 0; i < sent.size(); i += 4)
        overshoot.push_back(msBetween(sent[i + 1], sent[i + 2]) - setPointPauseMs);
    form.ComPort1->SetConnected(false);
    return 0;
}

}  // namespace

// Nothing is printed until both measurements have succeeded, so a failed run gives a nonzero
// result and no partial figures.
int runTimingWorkload()
{
    std::vector<double> pulse;
    std::vector<double> pause;
    if (int rc = measurePulses(pulse))
        return rc;
    if (int rc = measurePauses(pause))
        return rc;
    emitOvershoot("pulse", pulse);
    emitOvershoot("pause", pause);
    return 0;
}

}  // namespace korvane::bench
