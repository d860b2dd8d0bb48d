#pragma once
// The window's "Port" menu: the serial devices present, another device by its path, and
// the build's default. A choice opens that device at once, as Reset does, and is remembered.

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PortChoice.h"
#include "PortList.h"

class QAction;
class QActionGroup;
class QMenu;
class TForm1;

namespace korvane {

class PortMemory;

class PortMenu : public QObject {
public:
    // `start` is what COM1 opens at start; `list` finds the devices each time the menu opens.
    PortMenu(TForm1& form, PortMemory& memory, const Com1Choice& start, PortLister list = serialPortsPresent);
    ~PortMenu() override;

    QMenu& menu() const { return *menu_; }

    // Each of these sets what COM1 opens, remembers it and opens it now, as Reset does.
    void chooseListed(const SerialPortEntry& port);
    void chooseOther(const std::string& device);
    void chooseDefault();

private:
    void refresh();
    void askForOther();
    void reopen(const std::string& device, Com1Source source);
    void saved(bool ok);
    void showError(const QString& message);

    TForm1& form_;
    PortMemory& memory_;
    PortLister list_;
    Com1Source source_;  // Default until a device is chosen some way
    std::unique_ptr<QMenu> menu_;
    QActionGroup* group_;
};

}  // namespace korvane
