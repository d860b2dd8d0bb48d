// The form's behaviour without a toolkit: PanelForm under a face that records what it is
// asked to show, on a fake device and a loop the test runs by hand.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ComPort.h"
#include "Eventually.h"
#include "FakeDevice.h"
#include "FormDesign.h"
#include "LinkEvents.h"
#include "ManualLoop.h"
#include "Messages.h"
#include "PanelForm.h"

using namespace std::chrono_literals;
using korvane::FakeDevice;
using korvane::FakeOp;
using korvane::eventually;

namespace {

// One record, in order, of what the face showed, what the listener heard and which DTR
// states the device took. The listener hears reports on the monitoring thread.
class Record {
public:
    void add(std::string what)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(what));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string last() const
    {
        std::lock_guard lock(mutex_);
        return lines_.empty() ? std::string() : lines_.back();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class Listener final : public korvane::LinkEvents {
public:
    explicit Listener(Record& record) : record_(record) {}
    void report(int speed) override { record_.add("report " + std::to_string(speed)); }
    void setPointSent(int applied) override { record_.add("set point " + std::to_string(applied)); }
    void resetGiven() override { record_.add("reset given"); }
    void linkOpened() override { record_.add("opened"); }
    void linkStopped() override { record_.add("stopped"); }
    void linkLost(int osError) override { record_.add("lost " + std::to_string(osError)); }

private:
    Record& record_;
};

// A face that shows nothing: it records each hook, answers every box at once and closes
// the way a window does, asking the form first.
class FakeFace final : public PanelForm {
public:
    FakeFace(std::unique_ptr<korvane::SerialDevice> device, korvane::EventLoop& loop, Record& record,
             korvane::LinkEvents* events)
        : PanelForm(std::move(device), loop, events), record_(record)
    {
    }

    std::string setPoint = "0";
    std::vector<std::string> boxes;
    std::function<void()> duringBox;  // what the desktop does while a box is up
    std::string title = korvane::startTitle;
    int speed = 0;  // Edit1's
    bool closed = false;

protected:
    void showTitle(const char* t) override
    {
        title = t;
        record_.add(std::string("title ") + t);
    }
    void showSpeed(int s) override
    {
        speed = s;
        record_.add("speed " + std::to_string(s));
    }
    std::string setPointText() const override { return setPoint; }
    void showErrorBox(const std::string& text) override
    {
        boxes.push_back(text);
        record_.add("box " + text);
        if (duringBox)
            duringBox();
    }
    void closeWindow() override
    {
        if (windowClosing()) {
            closed = true;
            if (onClosed)
                onClosed();
        }
    }

private:
    Record& record_;
};

struct PanelFormTest : ::testing::Test {
    PanelFormTest()
    {
        auto device = std::make_unique<FakeDevice>();
        fake = device.get();
        fake->onDtr = [this](bool on) { record.add(on ? "dtr 1" : "dtr 0"); };
        form = std::make_unique<FakeFace>(std::move(device), loop, record, &listener);
    }

    // The monitoring thread has handed the report on: the listener heard it.
    bool decoded(int speed) const
    {
        return eventually([&] {
            for (const auto& line : record.lines())
                if (line == "report " + std::to_string(speed))
                    return true;
            return false;
        });
    }

    korvane::ManualLoop loop;
    Record record;
    Listener listener{record};
    FakeDevice* fake = nullptr;
    std::unique_ptr<FakeFace> form;  // last: its port ends before the rest goes
};

TEST_F(PanelFormTest, ResetOpensPulsesThenShowsZeroAndItsTitle)
{
    form->BitBtn1Click(form.get());
    EXPECT_TRUE(form->ComPort1->Connected());
    EXPECT_EQ(record.lines(), (std::vector<std::string>{"opened", "dtr 0", "dtr 1", "reset given", "speed 0",
                                                        std::string("title ") + korvane::resetTitle}));
    auto dtr = fake->calls(FakeOp::Dtr);
    ASSERT_EQ(dtr.size(), 2u);
    EXPECT_GE(dtr[1].at - dtr[0].at, std::chrono::milliseconds(korvane::resetPulseMs));
    EXPECT_TRUE(form->boxes.empty());

    // Again on the open link: a pulse and the zero, no second open.
    record.clear();
    form->BitBtn1Click(form.get());
    EXPECT_EQ(record.lines(), (std::vector<std::string>{"dtr 0", "dtr 1", "reset given", "speed 0",
                                                        std::string("title ") + korvane::resetTitle}));
    EXPECT_EQ(fake->calls(FakeOp::Open).size(), 1u);
}

TEST_F(PanelFormTest, ReportsReachEdit1OnTheLoopsThread)
{
    form->BitBtn1Click(form.get());
    fake->feed(korvane::encodeSpeedReport(300));
    ASSERT_TRUE(decoded(300));
    EXPECT_EQ(form->speed, 0) << "shown before the loop ran";
    EXPECT_TRUE(loop.runUntil([&] { return form->speed == 300; }));
}

TEST_F(PanelFormTest, StopKeepsTheLastSpeed)
{
    form->BitBtn1Click(form.get());
    fake->feed(korvane::encodeSpeedReport(300));
    ASSERT_TRUE(decoded(300));
    ASSERT_TRUE(loop.runUntil([&] { return form->speed == 300; }));
    // Decoded and not yet shown when Stop comes: Stop shows it, and it stays.
    fake->feed(korvane::encodeSpeedReport(301));
    ASSERT_TRUE(decoded(301));
    record.clear();
    form->BitBtn3Click(form.get());
    EXPECT_FALSE(form->ComPort1->Connected());
    EXPECT_EQ(record.lines(),
              (std::vector<std::string>{"stopped", "speed 301", std::string("title ") + korvane::stopTitle}));
    fake->feed(korvane::encodeSpeedReport(5));  // a closed port hears nothing
    loop.runUntil([] { return false; }, 3 * korvane::DisplayHandoff::frame);
    EXPECT_EQ(form->speed, 301);
    EXPECT_EQ(record.last(), std::string("title ") + korvane::stopTitle) << "shown again after Stop";
}

TEST_F(PanelFormTest, SetSendsBothPairsWithThePauseBetween)
{
    form->BitBtn1Click(form.get());
    form->setPoint = "600";
    record.clear();
    fake->clearCalls();
    form->BitBtn4Click(form.get());
    const auto message = korvane::encodeSetPoint(600);
    const std::string expected{static_cast<char>(message.first[0]), static_cast<char>(message.first[1]),
                               static_cast<char>(message.second[0]), static_cast<char>(message.second[1])};
    EXPECT_EQ(fake->transmitted().substr(fake->transmitted().size() - 4), expected);
    EXPECT_EQ(expected.substr(0, 1), "J");
    EXPECT_EQ(expected.substr(2, 1), "K");
    auto sent = fake->calls(FakeOp::Transmit);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_GE(sent[2].at - sent[1].at, std::chrono::milliseconds(korvane::setPointPauseMs));
    EXPECT_EQ(record.lines(), (std::vector<std::string>{"set point 344"}));  // nine bits carry 600 as 344
}

TEST_F(PanelFormTest, AThrowIsShownInTheErrorBoxAndItsGoingIsNoReturn)
{
    fake->fail(FakeOp::Open, EACCES, 1);
    // A window manager moves the activation around a box: off the window, to it and off again.
    form->duringBox = [this] {
        form->userWentAway();
        form->windowActivated();
    };
    form->windowActivated();  // the first activation opens the link, which is refused
    form->duringBox = nullptr;
    ASSERT_EQ(form->boxes.size(), 1u);
    EXPECT_EQ(form->boxes[0], comErrorText(opOpen, EACCES));
    EXPECT_FALSE(form->ComPort1->Connected());

    // The activation that comes back as the box goes is the box's, not the user's.
    form->userWentAway();
    form->windowActivated();
    EXPECT_EQ(fake->calls(FakeOp::Open).size(), 1u);
    // Coming back from elsewhere is a return: the link opens and the board is reset.
    form->userWentAway();
    form->windowActivated();
    EXPECT_EQ(fake->calls(FakeOp::Open).size(), 2u);
    EXPECT_TRUE(form->ComPort1->Connected());
    EXPECT_EQ(form->boxes.size(), 1u);

    // Whatever a command throws ends there, in the box with its full stop.
    struct Case {
        std::function<void()> command;
        const char* shown;
    } cases[] = {
        {[] { throw std::runtime_error("Port gone"); }, "Port gone."},
        {[] { throw 7; }, "Unknown error."},
        {[] { throw std::runtime_error("Stop!"); }, "Stop!"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(form->runGuarded(c.command)) << c.shown;
        EXPECT_EQ(form->boxes.back(), c.shown);
    }
    EXPECT_TRUE(form->runGuarded([] {}));
    EXPECT_EQ(form->boxes.size(), 4u);
}

TEST_F(PanelFormTest, ALossGivesTheStopTitleAndNoBox)
{
    form->BitBtn1Click(form.get());
    record.clear();
    testing::internal::CaptureStderr();
    fake->hangUp(EIO);
    const bool told = loop.runUntil([&] { return form->title == korvane::stopTitle; });
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(told) << "the loss never reached the face";
    EXPECT_FALSE(form->ComPort1->Connected());
    EXPECT_EQ(record.lines(),
              (std::vector<std::string>{std::string("title ") + korvane::stopTitle, "lost " + std::to_string(EIO)}));
    EXPECT_TRUE(form->boxes.empty());
    // Reset afterwards opens the link again.
    form->BitBtn1Click(form.get());
    EXPECT_TRUE(form->ComPort1->Connected());
}

TEST_F(PanelFormTest, CloseStopsTheLinkOnceAndClosesTheWindow)
{
    form->BitBtn1Click(form.get());
    int closedCalls = 0;
    form->onClosed = [&] { ++closedCalls; };
    record.clear();
    form->BitBtn2Click(form.get());
    EXPECT_TRUE(form->closed);
    EXPECT_EQ(closedCalls, 1);
    EXPECT_FALSE(form->ComPort1->Connected());
    EXPECT_EQ(record.lines(), (std::vector<std::string>{"stopped"}));
}

TEST_F(PanelFormTest, ACloseThatFailsShowsTheBoxAndKeepsTheWindow)
{
    form->BitBtn1Click(form.get());
    fake->fail(FakeOp::Purge, EINVAL, 1);
    EXPECT_FALSE(form->windowClosing());
    ASSERT_EQ(form->boxes.size(), 1u);
    EXPECT_EQ(form->boxes[0], comErrorText(opPurge, EINVAL));
    EXPECT_TRUE(form->ComPort1->Connected());
    EXPECT_TRUE(form->windowClosing());
}

TEST(FormDesign, EveryControlIsDesignedOnceInsideTheClientArea)
{
    std::vector<std::string> names;
    for (const auto& c : korvane::controlDesigns) {
        names.push_back(c.name);
        EXPECT_GE(c.x, 0) << c.name;
        EXPECT_GE(c.y, 0) << c.name;
        EXPECT_LE(c.x + c.width, korvane::clientWidth) << c.name;
        EXPECT_LE(c.y + c.height, korvane::clientHeight) << c.name;
        EXPECT_EQ(&korvane::controlDesign(c.name), &c);
        EXPECT_EQ(c.glyph != nullptr, std::string(c.name).rfind("BitBtn", 0) == 0) << c.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Label1", "Label2", "Label3", "Label4", "Edit1", "BitBtn1", "BitBtn2",
                                               "BitBtn3", "Edit2", "BitBtn4"}));
    EXPECT_THROW(korvane::controlDesign("Edit3"), std::out_of_range);
    for (const char* name : korvane::tabOrder)
        EXPECT_NO_THROW(korvane::controlDesign(name)) << name;
    for (const auto& speech : korvane::controlSpeech)
        EXPECT_NO_THROW(korvane::controlDesign(speech.name)) << speech.name;
    EXPECT_EQ(korvane::speedAccessibleName("300"), "Kecepatan Motor, 300 RPM");
}

}  // namespace
