#include "Entry.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "Analyse.h"
#include "BuildConfig.h"
#include "DisplayCheck.h"
#include "Form1.h"
#include "NativePath.h"
#include "PathBytes.h"
#include "PortList.h"
#include "PortMemory.h"
#include "PortMenu.h"
#include "SpeedTrace.h"
#include "SpeedWatch.h"
#include "RecordingLoad.h"
#include "StepPdf.h"
#include "StepReport.h"
#include "StopSignals.h"

namespace korvane {

namespace {

QStringList argumentsOf(int argc, char* argv[])
{
    QStringList arguments;
    for (const std::string& argument : argumentBytes(argc, argv))
        arguments << pathText(argument);  // a --port path keeps its bytes
    return arguments;
}

void print(std::FILE* stream, const QString& text)
{
    std::fputs(pathBytes(text).c_str(), stream);
    std::fflush(stream);
}

// The panel whose event loop runs. Qt ends the process with exit() when the display
// connection breaks; this lets go of the port and the recording on the way out.
Panel* panelAtExit = nullptr;

void releaseAtExit()
{
    if (Panel* panel = std::exchange(panelAtExit, nullptr))
        panel->releaseForExit();
}

// --report: the recording's report as PDF, drawn without a display.
int writeReport(Program program, const std::string& recording, const std::string& report)
{
    char name[] = "korvane-panel", flag[] = "-platform", platform[] = "offscreen";
    char* args[] = {name, flag, platform, nullptr};
    int count = 3;
    QGuiApplication app(count, args);
    // Read as the chart reads one, its table up to RecordingLoad::mostSteps.
    RecordingLoad load(recording, {});
    LoadedRecording loaded = load.take();
    ReportData data;
    data.header.date = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
    data.header.port = "not kept in the recording";
    data.header.recording = pathText(recording);
    data.history = std::move(loaded.history);
    data.steps = std::move(loaded.steps);
    QString why = writeReportPdf(data, pathText(report));
    if (!why.isEmpty()) {
        print(stderr, programName(program) + ": " + why + "\n");
        return 1;
    }
    return 0;
}

// --analyse: the figures on stdout, the PDF report if asked for, then what is wrong with
// the file (status 2) or the rows it lost, on stderr.
int analyse(const StartOptions& options)
{
    const Analysis analysis = analyseRecordingFile(options);
    if (int code = writeFigures(options.program, analysis, stdout, stderr); code != 0)
        return code;
    // What was read before a bad line is reported, as the chart shows it.
    if (options.report && analysis.readError.rfind("cannot", 0) != 0)
        if (int code = writeReport(options.program, *options.analyse, *options.report); code != 0)
            return code;
    std::fputs(analysis.err.c_str(), stderr);
    return analysis.exitCode;
}

}  // namespace

Panel::Panel(std::unique_ptr<SerialDevice> device, const Com1Choice& com1, PortMemory* memory, PortLister list,
             Program program)
    : trace_(std::make_unique<SpeedTrace>()), form_(std::make_unique<TForm1>(std::move(device), trace_.get()))
{
    form_->ComPort1->DevicePath = com1.device;  // what the design's "COM1" opens
    TForm1* form = form_.get();
    watch_ = std::make_unique<SpeedWatch>(
        *form, *trace_, [form](QWidget& over, const std::function<void()>& exec) { form->runOwnDialog(exec, &over); },
        [form](QWidget& over, const QString& message, const char* name) {
            form->runOwnDialog([&] { execErrorBox(&over, message, name); }, &over);
        },
        programName(program).toStdString());
    form_->onClosed = [this] { watch_->windowClosed(); };
    // A programme's steps go out through Set's own handler, its failures shown as Set's are.
    watch_->setPortName([form] { return pathText(form->ComPort1->DevicePath); });
    watch_->setSetPointSender([form](const std::string& text) {
        return form->runGuarded([&] { form->sendSetPoint(text); });
    });
    if (memory) {
        portMenu_ = std::make_unique<PortMenu>(*form, *memory, com1, std::move(list));
        watch_->menu().addSeparator();
        watch_->menu().addMenu(&portMenu_->menu());
    }
}

Panel::~Panel()
{
    portMenu_.reset();
    watch_.reset();
    form_.reset();  // closes the link if it is still open
}

void Panel::end()
{
    if (ending_) {
        QCoreApplication::exit(0);
        return;
    }
    // A box or a dialog runs a loop of its own, which must unwind before the window goes.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        QMetaObject::invokeMethod(form_.get(), [this] { end(); }, Qt::QueuedConnection);
        return;
    }
    ending_ = true;
    form_->close();
    QCoreApplication::exit(0);
}

