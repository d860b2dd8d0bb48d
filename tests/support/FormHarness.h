#pragma once
// Helpers for driving TForm1 in GUI tests.

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

class QWidget;
class TForm1;

namespace korvane {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QString over;  // the object name of the window it stands over, empty for none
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

// Types `typed` into Edit2, presses Set and waits for Edit1 to show `reached`.
bool setPointReaches(TForm1& form, const char* typed, const char* reached);

// Shows and activates `window` as the entry does; says on stderr if it never becomes active.
bool showActive(QWidget& window);

// Says every box seen on stderr; true when there was none.
bool noErrorBoxes(const ErrorBoxWatcher& boxes);

}  // namespace korvane
