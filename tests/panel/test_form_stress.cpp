// The window under stress, offscreen: a board that babbles random bytes at full speed and
// hundreds of Reset and Stop presses (on the fake device), and a port path that names
// something no user can use as the line (on the POSIX device).

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "BadDevices.h"
#include "FakeDevice.h"
#include "Form1.h"
#include "FormHarness.h"
#include "ProcessProbe.h"

using namespace std::chrono_literals;
using korvane::BadDevice;
using korvane::FakeDevice;
using korvane::FakeOp;

Q_DECLARE_METATYPE(korvane::BadDevice)

namespace {

// What the speed field may show: a decimal speed, no sign, no leading zero, 0 to 511.
bool isSpeedText(const QString& text)
{
    static const QRegularExpression decimal("^(0|[1-9][0-9]{0,2})$");
    return decimal.match(text).hasMatch() && text.toInt() <= 511;
}

// The far side of the line at full speed: random bytes whenever the line has room for
// them. The fake's buffer stands in for the driver's, so it is kept to a line's size.
class Babbler {
public:
    explicit Babbler(FakeDevice& fake, unsigned seed)
        : thread_([&fake, seed](std::stop_token stop) {
              std::mt19937 random(seed);
              std::string chunk(256, '\0');
              while (!stop.stop_requested()) {
                  if (fake.pendingInput() >= 16 * 1024) {
                      std::this_thread::yield();
                      continue;
                  }
                  for (char& c : chunk)
                      c = static_cast<char>(random());
                  fake.feed(chunk);
              }
          })
    {
    }

private:
    std::jthread thread_;
};

// A window on a fake port, shown and active. The fake is owned by the window.
struct Window {
    Window()
    {
        auto device = std::make_unique<FakeDevice>();
        fake = device.get();
        form = std::make_unique<TForm1>(std::move(device));
        form->show();
        QTRY_VERIFY(form->isActiveWindow());
    }
    bool running() const { return form->ComPort1->Connected(); }
    const korvane::QtEventLoop& loop() const { return form->eventLoop(); }  // the display's updates go by it

    korvane::ErrorBoxWatcher boxes;
    FakeDevice* fake = nullptr;
    std::unique_ptr<TForm1> form;
};

// Keeps the event loop turning for `span`, checking the speed field at every turn.
void watchSpeedField(TForm1& form, std::chrono::milliseconds span, std::set<QString>& seen)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < span.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QString text = form.Edit1->text();
        QVERIFY2(isSpeedText(text), qPrintable("the speed field shows \"" + text + "\""));
        seen.insert(text);
    }
}

// The POSIX device, except that a line without modem control (the pseudo-terminal that
// stands in for the board here) takes the reset pulse as given.
class PulseOnAnyLine final : public korvane::SerialDevice {
public:
    PulseOnAnyLine() : line_(korvane::makePosixDevice()) {}
    int open(const std::string& path) override { return line_->open(path); }
    int setQueueSizes(std::size_t input, std::size_t output) override { return line_->setQueueSizes(input, output); }
    int configureLine(const korvane::LineSettings& line) override { return line_->configureLine(line); }
    int setTimeouts(const TComTimeouts& timeouts) override { return line_->setTimeouts(timeouts); }
    int purge() override { return line_->purge(); }
    int setDtr(bool on) override { return noModemIsFine(line_->setDtr(on)); }
    int setRts(bool on) override { return noModemIsFine(line_->setRts(on)); }
    int modemLines(unsigned& lines) override { return line_->modemLines(lines); }
    int bytesWaiting(std::size_t& count) override { return line_->bytesWaiting(count); }
    int read(unsigned char* buffer, std::size_t size, std::size_t& got) override
    {
        return line_->read(buffer, size, got);
    }
    int transmitByte(unsigned char byte) override { return line_->transmitByte(byte); }
    korvane::WaitResult wait(int& err) override { return line_->wait(err); }
    void wake() override { line_->wake(); }
    void close() override { line_->close(); }

private:
    static int noModemIsFine(int err) { return err == ENOTTY ? 0 : err; }
    std::unique_ptr<korvane::SerialDevice> line_;
};

}  // namespace

