#include "Entry.h"

#include <QApplication>

#include <cstdio>

#include "BuildConfig.h"
#include "Form1.h"
#include "PortList.h"
#include "SpeedTrace.h"
#include "SpeedWatch.h"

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

Panel::Panel(std::unique_ptr<SerialDevice> device, const Com1Choice& com1)
    : trace_(std::make_unique<SpeedTrace>()), form_(std::make_unique<TForm1>(std::move(device), trace_.get()))
{
    form_->ComPort1->DevicePath = com1.device;  // what the design's "COM1" opens
    TForm1* form = form_.get();
    watch_ = std::make_unique<SpeedWatch>(
        *form, *trace_, [form](const std::function<void()>& exec) { form->runOwnDialog(exec); },
        [form](const QString& message, const char* name) {
            form->runOwnDialog([&] { execErrorBox(form, message, name); });
        });
    form_->onClosed = [this] { watch_->windowClosed(); };
    Form1 = form;
}

Panel::~Panel()
{
    TForm1* form = form_.get();
    watch_.reset();
    form_.reset();  // closes the link if it is still open
    if (Form1 == form)
        Form1 = nullptr;
}

std::unique_ptr<Panel> showPanel(const StartOptions& options, std::unique_ptr<SerialDevice> device)
{
    auto panel = std::make_unique<Panel>(std::move(device), chooseCom1(options));
    TForm1& form = panel->form();
    form.setWindowState(options.windowState);
    // The chart first, so that the activation ends with Form1 however a platform treats new windows.
    if (options.chart)
        panel->watch().openChart();
    form.show();
    // A desktop hands a new program's window the focus; without a window manager
    // (a bare X server) the window asks for it itself. A minimized one waits for the user.
    if (options.windowState != Qt::WindowMinimized)
        form.activateWindow();
    return panel;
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
    if (line.options.listPorts) {
        print(stdout, portListText(serialPortsPresent(), chooseCom1(line.options)));
        return 0;
    }

    QApplication app(argc, argv);
    app.setApplicationName(programName(program));
    app.setApplicationVersion(KORVANE_VERSION);
    // Ties the window to its menu entry (and so its icon) on desktops that ask.
    app.setDesktopFileName(program == Program::Demo ? "org.korvane.Demo" : "org.korvane.Panel");
    std::unique_ptr<Panel> panel = showPanel(line.options, std::move(device));
    return app.exec();  // the panel goes after, closing the link if it is still open
}

}  // namespace korvane
