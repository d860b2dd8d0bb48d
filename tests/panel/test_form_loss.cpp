// The window when its device goes away: it shows the link stopped without a box, keeps
// the last speed, always lets itself be closed, and one Reset brings the link back.

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "FakeDevice.h"
#include "Form1.h"
#include "FormHarness.h"
#include "PseudoTerminal.h"

using korvane::FakeDevice;
using korvane::FakeOp;

namespace {

// Runs the window through the loss of its device, first on a scripted fake and then on a real
// pseudo-terminal line. Each test builds a window and waits until it is active. It then takes the
// device away, while the link is idle, during a close or in the middle of a Reset, and checks
// title, speed field, link state and error boxes. The loss is noticed on the monitoring thread and
// reaches the window through the event loop, so checks that depend on it poll with QTRY macros.
// The fake is owned by the form, and tests steer it through a raw pointer that is good only while
// the form lives.
struct FakePanel {
    FakePanel()
    {
        auto device = std::make_unique<FakeDevice>();
        fake = device.get();
        form = std::make_unique<TForm1>(std::move(device));
        form->show();
        QTRY_VERIFY(form->isActiveWindow());
    }
    ~FakePanel()
    {
        // The handler is taken off before the members go, so no received byte is passed to it
        // while the form is torn down.
        if (form)
            form->ComPort1->OnRxChar = nullptr;
    }

    // Declared before the form, so it is watching before the window first shows and is destroyed
    // after the window.
    korvane::ErrorBoxWatcher boxes;
    FakeDevice* fake = nullptr;
    std::unique_ptr<TForm1> form;
};

// The ways the monitoring thread ends by itself, as the fake plays them.
void loseDevice(FakeDevice& fake, const QString& how)
{
    if (how == "hang-up") {
        fake.hangUp(EIO);
    } else if (how == "failed read") {
        // The failure is armed before the byte is fed: the monitoring thread may read as soon as
        // input arrives, and would otherwise get the byte.
        fake.fail(FakeOp::Read, EIO);
        fake.feed("x");
    } else {
        // The monitoring thread reads the lone byte; the handler's read for the second
        // one fails.
        fake.fail(FakeOp::Read, EIO, -1, 1);
        fake.feed("x");
    }
}

// Tells whether this process still has a descriptor on the path, by comparing it with the link
// targets under /proc/self/fd. If that directory can't be opened, the loop has no entries and the
// answer is false.
bool holdsOpen(const std::string& path)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        // A descriptor can close between being listed and having its link read. Such an entry is
        // skipped instead of throwing.
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == path && !linkError)
            return true;
    }
    return false;
}

// The POSIX device on whatever a name points at, with a DTR line of its own: a
// pseudo-terminal has none, and the window's pulse has to go somewhere.
class DtrShim final : public korvane::SerialDevice {
public:
    explicit DtrShim(std::string path) : path_(std::move(path)) {}

    // Returns a copy made under the lock, so the caller can compare it while setDtr goes on
    // recording.
    std::vector<bool> dtr() const
    {
        std::lock_guard lock(mutex_);
        return dtr_;
    }
    void clearDtr()
    {
        std::lock_guard lock(mutex_);
        dtr_.clear();
    }

