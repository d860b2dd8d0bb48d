#pragma once
// The device chosen in the window's Port menu, kept between runs in one small INI file.

#include <QString>

#include <optional>
#include <string>

namespace korvane {

class PortMemory {
public:
    // Keeps the choice in the INI file at `file`.
    explicit PortMemory(QString file);

    // The user's own: ~/.config/korvane/korvane-panel.ini (under $XDG_CONFIG_HOME where set).
    static QString userFile();

    const QString& file() const { return file_; }
    std::optional<std::string> device() const;
    // Both false when the file could not be written; the choice then holds for this run only.
    bool remember(const std::string& device);
    bool forget();

private:
    QString file_;
};

}  // namespace korvane
