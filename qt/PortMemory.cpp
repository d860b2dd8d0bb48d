#include "PortMemory.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <sys/stat.h>

#include <cerrno>

#include "OsError.h"
#include "PathBytes.h"

namespace korvane {

namespace {

constexpr const char* deviceKey = "COM1/device";

QString kindOf(mode_t mode)
{
    const std::string kind = specialFileKind(mode);
    return kind.empty() ? QString("something other than a file") : QString::fromStdString(kind);
}

// A remembered value as the user would type it again: a NUL as \0, other control bytes as \xNN.
QString shownValue(const std::string& bytes)
{
    std::string shown;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            shown += "\\0";
        } else if (byte < 0x20 || byte == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            shown += {'\\', 'x', digits[byte >> 4], digits[byte & 0xf]};
        } else {
            shown += c;
        }
    }
    return pathText(shown);
}

// Reads the remembered value's bytes into `device`; empty when they can name a device,
// else why they cannot. Looks with stat only.
QString whyNoDevice(const QVariant& value, std::string& device)
{
    if (value.typeId() == QMetaType::QStringList) {
        device = value.toStringList().join(", ").toStdString();
        return "it is a list";
    }
    if (value.typeId() == QMetaType::QByteArray) {
        device = value.toByteArray().toStdString();  // a path that is not UTF-8 (see remember)
    } else {
        device = value.toString().toStdString();
        if (value.typeId() != QMetaType::QString)
            return QString("it is a %1, not text").arg(QString::fromLatin1(value.metaType().name()));
    }
    if (device.empty())
        return "it is empty";
    if (device.find('\0') != std::string::npos)
        return "it holds a NUL byte, which no path can";  // open() would stop at it
    if (device[0] != '/')
        return "it is no device path (one starts with /)";
    struct stat info;
    if (::stat(device.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "it is a directory";
    return {};
}

}  // namespace

PortMemory::PortMemory(QString file) : file_(std::move(file)) {}

QString PortMemory::userFile()
{
    // Qt puts the folder under "/" ("//.config") when it has neither: no place of the user's.
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") && qEnvironmentVariableIsEmpty("HOME"))
        return {};
    // Where QSettings(IniFormat, UserScope, "korvane", "korvane-panel") keeps it, asked
    // anew each time: QSettings settles its own folder once per process.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/korvane/korvane-panel.ini";
}

QString PortMemory::fileProblem() const
{
    if (file_.isEmpty())
        return "there is no home folder (HOME is not set), so there is no settings file";
    const std::string path = pathBytes(file_);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        const int err = errno;
        if (err == ENOENT)
            return {};  // made when a choice is first kept
        return QString("%1 cannot be read: %2").arg(file_, QString::fromStdString(osErrorText(err)));
    }
    if (!S_ISREG(info.st_mode))
        return QString("%1 is %2, not a settings file").arg(file_, kindOf(info.st_mode));
    return {};
}

PortMemory::Remembered PortMemory::remembered() const
{
    if (!fileProblem().isEmpty())
        return {};
    QSettings settings(file_, QSettings::IniFormat);
    const QVariant value = settings.value(deviceKey);
    if (!value.isValid())
        return {};  // nothing remembered
    std::string device;
    QString why = whyNoDevice(value, device);
    if (why.isEmpty())
        return {device, {}};
    return {std::nullopt,
            QString("%1: the port remembered there, \"%2\", cannot be a device: %3").arg(file_, shownValue(device), why)};
}

bool PortMemory::remember(const std::string& device)
{
    if (!fileProblem().isEmpty())
        return false;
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
    if (!fileProblem().isEmpty())
        return false;
    QSettings settings(file_, QSettings::IniFormat);
    settings.remove(deviceKey);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace korvane
