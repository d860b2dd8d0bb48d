// A set-point programme run in the window: on the fake device, each step's bytes as Set
// sends them, at its time (a lower bound, and a generous upper one), marked on the chart
// and recorded as set rows; refused before anything is sent when a line is bad; ended by
// Stop, by "Stop programme", by a lost link and by a Set that fails. On the virtual board,
// started with the command line's programme, the board's motor comes back from the recording.

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "Entry.h"
#include "FakeDevice.h"
#include "FakePanel.h"
#include "Form1.h"
#include "FormHarness.h"
#include "ProgrammeRun.h"
#include "SpeedChart.h"
#include "SpeedTrace.h"
#include "SpeedWatch.h"
#include "StepReport.h"
#include "VirtualBoardDevice.h"

using korvane::FakeDevice;
using korvane::FakeOp;
using Clock = std::chrono::steady_clock;

namespace {

// The panel on the fake device, shown and active, once its link is open.
struct Panel : korvane::FakePanel {
    Panel() { QTRY_VERIFY(fake->isOpen()); }
    QString write(const char* name, const QByteArray& text)
    {
        QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return {};
        return path;
    }
    std::vector<korvane::FakeCall> transmits() const { return fake->calls(FakeOp::Transmit); }

    QTemporaryDir dir;
};

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The distinct times marked of one kind.
std::set<double> markTimes(const korvane::SpeedChart& chart, korvane::Mark kind)
{
    std::set<double> times;
    for (const QPointF& p : chart.history().marks(kind))
        times.insert(p.x());
    return times;
}

bool anyBoxSays(const korvane::ErrorBoxWatcher& boxes, const QString& text)
{
    for (const korvane::SeenBox& box : boxes.boxes())
        if (box.text.contains(text))
            return true;
    return false;
}

}  // namespace

class TestProgrammeRun : public QObject {
    Q_OBJECT

private slots:
    void stepsGoOutAsSetSendsThemAtTheirTimes()
    {
        Panel p;
        p.watch().openChart();
        korvane::SpeedChart* chart = p.watch().chart();
        QVERIFY(QTest::qWaitForWindowExposed(chart));
        const QString recording = p.dir.filePath("run.csv");
        QVERIFY(p.watch().startRecording(QFile::encodeName(recording).toStdString()));
        const QString path = p.write("lab.txt", "# time_s, set_point\n0, 300\n0.3, 100\n0.6, $1C2\n");
        p.fake->clearCalls();
        const Clock::time_point before = Clock::now();
        QVERIFY(p.watch().runProgramme(path));
        QVERIFY(p.watch().programmeRunning());
        QVERIFY(!p.watch().runProgrammeAction().isEnabled());
        QVERIFY(p.watch().stopProgrammeAction().isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!p.watch().programmeRunning(), 10000);
        const Clock::time_point after = Clock::now();

        // Set's own four bytes a step, its pause between the pairs.
        const std::vector<korvane::FakeCall> sent = p.transmits();
        const std::vector<long> bytes{0x4A, 0x2C, 0x4B, 0x01, 0x4A, 0x64, 0x4B, 0x00, 0x4A, 0xC2, 0x4B, 0x01};
        QCOMPARE(sent.size(), bytes.size());
        const double at[] = {0, 0.3, 0.6};
        for (std::size_t i = 0; i < sent.size(); ++i)
            QCOMPARE(sent[i].arg, bytes[i]);
        for (std::size_t step = 0; step < 3; ++step) {
            const korvane::FakeCall& j = sent[4 * step];
            const korvane::FakeCall& k = sent[4 * step + 2];
            // Never before its time after the start; within a generous bound of it.
            const double late = secondsBetween(before, j.at) - at[step];
            QVERIFY2(late >= 0 && late < 2.0, qPrintable(QString("step %1: %2 s late").arg(step + 1).arg(late)));
            QVERIFY(secondsBetween(sent[4 * step + 1].at, k.at) >= korvane::setPointPauseMs / 1000.0);
        }
        QVERIFY(secondsBetween(before, after) >= 0.6);
        QVERIFY(p.watch().programme()->finished());
        QCOMPARE(p.watch().programmeStatus(), QString("Programme lab.txt ended: all 3 steps sent."));
        QTRY_VERIFY(chart->status().startsWith("Programme lab.txt ended: all 3 steps sent.\n"));
        QVERIFY(p.watch().runProgrammeAction().isEnabled());
        QVERIFY(!p.watch().stopProgrammeAction().isEnabled());

        // The chart marks the start, the end and each step, the steps 0.3 s apart.
        QTRY_COMPARE(markTimes(*chart, korvane::Mark::ProgrammeStep).size(), std::size_t(3));
        QTRY_COMPARE(markTimes(*chart, korvane::Mark::ProgrammeEdge).size(), std::size_t(2));
        std::set<double> steps = markTimes(*chart, korvane::Mark::ProgrammeStep);
        std::set<double> edges = markTimes(*chart, korvane::Mark::ProgrammeEdge);
        QVERIFY(*steps.begin() >= *edges.begin());
        QVERIFY(*steps.rbegin() <= *edges.rbegin());
        std::size_t i = 0;
        for (double t : steps)  // each at its time after the start
            QVERIFY(t - *edges.begin() >= at[i++] - 1e-6);
        QTRY_COMPARE(chart->history().setPoint(), std::optional<int>(450));

        // The recording has the steps as its set rows.
        p.watch().stopRecording();
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList sets;
        for (const QString& line : QString::fromUtf8(file.readAll()).split("\r\n"))
            if (line.endsWith(",set"))
                sets << line.section(',', 2, 2);
        QCOMPARE(sets, QStringList({"300", "100", "450"}));
        QVERIFY(korvane::noErrorBoxes(p.boxes));
    }

