#include "PortMemory.h"

#include <QSettings>
#include <QStandardPaths>

namespace korvane {

namespace {

constexpr const char* deviceKey = "COM1/device";

}  // namespace

PortMemory::PortMemory(QString file) : file_(std::move(file)) {}

QString PortMemory::userFile()
{
    // Where QSettings(IniFormat, UserScope, "korvane", "korvane-panel") keeps it, asked
    // anew each time: QSettings settles its own folder once per process.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/korvane/korvane-panel.ini";
}

std::optional<std::string> PortMemory::device() const
{
    QSettings settings(file_, QSettings::IniFormat);
    const QVariant value = settings.value(deviceKey);
    // A path that is not UTF-8 is kept as its bytes (see remember).
    std::string device = value.typeId() == QMetaType::QByteArray ? value.toByteArray().toStdString()
                                                                  : value.toString().toStdString();
    if (device.empty() || device[0] != '/')
        return std::nullopt;
    return device;
}

bool PortMemory::remember(const std::string& device)
{
    QSettings settings(file_, QSettings::IniFormat);
    const QByteArray bytes = QByteArray::fromStdString(device);
    // Readable text where the path is UTF-8; its exact bytes otherwise.
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        settings.setValue(deviceKey, QString::fromUtf8(bytes));
    else
        settings.setValue(deviceKey, bytes);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool PortMemory::forget()
{
    QSettings settings(file_, QSettings::IniFormat);
    settings.remove(deviceKey);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace korvane
