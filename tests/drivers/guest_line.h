// SPDX-License-Identifier: MIT
#pragma once
// What the checks inside the lab's guest share: 端口1 on a real device, and the
// commands the far end (tests/drivers/lab.py on the host) answers over the line.

#include "port/serial_port.h"
#include "pty_pair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTest>

namespace kestrune::test {

using namespace Qt::StringLiterals;

inline const QString uart = u"/dev/ttyS1"_s;
inline const QString usb = u"/dev/ttyUSB0"_s;

// A command to the far end: STX "LAB " words LF; it answers STX words LF.
inline QByteArray command(const QByteArray &words)
{
    return "\x02LAB " + words + '\n';
}

// Byte k of what the far end sends and sinks.
inline QByteArray pattern(qsizetype from, qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char((from + i) % 251);
    return bytes;
}

// 'a'..'z' repeated: a send whose cut the far end can check for holes.
inline QByteArray letters(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// The words of an answer as name=value pairs.
inline QHash<QString, QString> fields(const QString &answer)
{
    QHash<QString, QString> out;
    for (const QString &word : answer.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = word.indexOf(u'=');
        if (eq > 0)
            out.insert(word.left(eq), word.mid(eq + 1));
    }
    return out;
}

// The USB port the FTDI adapter sits on: writing 1 to its disable file powers it
// off, as pulling the plug would, and 0 powers it on and enumerates the adapter again.
inline QString usb_port_disable_file()
{
    const QDir hub(u"/sys/bus/usb/devices/1-0:1.0"_s);
    return hub.filePath(u"usb1-port1/disable"_s);
}

inline bool write_sysfs(const QString &path, QByteArrayView value)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(value.data(), value.size()) == value.size();
}

// What a process holds: open descriptors, threads, resident KB.
struct Holdings
{
    int descriptors = 0;
    int threads = 0;
    qint64 resident_kb = 0;
};

inline Holdings holdings(const QString &process = u"/proc/self"_s)
{
    Holdings h;
    h.descriptors = int(QDir(process + u"/fd"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    h.threads = int(QDir(process + u"/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    QFile status(process + u"/status"_s);
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                h.resident_kb = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return h;
}

// 端口1 on a real device, bound to COM1, with everything it raises collected.
class GuestLine : public QObject
{
public:
    GuestLine()
    {
        connect(&port_, &SerialPort::bytes_received, this, [this](const QByteArray &bytes) { received_ += bytes; });
        connect(&port_, &SerialPort::bytes_written, this, [this](qint64 count) { written_ += count; });
        connect(&port_, &SerialPort::device_lost, this, [this](const QString &) {
            lost_ = true;
            lost_after_ms_ = since_unplug_.isValid() ? since_unplug_.nsecsElapsed() / 1e6 : -1;
        });
    }

    SerialPort &port() { return port_; }
    QByteArray &received() { return received_; }
    qint64 written() const { return written_; } // as bytes_written reported it
    bool lost() const { return lost_; }
    double lost_after_ms() const { return lost_after_ms_; }
    void mark_unplug()
    {
        lost_ = false;
        since_unplug_.start();
    }

    // Opens `device` as COM`com`, bound to it by a link.
    bool open(const QString &device, int rate, Parity parity = Parity::none, StopBits stop = StopBits::one,
              int com = 1)
    {
        if (!links_.bind(com, device))
            return false;
        port_.set_port_number(com);
        port_.set_baud_rate(rate);
        port_.set_parity(parity);
        port_.set_stop_bits(stop);
        received_.clear();
        lost_ = false;
        return port_.open();
    }

    // Sends `words` to the far end and waits for its answer, the first that starts
    // with `reply` (any answer when empty); other answers may come before it.
    QString ask(const QByteArray &words, const QString &reply = {}, int patience_ms = 20000)
    {
        received_.clear();
        port_.send(command(words));
        return answer(reply, patience_ms);
    }

    // Waits for an answer of the far end that starts with `reply` among what was
    // received since the last clear.
    QString answer(const QString &reply, int patience_ms = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < patience_ms) {
            for (qsizetype start = received_.indexOf('\x02'); start >= 0; start = received_.indexOf('\x02', start + 1)) {
                const qsizetype end = received_.indexOf('\n', start);
                if (end < 0)
                    break;
                const QString answer = QString::fromLatin1(received_.mid(start + 1, end - start - 1));
                if (answer.startsWith(reply))
                    return answer;
            }
            QTest::qWait(5);
        }
        return u"(no answer)"_s;
    }

    // Waits until `count` bytes arrived, nothing lost on the way.
    bool receive(qsizetype count, int patience_ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (received_.size() < count && waited.elapsed() < patience_ms && !lost_)
            QTest::qWait(5);
        return received_.size() >= count;
    }

    // Waits until the port has handed every byte of its sends to the driver.
    bool sent_all(int patience_ms)
    {
        QElapsedTimer waited;
        waited.start();
        while ((port_.is_sending() || port_.sends_waiting() > 0) && waited.elapsed() < patience_ms)
            QTest::qWait(5);
        return !port_.is_sending() && port_.sends_waiting() == 0;
    }

private:
    PortLinks links_;
    SerialPort port_;
    QByteArray received_;
    qint64 written_ = 0;
    bool lost_ = false;
    QElapsedTimer since_unplug_;
    double lost_after_ms_ = -1;
};

} // namespace kestrune::test
