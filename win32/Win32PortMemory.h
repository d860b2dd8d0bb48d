#pragma once
// The port chosen in the window's Port menu, kept between runs in one small INI file,
// %APPDATA%\korvane\korvane-panel.ini, with the Linux panel's key and meaning: [COM1]
// device= names what the design's "COM1" opens (here a port name such as COM5).

#include <optional>
#include <string>

namespace korvane {

// A name CreateFileW opens as a serial port: COM1...COM255 in any case, or a path in the
// device namespace (\\.\COM12).
bool isPortName(const std::string& name);

class PortMemory {
public:
    // Keeps the choice in the INI file at `file` (UTF-8); an empty name is no file at all.
    explicit PortMemory(std::string file);

    // The user's own, under the roaming application data; empty where there is none.
    static std::string userFile();

    const std::string& file() const { return file_; }

    // Why the file cannot be used at all, as a clause for a message: there is none, or it
    // is a directory. Empty when it can be read and written, or is not there yet.
    std::string fileProblem() const;

    // What the file holds for COM1: a port name, or why what it holds cannot be one.
    struct Remembered {
        std::optional<std::string> port;
        std::string problem;  // "<file>: the port remembered there, "...", cannot be a port: ..."
    };
    Remembered remembered() const;

    // Both false when the file could not be written; the choice then holds for this run only.
    bool remember(const std::string& port);
    bool forget();

private:
    std::string file_;
};

}  // namespace korvane