void Panel::releaseForExit()
{
    // Only the thread that owns the port may close it; an exit from any other leaves
    // the system to let go.
    if (QThread::currentThread() != form_->thread())
        return;
    try {
        TCloseAction action = TCloseAction::Hide;
        form_->FormClose(form_.get(), action);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane: %s\n", e.what());
    }
    watch_->finishRecording();
}

std::unique_ptr<Panel> showPanel(const StartOptions& options, std::unique_ptr<SerialDevice> device,
                                 PortMemory* memory, PortLister list)
{
    const Com1Choice com1 = chooseCom1(options, memory, list);
    return showPanel(options, std::move(device), com1, memory, std::move(list));
}

std::unique_ptr<Panel> showPanel(const StartOptions& options, std::unique_ptr<SerialDevice> device,
                                 const Com1Choice& com1, PortMemory* memory, PortLister list)
{
    auto panel = std::make_unique<Panel>(std::move(device), com1, memory, std::move(list), options.program);
    TForm1& form = panel->form();
    // Before the window opens, so that the file has the link's open and first reset.
    if (options.record)
        panel->watch().startRecording(*options.record);
    // Its first step waits for the link that the window's activation opens.
    if (options.programme)
        panel->watch().runProgramme(options.programmeSteps, pathText(*options.programme), true);
    form.setWindowState(qtWindowState(options.windowState));
    // The chart first, so that the activation ends with Form1 however a platform treats new windows.
    if (options.chart)
        panel->watch().openChart();
    form.show();
    // A desktop hands a new program's window the focus; without a window manager
    // (a bare X server) the window asks for it itself. A minimized one waits for the user.
    if (options.windowState != WindowState::Minimized)
        form.activateWindow();
    return panel;
}

int runPanel(int argc, char* argv[], Program program, std::unique_ptr<SerialDevice> device, PortLister list)
{
    auto held = std::make_shared<std::unique_ptr<SerialDevice>>(std::move(device));
    return runPanel(
        argc, argv, program, DeviceMaker([held](const StartOptions&) { return std::move(*held); }), std::move(list));
}

int runPanel(int argc, char* argv[], Program program, const DeviceMaker& makeDevice, PortLister list)
{
    // Before the application object: --help, --list-ports and mistakes need no display.
    const CommandLine line = parseCommandLine(program, argumentsOf(argc, argv));
    if (line.exitCode) {
        print(stdout, line.out);
        print(stderr, line.err);
        return *line.exitCode;
    }
    if (line.options.analyse)
        return analyse(line.options);
    // The demo's port is its virtual board: it has no Port menu and keeps no settings.
    std::optional<PortMemory> memory;
    if (program == Program::Panel)
        memory.emplace(PortMemory::userFile());
    PortMemory* kept = memory ? &*memory : nullptr;
    const QString name = programName(program);
    // Refused at once, with nothing remembered: a FIFO there would hold the start for good.
    if (memory) {
        if (QString why = memory->fileProblem(); !why.isEmpty())
            print(stderr, name + ": " + why + "; the panel goes on with nothing remembered.\n");
    }
    if (line.options.listPorts) {
        std::vector<SerialPortEntry> ports;
        try {
            ports = list();
        } catch (const PortListError& e) {
            print(stderr, name + ": " + QString::fromUtf8(e.what()) + "\n");
            return 1;
        }
        const Com1Choice com1 = chooseCom1(line.options, kept, [&ports] { return ports; });
        if (!com1.warning.isEmpty())
            print(stderr, name + ": " + com1.warning + "\n");
        print(stdout, portListText(ports, com1));
        return 0;
    }
    if (QString missing = missingDisplay(program, line.options); !missing.isEmpty()) {
        print(stderr, missing);
        return 1;
    }

    QApplication app(argc, argv);
    app.setApplicationName(programName(program));
    app.setApplicationVersion(KORVANE_VERSION);
    // Ties the window to its menu entry (and so its icon) on desktops that ask.
    app.setDesktopFileName(program == Program::Demo ? "org.korvane.Demo" : "org.korvane.Panel");
    std::unique_ptr<Panel> panel;
    // A stop signal ends the run as Close does; caught before the window opens the port.
    StopSignals stopSignals([&panel](int) {
        if (panel)
            panel->end();
    });
    const Com1Choice com1 = chooseCom1(line.options, kept, list);
    if (!com1.warning.isEmpty())
        print(stderr, name + ": " + com1.warning + "\n");
    panel = showPanel(line.options, makeDevice(line.options), com1, kept, std::move(list));
    static const bool exitHandled = std::atexit(releaseAtExit) == 0;
    if (exitHandled)
        panelAtExit = panel.get();
    const int code = app.exec();
    panelAtExit = nullptr;
    return code;  // the panel goes after, closing the link if it is still open
}

}  // namespace korvane
