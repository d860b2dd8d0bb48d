#include "Entry.h"

#include <QApplication>

#include <cstdio>

#include "Form1.h"
#include "SpeedWatch.h"
#include "PortList.h"
#include "PortNames.h"

namespace korvane {

namespace {

QStringList argumentsOf(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

}  // namespace

void applyPortChoice(const StartOptions& options)
{
    if (options.port)
        setCom1Device(*options.port);
}

TForm1* showPanel(const StartOptions& options, std::unique_ptr<SerialDevice> device)
{
    Form1 = new TForm1(std::move(device));
    Form1->setWindowState(options.windowState);
    // The chart first, so that the activation ends with Form1 however a platform treats new windows.
    if (options.chart)
        Form1->speedWatch().openChart();
    Form1->show();
    // A desktop hands a new program's window the focus; without a window manager
    // (a bare X server) the window asks for it itself. A minimized one waits for the user.
    if (options.windowState != Qt::WindowMinimized)
        Form1->activateWindow();
    return Form1;
}

int runPanel(int argc, char* argv[], Program program, std::unique_ptr<SerialDevice> device)
{
    // Before the application object: --help, --list-ports and mistakes need no display.
    const CommandLine line = parseCommandLine(program, argumentsOf(argc, argv));
    if (line.exitCode) {
        print(stdout, line.out);
        print(stderr, line.err);
        return *line.exitCode;
    }
    applyPortChoice(line.options);
    if (line.options.listPorts) {
        print(stdout, portListText(serialPortsPresent()));
        return 0;
    }

    QApplication app(argc, argv);
    app.setApplicationName(programName(program));
    app.setApplicationVersion(KORVANE_VERSION);
    // Ties the window to its menu entry (and so its icon) on desktops that ask.
    app.setDesktopFileName(program == Program::Demo ? "org.korvane.Demo" : "org.korvane.Panel");
    showPanel(line.options, std::move(device));
    int status = app.exec();
    delete Form1;  // closes the link if it is still open
    Form1 = nullptr;
    return status;
}

}  // namespace korvane
