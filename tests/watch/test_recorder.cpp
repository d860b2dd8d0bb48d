// The recording when the file misbehaves, on the fake device, offscreen: a FIFO that
// nobody reads, a file that stops taking bytes, a filesystem that fills up half-way
// through a row.

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "CsvRecorder.h"
#include "FakePanel.h"
#include "SpeedChart.h"

using korvane::readLines;
using korvane::reports;

namespace {

// Both ends of a FIFO held by the test, the pipe filled up: whoever writes next waits.
struct FullPipe {
    explicit FullPipe(const QString& path)
    {
        const QByteArray name = path.toLocal8Bit();
        if (::mkfifo(name.constData(), 0600) != 0)
            return;
        reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        filler = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        char block[4096] = {};
        while (::write(filler, block, sizeof block) > 0 || errno == EINTR) {
        }
        full = errno == EAGAIN;
    }
    ~FullPipe()
    {
        ::close(reader);
        ::close(filler);
    }
    int reader = -1;
    int filler = -1;
    bool full = false;
};

// A recording started on a FIFO whose pipe is full: the writer's first write waits.
struct StalledRecording {
    bool started() { return pipe.full && panel.watch().startRecording(korvane::bytesOf(path)); }
    korvane::FakePanel panel;
    QTemporaryDir dir;
    const QString path = dir.filePath("stalled.csv");
    FullPipe pipe{path};
};

// Appends to `text` what the non-blocking `reader` has now.
void readWaiting(int reader, QByteArray& text)
{
    char chunk[4096];
    for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;)
        text += QByteArray(chunk, n);
}

// The signals blocked by each thread of this process, by its id.
std::map<std::string, unsigned long long> blockedSignals()
{
    std::map<std::string, unsigned long long> blocked;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0)
                blocked[task.path().filename().string()] = std::stoull(line.substr(7), nullptr, 16);
    }
    return blocked;
}

bool blocks(unsigned long long mask, int signal)
{
    return (mask >> (signal - 1)) & 1u;
}

const QRegularExpression rowShape("^[0-9]+\\.[0-9]{3},[0-9]*,[0-9]*,[a-z]+$");

}  // namespace

