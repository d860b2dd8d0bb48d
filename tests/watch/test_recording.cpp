// A recorded session on the in-process virtual board, in real time: Set 300, wait, Reset,
// Set 600. The file alone must tell the story: the steps, the restart and the response.

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

#include "Entry.h"
#include "Form1.h"
#include "FormHarness.h"
#include "SpeedWatch.h"
#include "VirtualBoardDevice.h"

namespace {

struct Row {
    double seconds;
    std::optional<int> speed;
    std::optional<int> setPoint;
    QString event;
};

std::optional<int> number(const QString& field)
{
    if (field.isEmpty())
        return std::nullopt;
    return field.toInt();
}

constexpr int climbMs = 5000;  // the motor settles in about two seconds

}  // namespace

class TestRecording : public QObject {
    Q_OBJECT

private slots:
    void sessionOnTheBoardReadsBackFromTheFile()
    {
        korvane::ErrorBoxWatcher boxes;
        korvane::Panel panel(std::make_unique<korvane::VirtualBoardDevice>(), korvane::Com1Choice{});
        TForm1& form = panel.form();
        form.show();
        QTRY_VERIFY(form.isActiveWindow());
        auto send = [&](const char* text) {
            form.Edit2->setFocus();
            form.Edit2->setText(text);
            QTest::keyClick(form.Edit2, Qt::Key_Return);
        };

        QTemporaryDir dir;
        const QString path = dir.filePath("session.csv");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(panel.watch().startRecording(QFile::encodeName(path).toStdString()));
        QTest::qWait(200);
        const double set300At = clock.elapsed() / 1000.0;
        send("300");
        QTRY_COMPARE_WITH_TIMEOUT(form.Edit1->text(), QString("300"), climbMs);
        QTest::qWait(300);
        const double resetAt = clock.elapsed() / 1000.0;
        form.BitBtn1->click();
        QTest::qWait(500);
        const double set600At = clock.elapsed() / 1000.0;
        send("600");
        QTRY_COMPARE_WITH_TIMEOUT(form.Edit1->text(), QString("344"), climbMs);
        QTest::qWait(200);
        panel.watch().stopRecording();
        const double stoppedAt = clock.elapsed() / 1000.0;
        QVERIFY(boxes.boxes().empty());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.endsWith("\r\n"));
        QStringList lines = text.split("\r\n");
        lines.removeLast();
        QCOMPARE(lines.front(), QString("time_s,speed_rpm,set_point_rpm,event"));
        QRegularExpression shape("^[0-9]+\\.[0-9]{3},[0-9]*,[0-9]*,(report|set|reset)$");
        std::vector<Row> rows;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QVERIFY2(shape.match(lines[i]).hasMatch(), qPrintable(lines[i]));
            QStringList f = lines[i].split(',');
            rows.push_back({f[0].toDouble(), number(f[1]), number(f[2]), f[3]});
            if (rows.size() > 1)
                QVERIFY(rows.back().seconds >= rows[rows.size() - 2].seconds);
        }

        // The three commands, in order, each where it was given (the recording starts a
        // moment after the clock, so a row may read a little early).
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].event != "report")
                at.push_back(i);
        QCOMPARE(at.size(), std::size_t(3));
        const struct {
            const char* event;
            int setPoint;
            double given;
        } commands[] = {{"set", 300, set300At}, {"reset", 300, resetAt}, {"set", 344, set600At}};
        for (std::size_t k = 0; k < 3; ++k) {
            const Row& row = rows[at[k]];
            QCOMPARE(row.event, QString(commands[k].event));
            QCOMPARE(row.setPoint, std::optional<int>(commands[k].setPoint));
            QVERIFY(!row.speed);
            QVERIFY2(row.seconds >= commands[k].given - 0.02 && row.seconds <= commands[k].given + 0.5,
                     qPrintable(QString("%1 at %2 s, given at %3 s").arg(row.event).arg(row.seconds).arg(commands[k].given)));
        }

        // Before the first Set the board idles at 0 and no set point has been sent.
        for (std::size_t i = 0; i < at[0]; ++i) {
            QCOMPARE(rows[i].speed, std::optional<int>(0));
            QVERIFY(!rows[i].setPoint);
        }
        // Each climb rises without a step back and ends on the set point the board applies.
        auto climbs = [&](std::size_t from, std::size_t to, int target) {
            QVERIFY(to > from + 1);
            for (std::size_t i = from + 1; i < to; ++i) {
                QCOMPARE(rows[i].event, QString("report"));
                QCOMPARE(rows[i].setPoint, std::optional<int>(target));
                if (i > from + 1)
                    QVERIFY(*rows[i].speed >= *rows[i - 1].speed);
            }
            QCOMPARE(rows[to - 1].speed, std::optional<int>(target));
        };
        climbs(at[0], at[1], 300);
        climbs(at[2], rows.size(), 344);
        // The restarted board runs at rest until it is sent a set point again.
        QVERIFY(at[2] > at[1] + 3);
        for (std::size_t i = at[1] + 1; i < at[2]; ++i)
            QCOMPARE(rows[i].speed, std::optional<int>(0));

        // A report every 50 ms of the board's own clock, but for the 150 ms it was held in reset.
        const double expected = (stoppedAt - 0.15) / 0.05;
        const auto reports = static_cast<double>(rows.size() - 3);
        QVERIFY2(reports > 0.8 * expected - 3 && reports < 1.2 * expected + 3,
                 qPrintable(QString("%1 reports in %2 s").arg(reports).arg(stoppedAt)));
    }
};

QTEST_MAIN(TestRecording)
#include "test_recording.moc"