    // The name passed in is ignored in favour of path_. The path is resolved again at each open,
    // so a link that now points elsewhere leads to the new line.
    int open(const std::string&) override { return real_->open(path_); }
    int setQueueSizes(std::size_t input, std::size_t output) override { return real_->setQueueSizes(input, output); }
    int configureLine(const korvane::LineSettings& line) override { return real_->configureLine(line); }
    int setTimeouts(const TComTimeouts& timeouts) override { return real_->setTimeouts(timeouts); }
    int purge() override { return real_->purge(); }
    // Records the level and reports success without passing the call to the real device.
    int setDtr(bool on) override
    {
        std::lock_guard lock(mutex_);
        dtr_.push_back(on);
        return 0;
    }
    int setRts(bool on) override { return real_->setRts(on); }
    int modemLines(unsigned& lines) override { return real_->modemLines(lines); }
    int bytesWaiting(std::size_t& count) override { return real_->bytesWaiting(count); }
    int read(unsigned char* buffer, std::size_t size, std::size_t& got) override
    {
        return real_->read(buffer, size, got);
    }
    int transmitByte(unsigned char byte) override { return real_->transmitByte(byte); }
    korvane::WaitResult wait(int& err) override { return real_->wait(err); }
    void wake() override { real_->wake(); }
    void close() override { real_->close(); }

private:
    std::string path_;
    std::unique_ptr<korvane::SerialDevice> real_ = korvane::makePosixDevice();
    mutable std::mutex mutex_;
    std::vector<bool> dtr_;
};

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for its
// namesake, which then runs once per row with a new window.
class TestFormLoss : public QObject {
    Q_OBJECT

private slots:
    void lossStopsTheWindowAndItStillCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("viaButton");
        // Three kinds of loss times two ways to close give six rows. The third name is matched by
        // the final else in loseDevice, as any unknown text would be.
        for (const char* how : {"hang-up", "failed read", "handler's read fails"}) {
            QTest::newRow(qPrintable(QString("%1, Close").arg(how))) << how << true;
            QTest::newRow(qPrintable(QString("%1, close box").arg(how))) << how << false;
        }
    }
    void lossStopsTheWindowAndItStillCloses()
    {
        QFETCH(QString, how);
        QFETCH(bool, viaButton);
        FakePanel p;
        // Reports are two bytes, low byte first: 0x2C is 44 and 0x01 counts 256, together 300.
        // Waiting for it gives the window a speed to keep.
        p.fake->feed(std::string("\x2C\x01", 2));
        QTRY_COMPARE(p.form->Edit1->text(), QString("300"));

        loseDevice(*p.fake, how);
        QTRY_COMPARE(p.form->windowTitle(), QString(korvane::stopTitle));
        QVERIFY(!p.form->ComPort1->Connected());
        QVERIFY(!p.fake->isOpen());
        QCOMPARE(p.form->Edit1->text(), QString("300"));
        QVERIFY(p.boxes.boxes().empty());

        if (viaButton)
            p.form->BitBtn2->click();
        else
            p.form->close();
        QVERIFY(!p.form->isVisible());
        QVERIFY(p.boxes.boxes().empty());
    }

    void afterALossStopIsQuietAndSetFailsAsOnAStoppedLink()
    {
        FakePanel p;
        loseDevice(*p.fake, "hang-up");
        QTRY_COMPARE(p.form->windowTitle(), QString(korvane::stopTitle));
        // A marker title: the loss has already set the Stop title, so without this the next
        // comparison would pass even if the click did nothing.
        p.form->setWindowTitle("before");
        p.form->BitBtn3->click();
        QCOMPARE(p.form->windowTitle(), QString(korvane::stopTitle));
        QVERIFY(p.boxes.boxes().empty());
        p.form->BitBtn4->click();
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text, QString("TransmitCommChar function failed (win error code: 9)"));
        QVERIFY(p.fake->transmitted().empty());
    }

    void closingWhenThePurgeFails_data()
    {
        QTest::addColumn<int>("err");
        QTest::addColumn<bool>("viaButton");
        QTest::addColumn<bool>("closes");  // false: error box, window and link stay
        // EPERM is the one error here that keeps the window open; the other three count as the
        // device being gone.
        for (int err : {EIO, ENXIO, ENODEV, EPERM}) {
            QTest::newRow(qPrintable(QString("errno %1, Close").arg(err))) << err << true << (err != EPERM);
            QTest::newRow(qPrintable(QString("errno %1, close box").arg(err))) << err << false << (err != EPERM);
        }
    }
    void closingWhenThePurgeFails()
    {
        QFETCH(int, err);
        QFETCH(bool, viaButton);
        QFETCH(bool, closes);
        FakePanel p;
        // Armed only once the link is up, so that closing is what meets the failed purge.
        p.fake->fail(FakeOp::Purge, err, 1);
        if (viaButton)
            p.form->BitBtn2->click();
        else
            p.form->close();
        // Window and link stay or go together: neither may outlast the other.
        QCOMPARE(p.form->isVisible(), !closes);
        QCOMPARE(p.form->ComPort1->Connected(), !closes);
        if (closes) {
            QVERIFY(p.boxes.boxes().empty());
            QVERIFY(!p.fake->isOpen());
        } else {
            QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
            QCOMPARE(p.boxes.boxes()[0].text, QString("PurgeComm function failed (win error code: %1)").arg(err));
        }
    }

    // The adapter pulled while DTR is low, during Reset: no box, the Stop title, the
    // last speed kept, and the next Reset, once it is back, works.
    void lossDuringTheResetPulseIsALoss_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("hang-up while DTR is low") << "hang-up";
        QTest::newRow("the second DTR call finds no device") << "ENODEV";
        QTest::newRow("the second DTR call fails") << "EIO";
    }
    void lossDuringTheResetPulseIsALoss()
    {
        QFETCH(QString, how);
        FakePanel p;
        p.fake->feed(std::string("\x2C\x01", 2));
        QTRY_COMPARE(p.form->Edit1->text(), QString("300"));
        // Reset drives DTR low and then high. The hook hangs up on the low call, so the device is
        // gone before the high one.
        if (how == "hang-up")
            p.fake->onDtr = [fake = p.fake](bool on) {
                if (!on)
                    fake->hangUp(EIO);
            };
        else
            p.fake->fail(FakeOp::Dtr, how == "EIO" ? EIO : ENODEV, 1, 1);

        p.form->BitBtn1->click();
        QTRY_COMPARE(p.form->windowTitle(), QString(korvane::stopTitle));
        // Left in place, the hook would hang up again during the next Reset.
        p.fake->onDtr = nullptr;
        QVERIFY(p.boxes.boxes().empty());
        QVERIFY(!p.form->ComPort1->Connected());
        QVERIFY(!p.fake->isOpen());
        QCOMPARE(p.form->Edit1->text(), QString("300"));

        // Forgets the interrupted pulse, so the count of two below is the low and high of the
        // second Reset alone.
        p.fake->clearCalls();
        p.form->BitBtn1->click();
        QVERIFY(p.boxes.boxes().empty());
        QVERIFY(p.form->ComPort1->Connected());
        QCOMPARE(p.fake->calls(FakeOp::Dtr).size(), std::size_t(2));
        QCOMPARE(p.form->windowTitle(), QString(korvane::resetTitle));
        QCOMPARE(p.form->Edit1->text(), QString("0"));
    }

    void aLossThatAResetOvertookLeavesTheLinkRunning()
    {
        FakePanel p;
        p.fake->hangUp(EIO);
        // The UI thread has not run yet: the news of the loss is still on its way.
        QElapsedTimer waited;
        waited.start();
        // Sleeps rather than using QTRY_VERIFY, which would turn the event loop and deliver the
        // news before Reset is pressed. The time limit turns a missed loss into a failure instead
        // of a hang.
        while (p.form->ComPort1->Connected() && waited.elapsed() < 5000)
            QThread::msleep(1);
        QVERIFY(!p.form->ComPort1->Connected());
        p.form->BitBtn1->click();
        QVERIFY(p.form->ComPort1->Connected());
        // The lost link's thread posted the news before it ended, and Reset joined it
        // before opening: the news is queued now and arrives after the new open.
        QCoreApplication::sendPostedEvents();
        // The late news belongs to the old link, so it must neither bring the Stop title back nor
        // close the new one.
        QCOMPARE(p.form->windowTitle(), QString(korvane::resetTitle));
        QVERIFY(p.form->ComPort1->Connected());
        QVERIFY(p.boxes.boxes().empty());
    }

    void cablePulledAndPluggedBackOnAPseudoTerminal_data()
    {
        QTest::addColumn<QByteArray>("lastWords");  // what the board sends before the cable goes
        QTest::addColumn<QStringList>("shown");     // what Edit1 may keep
        QTest::newRow("between reports") << QByteArray() << QStringList{"300"};
        // The lone byte is half a report. If it is taken by itself it reads as 44, so either text
        // is accepted.
        QTest::newRow("after a lone byte") << QByteArray("\x2C", 1) << QStringList{"300", "44"};
        QTest::newRow("mid-stream") << QByteArray(2048, '\x2C') << QStringList{"300"};
    }
    void cablePulledAndPluggedBackOnAPseudoTerminal()
    {
        QFETCH(QByteArray, lastWords);
        QFETCH(QStringList, shown);
        // Puts 1 in every odd position, making 1024 whole reports out of 2048 bytes. The empty and
        // one-byte rows are left as they are.
        for (qsizetype i = 1; i < lastWords.size(); i += 2)
            lastWords[i] = '\x01';  // reports of 300
        // The board's name points at the line, as a udev link does for an adapter.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::filesystem::path name = dir.filePath("board").toStdString();
        auto first = std::make_unique<korvane::PseudoTerminal>();
        const std::string firstLine = first->slavePath();
        std::filesystem::create_symlink(firstLine, name);

        korvane::ErrorBoxWatcher boxes;
        auto device = std::make_unique<DtrShim>(name.string());
        // The form takes ownership of the device, so this reference is valid only while the form
        // exists.
        DtrShim& shim = *device;
        TForm1 form(std::move(device));
        form.show();
        QTRY_VERIFY(form.isActiveWindow());
        QVERIFY(form.ComPort1->Connected());
        QVERIFY(first->writeAll(std::string("\x2C\x01", 2)));
        QTRY_COMPARE(form.Edit1->text(), QString("300"));

        QVERIFY(first->writeAll(std::string(lastWords.constData(), static_cast<std::size_t>(lastWords.size()))));
        first.reset();  // pulled
        QTRY_COMPARE(form.windowTitle(), QString(korvane::stopTitle));
        QVERIFY(!form.ComPort1->Connected());
        QVERIFY(!holdsOpen(firstLine));
        // std::clock counts processor time for the whole process, so a busy monitoring thread
        // shows up as well as a busy window. An idle second should cost far less than the 250 ms
        // allowed.
        const auto cpuBefore = std::clock();
        QTest::qWait(1000);
        const auto cpu = std::clock() - cpuBefore;
        // A spin in the window or the port would take most of the second.
        QVERIFY2(cpu < CLOCKS_PER_SEC / 4, qPrintable(QString("%1 ms of CPU").arg(cpu * 1000 / CLOCKS_PER_SEC)));
        QVERIFY2(shown.contains(form.Edit1->text()), qPrintable(form.Edit1->text()));
        QVERIFY(boxes.boxes().empty());

        korvane::PseudoTerminal second;  // plugged back, under the same name
        // create_symlink fails on an existing name, so the old link has to go first.
        std::filesystem::remove(name);
        std::filesystem::create_symlink(second.slavePath(), name);
        // Drops what was recorded earlier, leaving only the pulse of the coming Reset to compare.
        shim.clearDtr();
        form.BitBtn1->click();
        QVERIFY(boxes.boxes().empty());
        QVERIFY(form.ComPort1->Connected());
        QCOMPARE(shim.dtr(), std::vector<bool>({false, true}));
        QCOMPARE(form.windowTitle(), QString(korvane::resetTitle));
        QCOMPARE(form.Edit1->text(), QString("0"));
        // The length is given because the second byte is zero: a plain C string would stop there
        // and send half a report. 7 plus 0 times 256 shows as 7.
        QVERIFY(second.writeAll(std::string("\x07\x00", 2)));
        QTRY_COMPARE(form.Edit1->text(), QString("7"));
        form.close();
        QVERIFY(boxes.boxes().empty());
    }
};

QTEST_MAIN(TestFormLoss)
#include "test_form_loss.moc"
