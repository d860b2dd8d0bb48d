#include "Entry.h"

#include <QApplication>

#include "Form1.h"

namespace korvane {

int runPanel(int argc, char* argv[], std::unique_ptr<SerialDevice> device)
{
    QApplication app(argc, argv);
    Form1 = new TForm1(std::move(device));
    Form1->show();
    // A desktop hands a new program's window the focus; without a window manager
    // (a bare X server) the window asks for it itself.
    Form1->activateWindow();
    int status = app.exec();
    delete Form1;  // closes the link if it is still open
    Form1 = nullptr;
    return status;
}

}  // namespace korvane
