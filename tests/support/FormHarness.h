#pragma once
// Helpers for driving TForm1 in GUI tests.

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

class TForm1;

namespace korvane {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// While it lives, every modal message box that opens is recorded and answered with OK.
class ErrorBoxWatcher {
public:
    ErrorBoxWatcher();
    const std::vector<SeenBox>& boxes() const { return boxes_; }
    void clear() { boxes_.clear(); }

private:
    QTimer timer_;
    std::vector<SeenBox> boxes_;
};

// Waits up to 5 s for Edit1 to show `speed`; says on stderr what it shows instead.
bool speedReaches(TForm1& form, const char* speed);

}  // namespace korvane
