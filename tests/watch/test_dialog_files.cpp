// What the panel's file dialogs leave in the user's home, in a home of the test's own: every
// file there, but the one chosen, is named in the manual page's FILES.

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include "Entry.h"
#include "FakeDevice.h"
#include "Form1.h"
#include "FormHarness.h"
#include "SpeedChart.h"
#include "SpeedWatch.h"

namespace {

// The manual page's FILES, as man shows it: "\-" is a plain "-".
QString manFilesSection()
{
    // An unreadable page comes back as an empty string, which the test's isEmpty check reports
    // before any file name is looked up.
    QFile page(KORVANE_MAN_PAGE);
    if (!page.open(QIODevice::ReadOnly))
        return {};
    QString section;
    // Only an exact ".SH FILES" line turns this on, and the next ".SH " heading turns it off
    // again. Headings themselves are not collected.
    bool inSection = false;
    for (const QString& line : QString::fromUtf8(page.readAll()).split('\n')) {
        if (line.startsWith(".SH "))
            inSection = line == ".SH FILES";
        else if (inSection)
            section += line + '\n';
    }
    return section.replace("\\-", "-");
}

}  // namespace

class TestDialogFiles : public QObject {
    Q_OBJECT

public:
    explicit TestDialogFiles(QString home) : home_(std::move(home)) {}

private slots:
    void whatTheDialogsWriteIsNamedInTheManualPage()
    {
        auto device = std::make_unique<korvane::FakeDevice>();
        korvane::ErrorBoxWatcher boxes;
        korvane::Panel panel(std::move(device), korvane::Com1Choice{});
        panel.form().show();
        QTRY_VERIFY(panel.form().isActiveWindow());
        panel.watch().openChart();
        const QString picture = home_ + "/chart.png";
        bool answered = false;
        // Queued before the menu action is triggered, because the dialog's modal loop holds up the
        // test's own code until it is answered. If no dialog appears, QTRY_VERIFY returns from the
        // lambda and `answered` stays false.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            dialog->selectFile(picture);
            // QFileDialog makes accept() protected; through the QDialog base it is public, and the
            // virtual call still reaches the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();
            answered = true;
        });
        const auto actions = panel.watch().chart()->menu().actions();
        auto save = std::find_if(actions.begin(), actions.end(), [](QAction* a) { return a->text() == "Save chart as..."; });
        QVERIFY(save != actions.end());
        (*save)->trigger();
        QVERIFY(answered);
        QVERIFY(QFile::exists(picture));
        panel.form().ComPort1->OnRxChar = nullptr;

        const QString files = manFilesSection();
        QVERIFY(!files.isEmpty());
        QStringList written;
        // Without QDir::Hidden the walk would miss everything under ".config".
        for (QDirIterator it(home_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (path != picture)
                written << "~" + path.mid(home_.size());
        }
        // An empty list would let the loop below pass without checking a name, so one file that
        // must be there is asked for first.
        QVERIFY2(written.contains("~/.config/QtProject.conf"), qPrintable(written.join(", ")));
        for (const QString& file : written)
            QVERIFY2(files.contains(".I " + file + "\n"), qPrintable(file + " is not in\n" + files));
    }

private:
    QString home_;
};

// The home is the test's own before anything asks where it is.
int main(int argc, char* argv[])
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Set before QApplication exists, so that Qt finds no other home. The XDG variables go as
    // well, since a set one would take precedence over HOME's defaults.
    qputenv("HOME", QFile::encodeName(home.path()));
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qunsetenv(variable);
    QApplication app(argc, argv);
    TestDialogFiles test(home.path());
    return QTest::qExec(&test, argc, argv);
}

#include "test_dialog_files.moc"