    void aBadProgrammeIsRefusedWithItsLineBeforeAnythingIsSent()
    {
        Panel p;
        const QString path = p.write("bad.txt", "0, 300\n4, 100\n3, 600\n");
        p.fake->clearCalls();
        QVERIFY(!p.watch().runProgramme(path));
        QTRY_COMPARE(p.boxes.boxes().size(), std::size_t(1));
        QCOMPARE(p.boxes.boxes()[0].text,
                 QString("Cannot run the programme \"%1\": line 3: the time goes back: 3 s after 4 s on line 2.").arg(path));
        QVERIFY(!p.watch().programmeRunning());
        QTest::qWait(100);
        QVERIFY(p.transmits().empty());
    }

    void stopAndALostLinkEndItSayingSo()
    {
        Panel p;
        const QString path = p.write("long.txt", "0, 300\n30, 100\n");
        QVERIFY(p.watch().runProgramme(path));
        QTRY_COMPARE(p.transmits().size(), std::size_t(4));
        p.form->BitBtn3->click();  // Stop
        QVERIFY(!p.watch().programmeRunning());
        QCOMPARE(p.watch().programmeStatus(), QString("Programme long.txt ended after 1 of 2 steps: the link was stopped."));
        QTRY_VERIFY(anyBoxSays(p.boxes, QString("The programme \"%1\" ended after 1 of 2 steps: the link was stopped.").arg(path)));

        // Reset opens the link again; the device goes away under the next programme.
        p.boxes.clear();
        p.form->BitBtn1->click();
        QTRY_VERIFY(p.fake->isOpen());
        p.fake->clearCalls();
        QVERIFY(p.watch().runProgramme(path));
        QTRY_COMPARE(p.transmits().size(), std::size_t(4));
        p.fake->hangUp(EIO);
        QTRY_VERIFY(!p.watch().programmeRunning());
        QVERIFY2(p.watch().programmeStatus().startsWith("Programme long.txt ended after 1 of 2 steps: the link was lost ("),
                 qPrintable(p.watch().programmeStatus()));
        QTRY_VERIFY(anyBoxSays(p.boxes, "ended after 1 of 2 steps: the link was lost ("));
    }

