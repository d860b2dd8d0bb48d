#pragma once
// A file opened by its path's bytes, read and written with the system's own calls: a
// descriptor on POSIX, a handle on Windows, where the bytes are UTF-8 and the file is
// opened by their UTF-16 form. Errors are the system's numbers (errno, GetLastError), for
// osErrorText.

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

struct FileInfo {
    bool regular = false;
    // When it is no regular file, what it is: "a FIFO", "a directory", "a character
    // device", "a block device", "a socket", "a pipe"; empty when the system does not say.
    std::string kind;
    std::uint64_t size = 0;  // bytes
};

// What `path` names, looked at without opening it: opening a FIFO waits for a writer and
// opening a serial device raises its DTR. A link is followed. False with `err` when there
// is nothing to look at.
bool fileInfoAt(const std::string& path, FileInfo& info, int& err);

class File {
public:
    enum class Open {
        Plain,   // as a program's own file: a FIFO's open waits for its writer
        NoWait,  // never waits in the open, never becomes the controlling terminal
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static File openToRead(const std::string& path, Open how, int& err);
    // Creates `path` or empties it, to write. A FIFO that nobody reads yet is not waited
    // for: the open fails with `err`, and `waitsForReader` says why.
    static File createToWrite(const std::string& path, int& err, bool& waitsForReader);
    // A FIFO's writing end, once a reader has come.
    static File openFifoToWrite(const std::string& path, int& err);

    explicit operator bool() const { return native_ != -1; }
    bool info(FileInfo& info, int& err) const;
    // What one call gives (up to `size`; 0 at the end) or takes, or -1 with `err`.
    std::ptrdiff_t read(void* data, std::size_t size, int& err);
    std::ptrdiff_t write(const void* data, std::size_t size, int& err);
    // Cuts the file back to `size` bytes; what cannot be cut at all (a pipe) is left as
    // it is, and that is no failure.
    bool cutTo(std::uint64_t size, int& err);
    // Closes it and says whether the system took everything; closed either way.
    bool close(int& err);

private:
    explicit File(std::intptr_t native) : native_(native) {}
    void release();

    std::intptr_t native_ = -1;  // a descriptor, or a HANDLE (INVALID_HANDLE_VALUE is -1 too)
};

// On the thread that writes files: a reader that went away or a file-size limit makes a
// write fail with its reason instead of ending the process, and the stop signals are left
// to the other threads (taken here, in a write that a stalled file holds, one may never
// be handled). POSIX signals; nothing to do on Windows.
void keepSignalsOffWriterThread();

}  // namespace korvane
