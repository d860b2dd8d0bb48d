#include "PortMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QInputDialog>
#include <QMenu>
#include <QPushButton>

#include "BuildConfig.h"
#include "Form1.h"
#include "PathBytes.h"
#include "PortMemory.h"

namespace korvane {

namespace {

// A menu entry shows its text as it is: "&" is no accelerator here.
QString plainText(QString text)
{
    return text.replace('&', "&&");
}

QString entryText(const SerialPortEntry& port)
{
    QString text = port.lastingName();
    if (!port.description.isEmpty())
        text += "  (" + port.description + ")";
    return plainText(text);
}

}  // namespace

PortMenu::PortMenu(TForm1& form, PortMemory& memory, const Com1Choice& start, PortLister list)
    : form_(form), memory_(memory), list_(std::move(list)), source_(start.source), menu_(std::make_unique<QMenu>("Port"))
{
    setObjectName("PortMenu");
    menu_->setObjectName("PortMenu");
    group_ = new QActionGroup(this);
    group_->setExclusive(true);
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { refresh(); });
}

PortMenu::~PortMenu() = default;

void PortMenu::refresh()
{
    // Between two showings: no entry is being triggered now.
    menu_->clear();
    qDeleteAll(group_->actions());

    const std::string current = form_.ComPort1->DevicePath;
    bool found = false;
    auto add = [this](const QString& text, bool checked, auto handler) {
        auto* action = new QAction(text, group_);
        action->setCheckable(true);
        action->setChecked(checked);
        connect(action, &QAction::triggered, this, handler);
        menu_->addAction(action);
        return action;
    };

    std::vector<SerialPortEntry> ports;
    QString failure;
    try {
        ports = list_();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    for (const SerialPortEntry& port : ports) {
        const bool checked = source_ != Com1Source::Default && !found && namesPort(current, port);
        found = found || checked;
        add(entryText(port), checked, [this, port] { chooseListed(port); })->setObjectName("PortEntry");
    }
    if (!failure.isEmpty()) {
        menu_->addAction(plainText(failure))->setEnabled(false);
    } else if (ports.empty()) {
        menu_->addAction("No serial devices found")->setEnabled(false);
    }
    menu_->addSeparator();
    // A device the list does not hold is named here, so the menu always shows what COM1 opens.
    const bool other = source_ != Com1Source::Default && !found;
    add(other ? "Other device: " + plainText(pathText(current)) : QString("Other device..."), other,
        [this] { askForOther(); })
        ->setObjectName("OtherDevice");
    add(plainText(QString("Default (%1)").arg(pathText(KORVANE_COM1_DEVICE))), source_ == Com1Source::Default,
        [this] { chooseDefault(); })
        ->setObjectName("DefaultDevice");
}

void PortMenu::chooseListed(const SerialPortEntry& port)
{
    chooseOther(pathBytes(port.lastingName()));  // by its by-id name, which a re-plug keeps
}

// Kept first: a box that the open may bring up, or the end of the run while it is up,
// does not lose the choice.
void PortMenu::chooseOther(const std::string& device)
{
    const bool kept = memory_.remember(device);
    reopen(device, Com1Source::Remembered);
    saved(kept);
}

void PortMenu::chooseDefault()
{
    const bool kept = memory_.forget();
    reopen(KORVANE_COM1_DEVICE, Com1Source::Default);
    saved(kept);
}

void PortMenu::saved(bool ok)
{
    if (ok)
        return;
    if (memory_.file().isEmpty())
        showError("Cannot save the port choice: there is no home folder (HOME is not set); it holds until the panel "
                  "closes.");
    else
        showError(QString("Cannot save the port choice in \"%1\"; it holds until the panel closes.").arg(memory_.file()));
}

void PortMenu::askForOther()
{
    QString text;
    bool ok = false;
    form_.runOwnDialog([&] {
        QInputDialog dialog(&form_);
        dialog.setObjectName("OtherDeviceDialog");
        dialog.setWindowTitle("Other device");
        dialog.setLabelText("Device path, such as /dev/ttyUSB0:");
        dialog.setTextValue(pathText(form_.ComPort1->DevicePath));
        ok = dialog.exec() == QDialog::Accepted;
        text = dialog.textValue().trimmed();
    });
    if (!ok || text.isEmpty())
        return;
    if (!text.startsWith('/')) {
        showError(QString("The port must be a device path such as /dev/ttyUSB0, not '%1'.").arg(text));
        return;
    }
    chooseOther(pathBytes(text));
}

// The window's own close of the link (so a recording gets its stop), then what Reset does,
// on the new device; a failure shows in the usual error box.
void PortMenu::reopen(const std::string& device, Com1Source source)
{
    source_ = source;
    form_.ComPort1->DevicePath = device;
    form_.runGuarded([this] {
        TCloseAction action = TCloseAction::Hide;
        form_.FormClose(&form_, action);
        form_.BitBtn1Click(form_.BitBtn1);
    });
}

void PortMenu::showError(const QString& message)
{
    form_.runOwnDialog([&] { execErrorBox(&form_, message, "PortErrorBox"); });
}

}  // namespace korvane