class TestFormStress : public QObject {
    Q_OBJECT

private slots:
    void babbleShowsOnlySpeedsAndStopAndCloseStillReturn()
    {
        const auto span = std::chrono::milliseconds(korvane::stormRounds(3000, 1000));
        Window w;
        QVERIFY(w.running());
        const korvane::QtEventLoop& queued = w.loop();
        std::set<QString> seen;
        {
            Babbler board(*w.fake, 20261222);
            watchSpeedField(*w.form, 200ms, seen);  // let the allocator settle
            const long rssBefore = korvane::residentKiB();
            watchSpeedField(*w.form, span / 2, seen);
            {
                korvane::ProgressWatchdog guard("Stop during babble", 30s);
                w.form->BitBtn3->click();
            }
            QVERIFY(!w.running());
            QVERIFY(!w.fake->isOpen());
            QCOMPARE(w.form->windowTitle(), QString(korvane::stopTitle));
            const QString kept = w.form->Edit1->text();
            watchSpeedField(*w.form, 100ms, seen);
            QCOMPARE(w.form->Edit1->text(), kept);  // a stopped link shows nothing new

            w.form->BitBtn1->click();  // Reset: the babble is back on the display
            QVERIFY(w.running());
            watchSpeedField(*w.form, span / 2, seen);
            const long rssAfter = korvane::residentKiB();
            qInfo("babble: RSS %ld -> %ld KiB, %zu different speeds shown", rssBefore, rssAfter, seen.size());
            // Generous: a queue that grew with the input would pass this within a second. A
            // sanitizer's shadow and quarantine grow on their own, so only plain builds judge.
            if (!korvane::sanitizedBuild)
                QVERIFY2(rssAfter - rssBefore < 32 * 1024, "memory grew under babble");
            {
                korvane::ProgressWatchdog guard("the close box during babble", 30s);
                w.form->close();
            }
            QVERIFY(!w.form->isVisible());
        }
        QVERIFY(!w.running());
        QCOMPARE(queued.mostAtOnce(), 1);
        QVERIFY2(seen.size() >= 3, "the babble never reached the speed field");  // "0" and two more
        QVERIFY(w.boxes.boxes().empty());
    }

