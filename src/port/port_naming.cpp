// SPDX-License-Identifier: MIT
#include "port/port_naming.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <tuple>

using namespace Qt::StringLiterals;

namespace kestrune {

namespace {

// Sort key for a device path. Fields compare in order: group, stem, number, then the whole name.
// For example "/dev/ttyS10" gives name "ttyS10", stem "ttyS", number 10 and group 2.
struct PortKey
{
    int group;       // 0 ttyUSB, 1 ttyACM, 2 the rest
    QString stem;    // the name without its trailing number
    qint64 number;   // trailing number, -1 when there is none
    QString name;

    explicit PortKey(const QString &device)
        : name(device.sliced(device.lastIndexOf(u'/') + 1))
    {
        // Steps back over the trailing digits, so `digits` ends where they begin: 6 for
        // "ttyUSB12".
        qsizetype digits = name.size();
        while (digits > 0 && name.at(digits - 1).isDigit())
            --digits;
        stem = name.first(digits);
        bool ok = false;
        // A name without trailing digits slices to an empty string, which fails to parse. So does
        // a run too long for qint64. Either way the number becomes -1, so it sorts before the
        // numbered names of its stem.
        number = name.sliced(digits).toLongLong(&ok);
        if (!ok)
            number = -1;
        group = stem == "ttyUSB"_L1 ? 0 : stem == "ttyACM"_L1 ? 1 : 2;
    }

    bool operator<(const PortKey &other) const
    {
        // The name breaks ties that the number leaves. "ttyS01" and "ttyS1" both parse to 1, so
        // only identical names compare equal.
        return std::tie(group, stem, number, name)
               < std::tie(other.group, other.stem, other.number, other.name);
    }
};

// Text after the last '/'. With no slash, lastIndexOf gives -1, so the whole string is returned.
QString device_name(const QString &device)
{
    return device.sliced(device.lastIndexOf(u'/') + 1);
}

bool is_8250_name(const QString &device)
{
    return PortKey(device).stem == "ttyS"_L1;
}

#ifdef Q_OS_LINUX
// The port type the serial core shows in sysfs, the one TIOCGSERIAL reports.
UartPresence sysfs_presence(const QString &device)
{
    // The canonical path resolves links such as /dev/serial/by-id entries to the real tty name
    // that sysfs uses.
    QFile type(u"/sys/class/tty/"_s + device_name(QFileInfo(device).canonicalFilePath()) + u"/type"_s);
    if (!type.open(QIODevice::ReadOnly))
        return UartPresence::unknown;
    bool ok = false;
    // Trimming removes the newline of the sysfs value. Text that is not a number gives unknown.
    const int value = type.readAll().trimmed().toInt(&ok);
    if (!ok)
        return UartPresence::unknown;
    return value != PORT_UNKNOWN ? UartPresence::present : UartPresence::absent;
}
#endif

} // namespace

QStringList order_serial_ports(QStringList devices)
{
    // The key is rebuilt on each comparison. Stable sorting keeps the input order of equal keys,
    // which only identical names have.
    std::stable_sort(devices.begin(), devices.end(), [](const QString &a, const QString &b) {
        return PortKey(a) < PortKey(b);
    });
    return devices;
}

QList<SystemPort> order_serial_ports(QList<SystemPort> ports)
{
    std::stable_sort(ports.begin(), ports.end(), [](const SystemPort &a, const SystemPort &b) {
        return PortKey(a.device) < PortKey(b.device);
    });
    return ports;
}

QList<SystemPort> without_absent_uarts(QList<SystemPort> ports,
                                       const std::function<UartPresence(const QString &device)> &check)
{
    ports.removeIf([&check](const SystemPort &port) {
        // Names other than ttyS never reach `check`, so no other port is opened or probed.
        return is_8250_name(port.device) && check(port.device) == UartPresence::absent;
    });
    return ports;
}

UartPresence uart_presence(const QString &device)
{
#ifdef Q_OS_LINUX
    // sysfs first: opening the port would raise DTR and RTS, which resets some boards.
    if (const UartPresence shown = sysfs_presence(device); shown != UartPresence::unknown)
        return shown;
    // Non-blocking, so that no carrier is waited for; no controlling terminal.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // These errors are how an open fails for a port without hardware. Others, such as no
        // permission or busy, leave the answer unknown.
        const bool no_hardware = errno == EIO || errno == ENXIO || errno == ENODEV || errno == ENOENT;
        return no_hardware ? UartPresence::absent : UartPresence::unknown;
    }
    serial_struct info{};
    const int got = ::ioctl(fd, TIOCGSERIAL, &info);
    ::close(fd);
    // A failed ioctl counts as absent, the same as a reported PORT_UNKNOWN.
    return got == 0 && info.type != PORT_UNKNOWN ? UartPresence::present : UartPresence::absent;
#else
    Q_UNUSED(device);
    // Off Linux nothing is absent, so without_absent_uarts keeps every port.
    return UartPresence::unknown;
#endif
}

SystemPort with_usb_strings(SystemPort port, const QString &sys_root)
{
    // Nothing is read from sysfs when Qt already gave all three strings.
    if (!port.description.isEmpty() && !port.manufacturer.isEmpty() && !port.serial_number.isEmpty())
        return port;
    const QString root = QFileInfo(sys_root).canonicalFilePath();
    const QString canonical = QFileInfo(port.device).canonicalFilePath();
    const QString tty = root + u"/class/tty/"_s + device_name(canonical.isEmpty() ? port.device : canonical);
    // Up from the tty's device to the USB device, the first with an idVendor.
    QString dir = QFileInfo(tty + u"/device"_s).canonicalFilePath();
    // Climbs parent directories until one holds idVendor. An unresolved tty/device gives an empty
    // dir, so the loop never runs.
    while (!root.isEmpty() && dir.startsWith(root + u'/') && !QFileInfo::exists(dir + u"/idVendor"_s))
        dir = QFileInfo(dir).path();
    // Also taken when `sys_root` does not exist, since its canonical path is then empty.
    if (root.isEmpty() || !dir.startsWith(root + u'/'))
        return port; // not on USB
    const auto read = [&dir](const QString &name) {
        QFile file(dir + u'/' + name);
        // Reads at most 256 bytes. An unreadable file gives an empty string, so that field stays
        // empty.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(256).trimmed()) : QString();
    };
    // Only empty fields are filled; strings from Qt are kept.
    if (port.description.isEmpty())
        port.description = read(u"product"_s);
    if (port.manufacturer.isEmpty())
        port.manufacturer = read(u"manufacturer"_s);
    if (port.serial_number.isEmpty())
        port.serial_number = read(u"serial"_s);
    return port;
}

QList<SystemPort> system_serial_ports()
{
    QList<SystemPort> ports;
    const QList<QSerialPortInfo> found = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : found)
        ports.append(with_usb_strings({info.systemLocation(), info.description(), info.manufacturer(), info.serialNumber()}));
    // Absent UARTs are removed before sorting, with uart_presence as the check.
    return order_serial_ports(without_absent_uarts(std::move(ports), uart_presence));
}

} // namespace kestrune
