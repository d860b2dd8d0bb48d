/*
 * Reads speed reports through a QSerialPort that lives in a worker thread and shows them in a line
 * edit owned by the UI thread. Calls from outside go through inWorker, which waits for the worker
 * to finish them; reports travel the other way as queued calls that wait for nothing. The port is
 * created, used and deleted in the worker only.
 */
#include "peer_reader.h"

#include <QMetaObject>
#include <QSerialPort>

#include <sys/ioctl.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include "Messages.h"
#include "proc_stats.h"

namespace korvane::bench {

// Blocking lets callers capture their locals by reference. It needs the worker's event loop
// running, and a call from the worker thread itself would deadlock.
template <typename F>
void PeerReader::inWorker(F&& f)
{
    QMetaObject::invokeMethod(context_, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

PeerReader::PeerReader(const QString& path) : path_(path), display_("0")
{
    // The same display as the panel's speed field.
    display_.setEnabled(false);
    display_.setMaxLength(3);
    display_.setWindowTitle("peer");
    thread_.setObjectName("peer-serial");
    context_ = new QObject;
    context_->moveToThread(&thread_);
    // The context object belongs to the worker, so it is deleted there as the thread finishes.
    QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.start();
    inWorker([this] {
        port_ = new QSerialPort(context_);
        port_->setPortName(path_);
        port_->setBaudRate(QSerialPort::Baud9600);
        port_->setDataBits(QSerialPort::Data8);
        port_->setParity(QSerialPort::NoParity);
        port_->setStopBits(QSerialPort::OneStop);
        port_->setFlowControl(QSerialPort::NoFlowControl);
        QObject::connect(port_, &QSerialPort::readyRead, port_, [this] { onReadyRead(); });
    });
}

PeerReader::~PeerReader()
{
    inWorker([this] {
        // Has to happen before quit, while the worker's event loop can still run the call.
        delete port_;  // closes the port if open
        port_ = nullptr;
    });
    thread_.quit();
    thread_.wait();
}

bool PeerReader::open()
{
    bool ok = false;
    inWorker([this, &ok] {
        ok = port_->open(QIODevice::ReadWrite);
        if (!ok)
            std::fprintf(stderr, "peer: cannot open %s: %s\n", qPrintable(path_), qPrintable(port_->errorString()));
    });
    return ok;
}

double PeerReader::timedCloseSeconds()
{
    double seconds = 0;
    inWorker([this, &seconds] {
        // Timed inside the worker, so the hop between the threads is not counted.
        auto start = std::chrono::steady_clock::now();
        port_->close();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    return seconds;
}

std::size_t PeerReader::backlogBytes()
{
    std::size_t bytes = 0;
    inWorker([this, &bytes] {
        int osQueued = 0;
        // A closed port or a failed ioctl counts as nothing queued in the OS. With 6 bytes in Qt's
        // buffer and 4 in the OS the result is 10.
        if (port_->isOpen() && ::ioctl(port_->handle(), FIONREAD, &osQueued) < 0)
            osQueued = 0;
        bytes = static_cast<std::size_t>(port_->bytesAvailable()) + static_cast<std::size_t>(osQueued);
    });
    return bytes;
}

int PeerReader::workerTid()
{
    int tid = 0;
    inWorker([&tid] { tid = currentTid(); });
    return tid;
}

void PeerReader::onReadyRead()
{
    // Bytes beyond these two stay in the port's buffer, where backlogBytes counts them.
    QByteArray bytes = port_->read(2);
    int speed = decodeSpeedReport(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    decoded_.fetch_add(1, std::memory_order_relaxed);
    // Widgets may only be touched in the UI thread. Each report posts its own call, with no
    // merging.
    QMetaObject::invokeMethod(
        &display_, [this, speed] { display_.setText(QString::number(speed)); }, Qt::QueuedConnection);
}

}  // namespace korvane::bench