    void stopProgrammeEndsItQuietly()
    {
        Panel p;
        const QString path = p.write("long.txt", "0, 300\n30, 100\n");
        QVERIFY(p.watch().runProgramme(path));
        QTRY_COMPARE(p.transmits().size(), std::size_t(4));
        // The window's own menu has it, as the chart's has.
        QList<QAction*> actions = p.watch().menu().actions();
        QVERIFY(actions.contains(&p.watch().stopProgrammeAction()));
        QVERIFY(actions.contains(&p.watch().runProgrammeAction()));
        p.watch().openChart();
        QVERIFY(p.watch().chart()->menu().actions().contains(&p.watch().stopProgrammeAction()));
        QVERIFY(p.watch().chart()->menu().actions().contains(&p.watch().runProgrammeAction()));
        p.watch().stopProgrammeAction().trigger();
        QVERIFY(!p.watch().programmeRunning());
        QCOMPARE(p.watch().programmeStatus(), QString("Programme long.txt ended after 1 of 2 steps: stopped."));
        QTest::qWait(100);
        QVERIFY(korvane::noErrorBoxes(p.boxes));
        QCOMPARE(p.transmits().size(), std::size_t(4));
        QVERIFY(p.fake->isOpen());  // the link goes on
    }

    void aStepThatCannotBeSentEndsIt()
    {
        Panel p;
        p.form->BitBtn3->click();  // Stop: Set fails with its transmit error
        const QString path = p.write("lab.txt", "0, 300\n0.2, 100\n");
        QVERIFY(p.watch().runProgramme(path));
        QTRY_VERIFY(!p.watch().programmeRunning());
        QCOMPARE(p.watch().programmeStatus(),
                 QString("Programme lab.txt ended after 0 of 2 steps: step 1 (line 1) could not be sent."));
        // Set's own box said why: its transmit error.
        QTRY_VERIFY(anyBoxSays(p.boxes, "TransmitCommChar function failed"));
        QTRY_VERIFY(anyBoxSays(p.boxes, "step 1 (line 1) could not be sent"));
    }

    // The demo's virtual board under --programme, recorded from the start: the board's
    // motor constant comes back from the recording's first step.
    void theBoardsMotorComesBackFromARecordedProgramme()
    {
        QTemporaryDir dir;
        const QString programme = dir.filePath("lab.txt");
        {
            QFile file(programme);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("0.5, 300\n3.5, 100\n");
        }
        const QString recording = dir.filePath("board.csv");
        korvane::CommandLine line = korvane::parseCommandLine(
            korvane::Program::Demo, {"korvane-demo", "--programme", programme, "--record", recording});
        QVERIFY2(!line.exitCode, qPrintable(line.err));
        QCOMPARE(line.options.programmeSteps.steps.size(), std::size_t(2));
        korvane::ErrorBoxWatcher boxes;
        auto panel = korvane::showPanel(line.options, std::make_unique<korvane::VirtualBoardDevice>());
        QTRY_VERIFY_WITH_TIMEOUT(panel->watch().programme() && panel->watch().programme()->finished(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(panel->form().Edit1->text(), QString("100"), 5000);
        QTest::qWait(1500);  // the second step's window long enough for its figures
        panel->form().BitBtn3->click();
        panel->watch().stopRecording();
        QVERIFY(korvane::noErrorBoxes(boxes));

        std::string csv;
        std::FILE* out = std::tmpfile();
        QVERIFY(out);
        QCOMPARE(korvane::analyseRecordingTo(QFile::encodeName(recording).toStdString(), korvane::StepFormat::Csv, out),
                 std::string());
        std::rewind(out);
        for (int c; (c = std::fgetc(out)) != EOF;)
            csv += static_cast<char>(c);
        std::fclose(out);
        QStringList rows = QString::fromStdString(csv).split("\r\n", Qt::SkipEmptyParts);
        QVERIFY2(rows.size() >= 2, csv.c_str());
        const QStringList names = rows[0].split(',');
        const QStringList first = rows[1].split(',');
        auto field = [&](const char* name) { return first.value(static_cast<int>(names.indexOf(name))); };
        QCOMPARE(field("to_rpm"), QString("300"));
        QCOMPARE(field("ended_by"), QString("next Set"));
        // In real time: the Set's row is written when its second pair has gone, the reports
        // every 50 ms as the board's thread gets to them. Generous bounds.
        const double tau = field("time_constant_s").toDouble();
        QVERIFY2(std::fabs(tau - 0.3) < 0.03, qPrintable(rows[1]));
        QVERIFY2(std::fabs(field("gain").toDouble() - 1) < 0.02, qPrintable(rows[1]));
        QVERIFY2(field("dead_time_s").toDouble() < 0.06, qPrintable(rows[1]));
    }
};

QTEST_MAIN(TestProgrammeRun)
#include "test_programme_run.moc"