    void resetAndStopStormWhileReportsArrive()
    {
        const int cycles = korvane::stormRounds(200, 30);
        Window w;
        // Counts events and catches any that a returned close should have ruled out.
        std::atomic<bool> closed{false};
        std::atomic<bool> lateEvent{false};
        std::atomic<int> events{0};
        w.form->BitBtn3->click();
        TForm1* form = w.form.get();
        w.form->ComPort1->OnRxChar = [form, &closed, &lateEvent, &events](TObject* sender, int count) {
            if (closed)
                lateEvent = true;
            form->ComPort1RxChar(sender, count);
            ++events;
        };

        const korvane::QtEventLoop& queued = w.loop();
        korvane::ProgressWatchdog guard("Reset/Stop storm", 60s);
        std::set<QString> seen;
        int fds = 0;
        int threads = 0;
        long rssBefore = 0;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            closed = false;
            w.form->BitBtn1->click();  // Reset: open and pulse
            QVERIFY2(w.running(), qPrintable(QString("cycle %1").arg(cycle)));
            QCOMPARE(w.form->Edit1->text(), QString("0"));
            QCOMPARE(w.form->windowTitle(), QString(korvane::resetTitle));
            const int before = events;
            w.fake->feed(std::string("\x2C\x01\xF4\x01\x07", 5));  // 300, 500 and half a report
            QTRY_VERIFY(events >= before + 2);
            w.form->BitBtn3->click();  // Stop
            closed = true;
            // The last report before the close is on the display once Stop returns.
            QCOMPARE(w.form->Edit1->text(), QString("500"));
            QVERIFY2(!w.running(), qPrintable(QString("cycle %1").arg(cycle)));
            QVERIFY(!w.fake->isOpen());
            QCOMPARE(w.form->windowTitle(), QString(korvane::stopTitle));
            watchSpeedField(*w.form, 1ms, seen);
            if (cycle == 2) {  // after the first rounds have made what the process keeps
                fds = korvane::openDescriptors();
                threads = korvane::threadsRunning();
                rssBefore = korvane::residentKiB();
            }
            guard.tick();
        }
        QTest::qWait(50);
        QVERIFY(!lateEvent);
        QCOMPARE(korvane::openDescriptors(), fds);
        QCOMPARE(korvane::threadsRunning(), threads);
        const long rssAfter = korvane::residentKiB();
        qInfo("storm: %d Reset/Stop cycles, %d events, RSS %ld -> %ld KiB", cycles, events.load(), rssBefore,
              rssAfter);
        if (!korvane::sanitizedBuild)
            QVERIFY2(rssAfter - rssBefore < 16 * 1024, "memory grew over the storm");
        // Each Reset gave one full pulse: DTR off then on.
        auto dtr = w.fake->calls(FakeOp::Dtr);
        QCOMPARE(static_cast<int>(dtr.size()), 2 * (cycles + 1));
        QCOMPARE(queued.mostAtOnce(), 1);
        QVERIFY(w.boxes.boxes().empty());
    }

    void badPortShowsTheOpenErrorAndResetWorksOnceTheCauseIsGone_data()
    {
        QTest::addColumn<BadDevice>("kind");
        QTest::addColumn<int>("err");
        for (const auto& c : korvane::badDeviceCases) {
            // Root opens what the mode forbids; the link test checks that case as nobody.
            if (c.kind == BadDevice::NoPermission && ::geteuid() == 0)
                continue;
            QTest::newRow(c.name) << c.kind << c.err;
        }
    }
    void badPortShowsTheOpenErrorAndResetWorksOnceTheCauseIsGone()
    {
        QFETCH(BadDevice, kind);
        QFETCH(int, err);
        const QString text = QString("Unable to open com port (win error code: %1)").arg(err);
        korvane::BadDeviceBench bench;
        bench.make(kind);
        korvane::ErrorBoxWatcher boxes;
        TForm1 form(std::make_unique<PulseOnAnyLine>());
        form.ComPort1->Port = bench.path();
        form.show();  // the activation tries to open the port
        QTRY_COMPARE(boxes.boxes().size(), std::size_t(1));
        QCOMPARE(boxes.boxes()[0].text, text);
        QCOMPARE(form.windowTitle(), QString(korvane::startTitle));
        QCOMPARE(form.Edit1->text(), QString("0"));
        QVERIFY(!form.ComPort1->Connected());

        // Still usable: Stop is quiet, Reset tries again and says the same.
        boxes.clear();
        form.BitBtn3->click();
        QVERIFY(boxes.boxes().empty());
        QCOMPARE(form.windowTitle(), QString(korvane::stopTitle));
        form.BitBtn1->click();
        QCOMPARE(boxes.boxes().size(), std::size_t(1));
        QCOMPARE(boxes.boxes()[0].text, text);
        QCOMPARE(form.windowTitle(), QString(korvane::stopTitle));

        // Once the cause is gone one Reset opens the line, and reports reach the field.
        bench.heal();
        boxes.clear();
        form.BitBtn1->click();
        QVERIFY(boxes.boxes().empty());
        QVERIFY(form.ComPort1->Connected());
        QCOMPARE(form.windowTitle(), QString(korvane::resetTitle));
        QVERIFY(bench.line().writeAll(std::string("\x2C\x01", 2)));
        QTRY_COMPARE(form.Edit1->text(), QString("300"));
        form.BitBtn3->click();
        QVERIFY(!form.ComPort1->Connected());
        QVERIFY(boxes.boxes().empty());
    }
};

QTEST_MAIN(TestFormStress)
#include "test_form_stress.moc"
