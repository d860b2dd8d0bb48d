#pragma once
// The benchmark peer: a minimal speed reader on Qt Serial Port, written the way its
// documentation suggests. A QSerialPort in a worker QThread; each readyRead reads up to
// two bytes, decodes them and queues a setText on a QLineEdit in the UI thread, so the
// display repaints for every report.

#include <QLineEdit>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <cstdint>

class QSerialPort;

namespace korvane::bench {

class PeerReader {
public:
    explicit PeerReader(const QString& path);  // UI thread
    ~PeerReader();
    PeerReader(const PeerReader&) = delete;
    PeerReader& operator=(const PeerReader&) = delete;

    bool open();                  // in the worker thread; false with the reason on stderr
    double timedCloseSeconds();   // QSerialPort::close() in the worker thread, timed there
    std::size_t backlogBytes();   // QSerialPort's buffer plus what the OS still holds
    int workerTid();

    QLineEdit& display() { return display_; }
    std::uint64_t decoded() const { return decoded_.load(std::memory_order_relaxed); }

private:
    void onReadyRead();  // worker thread
    template <typename F>
    void inWorker(F&& f);

    QString path_;
    QLineEdit display_;
    QThread thread_;
    QObject* context_ = nullptr;  // lives in the worker thread
    QSerialPort* port_ = nullptr;
    std::atomic<std::uint64_t> decoded_{0};
};

}  // namespace korvane::bench
