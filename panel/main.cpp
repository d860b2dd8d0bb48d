// korvane-panel: the control panel on the board's port, COM1.

#include <QApplication>

#include "Form1.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Form1 = new TForm1(korvane::makePosixDevice());
    Form1->show();
    int status = app.exec();
    delete Form1;  // closes the link if it is still open
    Form1 = nullptr;
    return status;
}
