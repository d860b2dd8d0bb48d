#pragma once
// The device chosen in the window's Port menu, kept between runs in one small INI file.

#include <QString>

#include <optional>
#include <string>

namespace korvane {

class PortMemory {
public:
    // Keeps the choice in the INI file at `file`; an empty name is no file at all.
    explicit PortMemory(QString file);

    // The user's own: ~/.config/korvane/korvane-panel.ini (under $XDG_CONFIG_HOME where set);
    // empty where there is neither a home nor XDG_CONFIG_HOME.
    static QString userFile();

    const QString& file() const { return file_; }

    // Why the file cannot be used at all, as a clause for a message: there is none, or it is
    // no regular file (a FIFO would hold the start), or it cannot be looked at. Empty when
    // it can be read and written, or is not there yet. Looks with stat only.
    QString fileProblem() const;

    // What the file holds for COM1: a device path, or why what it holds cannot be one.
    struct Remembered {
        std::optional<std::string> device;
        QString problem;  // "the port remembered there, "...", cannot be a device: ..."
    };
    Remembered remembered() const;
    std::optional<std::string> device() const { return remembered().device; }

    // Both false when the file could not be written; the choice then holds for this run only.
    bool remember(const std::string& device);
    bool forget();

private:
    QString file_;
};

}  // namespace korvane