class TestRecorder : public QObject {
    Q_OBJECT

private slots:
    void fifoWithoutAReaderWaitsAndStopEndsTheWait()
    {
        korvane::FakePanel p;
        p.watch().openChart();
        auto* chart = p.watch().chart();
        QTemporaryDir dir;
        const QString path = dir.filePath("pipe.csv");
        QVERIFY(::mkfifo(path.toLocal8Bit().constData(), 0600) == 0);

        QVERIFY(p.watch().startRecording(korvane::bytesOf(path)));
        QTRY_COMPARE(chart->status(), QString("Recording to %1: waiting for a reader.").arg(path));
        // The window goes on meanwhile.
        p.fake->feed(reports({33}));
        p.waitForShown(33);
        p.watch().stopRecording();
        QVERIFY(!p.watch().recording());
        QCOMPARE(chart->status(), QString("Not recording."));
        QVERIFY(p.boxes.boxes().empty());

        // A reader that comes while the recording waits gets it all.
        QVERIFY(p.watch().startRecording(korvane::bytesOf(path)));
        QTRY_VERIFY(chart->status().contains("waiting for a reader"));
        int reader = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        QTRY_VERIFY2(chart->status().startsWith(QString("Recording to %1: ").arg(path)) &&
                         chart->status().endsWith(" rows."),
                     qPrintable(chart->status()));
        p.fake->feed(reports({44}));
        p.waitForShown(44);
        p.watch().stopRecording();
        char text[4096];
        ssize_t n = ::read(reader, text, sizeof text);
        ::close(reader);
        QVERIFY(n > 0);
        const QStringList lines = QString::fromUtf8(text, n).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QString("time_s,speed_rpm,set_point_rpm,event"));
        QVERIFY2(lines[1].endsWith(",44,,report"), qPrintable(lines[1]));
        QVERIFY(p.boxes.boxes().empty());
    }

    void stalledFileIsLeftBehindWithItsRowsCounted()
    {
        StalledRecording s;
        QVERIFY(s.started());
        korvane::FakePanel& p = s.panel;
        QTemporaryDir& dir = s.dir;
        const QString& stalled = s.path;
        std::vector<int> speeds;
        for (int i = 1; i <= 50; ++i)
            speeds.push_back(i);
        p.fake->feed(reports(speeds));
        p.waitForShown(50);

        QElapsedTimer clock;
        clock.start();
        p.watch().stopRecording();
        qInfo("Stop recording on a stalled file returned after %lld ms", static_cast<long long>(clock.elapsed()));
        QVERIFY(!p.watch().recording());
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text,
                 QString("The recording \"%1\" stopped taking rows: 50 rows were not written.").arg(stalled));

        // The next recording has the trace to itself, though the first writer still hangs.
        const QString next = dir.filePath("next.csv");
        QVERIFY(p.watch().startRecording(korvane::bytesOf(next)));
        p.fake->feed(reports({7, 8}));
        p.waitForShown(8);
        p.watch().stopRecording();
        const QStringList lines = readLines(next);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].endsWith(",7,,report"));
        QVERIFY(lines[2].endsWith(",8,,report"));
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
    }

    // Rows already in the file are not counted; those the writer holds in a write that
    // waits, and those still queued behind it, are.
    // A process-wide stop signal goes to a thread that does not block it; the writer, held
    // in its write by a stalled file, must not be the one.
    void aStalledWriterLeavesTheStopSignalsToTheWindow()
    {
        const auto before = blockedSignals();
        StalledRecording s;
        QVERIFY(s.started());
        std::string writer;
        unsigned long long mask = 0;
        QTRY_VERIFY([&] {
            for (const auto& [task, blocked] : blockedSignals()) {
                if (!before.count(task) && blocks(blocked, SIGPIPE)) {
                    writer = task;
                    mask = blocked;
                }
            }
            return !writer.empty();
        }());
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            QVERIFY2(blocks(mask, signal), qPrintable(QString("the writer takes signal %1").arg(signal)));
        s.panel.watch().stopRecording();
    }

    void rowsHeldInAWaitingWriteAreCounted()
    {
        StalledRecording s;
        QVERIFY(s.started());
        korvane::FakePanel& p = s.panel;
        const QString& stalled = s.path;
        FullPipe& pipe = s.pipe;
        p.fake->feed(reports({1, 2, 3}));
        p.waitForShown(3);
        // Room again: the header and three rows reach the reader, behind the filling.
        QByteArray arrived;
        QTRY_VERIFY((readWaiting(pipe.reader, arrived), arrived.endsWith(",3,,report\r\n")));
        QCOMPARE(arrived.count("\r\n"), 4);
        char block[4096] = {};
        while (::write(pipe.filler, block, sizeof block) > 0 || errno == EINTR) {
        }
        QCOMPARE(errno, EAGAIN);

        std::vector<int> speeds;
        for (int i = 100; i < 500; ++i)  // some 7,600 bytes of rows
            speeds.push_back(i);
        p.fake->feed(reports(speeds));
        p.waitForShown(499);
        p.watch().stopRecording();
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text,
                 QString("The recording \"%1\" stopped taking rows: 400 rows were not written.").arg(stalled));
    }

    // The first writer is given up on in the middle of its rows; a second recording starts
    // and has gone idle by the time the first reader reads again. The first writer's end
    // neither touches the second's wake-up nor keeps its FIFO open.
    void secondRecordingKeepsEveryRowWhenTheFirstWriterComesBack()
    {
        StalledRecording s;
        QVERIFY(s.started());
        korvane::FakePanel& p = s.panel;
        FullPipe& pipe = s.pipe;
        p.fake->feed(reports({1, 2, 3}));
        p.waitForShown(3);
        QByteArray first;
        QTRY_VERIFY((readWaiting(pipe.reader, first), first.endsWith(",3,,report\r\n")));
        char block[4096] = {};
        while (::write(pipe.filler, block, sizeof block) > 0 || errno == EINTR) {
        }
        QCOMPARE(errno, EAGAIN);
        std::vector<int> held;
        for (int i = 100; i < 500; ++i)  // more than the pipe has room for: the write waits
            held.push_back(i);
        p.fake->feed(reports(held));
        p.waitForShown(499);
        p.watch().stopRecording();
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
        QVERIFY2(p.boxes.boxes()[0].text.contains("stopped taking rows"), qPrintable(p.boxes.boxes()[0].text));

        const QString next = s.dir.filePath("next.csv");
        QVERIFY(p.watch().startRecording(korvane::bytesOf(next)));
        std::vector<int> speeds;
        for (int i = 200; i < 210; ++i)
            speeds.push_back(i);
        p.fake->feed(reports(speeds));
        QTRY_COMPARE(readLines(next).size(), qsizetype(1 + 10));  // the second writer waits for more

        // The first reader takes everything; the writer it had writes the rows its write
        // held (from 100 on), and its FIFO ends: the test's own writing end goes first.
        ::close(pipe.filler);
        pipe.filler = -1;
        first.clear();
        auto readToEnd = [&] {
            char chunk[4096];
            ssize_t n;
            while ((n = ::read(pipe.reader, chunk, sizeof chunk)) > 0)
                first += QByteArray(chunk, n);
            return n == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(readToEnd(), 10000);
        QVERIFY(first.contains(",100,,report\r\n"));
        QVERIFY2(first.endsWith(",report\r\n"), first.right(40).constData());

        std::vector<int> more;
        for (int i = 300; i < 320; ++i)
            more.push_back(i);
        p.fake->feed(reports(more));
        p.waitForShown(319);
        speeds.insert(speeds.end(), more.begin(), more.end());
        auto speedsIn = [](const QStringList& lines) {
            std::vector<int> found;
            for (qsizetype i = 1; i < lines.size(); ++i)
                found.push_back(lines[i].section(',', 1, 1).toInt());
            return found;
        };
        QTRY_VERIFY_WITH_TIMEOUT(speedsIn(readLines(next)) == speeds, 10000);
        p.watch().stopRecording();
        const QStringList lines = readLines(next);
        QCOMPARE(lines.size(), qsizetype(1 + 30));
        QCOMPARE(speedsIn(lines), speeds);
        QCOMPARE(p.boxes.boxes().size(), std::size_t(1));
    }

    void leftBehindWriterOutlivesThePanelQuietly()
    {
        QTemporaryDir dir;
        const QString stalled = dir.filePath("stalled.csv");
        auto pipe = std::make_unique<FullPipe>(stalled);
        QVERIFY(pipe->full);
        auto p = std::make_unique<korvane::FakePanel>();
        QVERIFY(p->watch().startRecording(korvane::bytesOf(stalled)));
        p->fake->feed(reports({5}));
        p->waitForShown(5);
        QTRY_COMPARE(p->watch().recording(), true);
        p->form->close();  // gives up on the file, the line goes to stderr
        QVERIFY(!p->watch().recording());
        p.reset();

        // The reader goes: the left-behind write fails, and the writer ends touching
        // nothing of the panel that is gone (the sanitizer builds would see it).
        auto writersFifoOpen = [&] {
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                if (std::filesystem::read_symlink(entry.path(), ec) == stalled.toStdString())
                    return true;
            }
            return false;
        };
        pipe.reset();
        QTRY_VERIFY(!writersFifoOpen());
    }

    // A real small filesystem that fills in the middle of a row: needs root to mount one.
    void smallFilesystemKeepsWholeRows()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        QTemporaryDir dir;
        const QByteArray mountPoint = dir.path().toLocal8Bit();
        if (::mount("korvane-test", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0)
            QSKIP(qPrintable(QString("cannot mount a tmpfs here: %1").arg(std::strerror(errno))));
        struct Unmount {
            QByteArray at;
            ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
        } unmount{mountPoint};

        korvane::FakePanel p;
        const QString path = dir.filePath("full.csv");
        QVERIFY(p.watch().startRecording(korvane::bytesOf(path)));
        std::vector<int> speeds;
        for (int i = 0; i < 4000; ++i)
            speeds.push_back(100 + i % 400);
        speeds.back() = 7;
        p.fake->feed(reports(speeds));
        p.waitForShown(7);
        QTRY_COMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text, QString("Cannot write the recording \"%1\": No space left on device "
                                                  "(error 28). The recording has stopped.")
                                              .arg(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.size() > 1000);
        QVERIFY2(text.endsWith("\r\n"), text.right(40).constData());
        const QStringList lines = QString::fromUtf8(text).split("\r\n", Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < lines.size(); ++i)
            QVERIFY2(rowShape.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    }
};

QTEST_MAIN(TestRecorder)
#include "test_recorder.moc"
