// SPDX-License-Identifier: MIT
// Which device COMn stands for: the user's links first, then the system's
// serial ports in a fixed order, less the ttyS entries without a UART.

#include "port/port_naming.h"
#include "port/serial_port.h"
#include "pty_pair.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrune;
using namespace kestrune::test;

// Lets SystemPort serve as a QTest column type in usb_strings_come_from_sysfs_data.
Q_DECLARE_METATYPE(kestrune::SystemPort)

class PortNamingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ordering_data();
    void ordering();
    void a_link_names_the_device();
    void a_link_to_a_missing_device_still_names_it();
    void without_a_link_the_system_ports_count();
    void absent_uarts_are_left_out_data();
    void absent_uarts_are_left_out();
    void uart_presence_agrees_with_the_kernel();
    void usb_strings_come_from_sysfs_data();
    void usb_strings_come_from_sysfs();
};

void PortNamingTest::ordering_data()
{
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("ordered");

    // Order by kind: ttyUSB first, then ttyACM, then all others.
    QTest::newRow("USB, then ACM, then the rest")
        << QStringList{u"ttyS0"_s, u"ttyACM0"_s, u"ttyUSB1"_s, u"ttyUSB0"_s}
        << QStringList{u"ttyUSB0"_s, u"ttyUSB1"_s, u"ttyACM0"_s, u"ttyS0"_s};
    // Numbers compare by value, so 9 comes before 10 and 2 before 10.
    QTest::newRow("numbers in natural order")
        << QStringList{u"ttyS10"_s, u"ttyS2"_s, u"ttyUSB10"_s, u"ttyUSB9"_s, u"ttyACM11"_s, u"ttyACM3"_s}
        << QStringList{u"ttyUSB9"_s, u"ttyUSB10"_s, u"ttyACM3"_s, u"ttyACM11"_s, u"ttyS2"_s, u"ttyS10"_s};
    // The rest sort by name prefix, then by number.
    QTest::newRow("the rest grouped by name")
        << QStringList{u"ttyS1"_s, u"rfcomm0"_s, u"ttyAMA0"_s, u"ttyS0"_s}
        << QStringList{u"rfcomm0"_s, u"ttyAMA0"_s, u"ttyS0"_s, u"ttyS1"_s};
    // Full paths order like bare names and come back unchanged.
    QTest::newRow("paths keep their form")
        << QStringList{u"/dev/ttyS0"_s, u"/dev/ttyUSB0"_s}
        << QStringList{u"/dev/ttyUSB0"_s, u"/dev/ttyS0"_s};
    // A ttyUSB without a number falls among the rest, after the numbered USB port.
    QTest::newRow("USB-like names are not USB")
        << QStringList{u"ttyUSBX"_s, u"ttyUSB0"_s}
        << QStringList{u"ttyUSB0"_s, u"ttyUSBX"_s};
    QTest::newRow("nothing") << QStringList{} << QStringList{};
}

void PortNamingTest::ordering()
{
    QFETCH(QStringList, found);
    QFETCH(QStringList, ordered);
    QCOMPARE(order_serial_ports(found), ordered);
}

void PortNamingTest::a_link_names_the_device()
{
    PortLinks links;
    PtyPair pty;
    QVERIFY(pty.is_valid());
    QVERIFY(links.bind(3, pty.slave_path()));

    // port_device returns the path bound to COM3, unchanged.
    QCOMPARE(port_device(3), pty.slave_path());

    // The port reaches the device through the same name.
    SerialPort port;
    port.set_port_number(3);
    QVERIFY2(port.open(), qPrintable(port.open_failure()));
    port.send("k"_ba);
    // The bytes go out from the event loop, so the test waits for sending to end before reading
    // the pty's other side.
    QTRY_VERIFY(!port.is_sending()); // written from the event loop
    QCOMPARE(pty.read(1), "k"_ba);
}

void PortNamingTest::a_link_to_a_missing_device_still_names_it()
{
    PortLinks links;
    QVERIFY(links.bind(2, links.missing_device()));
    // A binding is reported even when its device does not exist.
    QCOMPARE(port_device(2), links.missing_device());

    SerialPort port;
    port.set_port_number(2);
    QVERIFY(!port.open());
    // Opening then fails, and the failure text names the missing path.
    QVERIFY2(port.open_failure().contains(links.missing_device()), qPrintable(port.open_failure()));
}

// The type the serial core gives a ttyS port in sysfs, read here on its own; -1 when unknown.
int sysfs_uart_type(const QString &device)
{
    // Only the name after the last slash is used, so "/dev/ttyS0" and "ttyS0" both read
    // /sys/class/tty/ttyS0/type.
    QFile type(u"/sys/class/tty/"_s + device.sliced(device.lastIndexOf(u'/') + 1) + u"/type"_s);
    if (!type.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int value = type.readAll().trimmed().toInt(&ok);
    // The file's value, where 0 is read as no UART (see uart_presence_agrees_with_the_kernel); -1
    // when unreadable or not a number.
    return ok ? value : -1;
}

void PortNamingTest::without_a_link_the_system_ports_count()
{
    // A PortLinks with nothing bound, so only system ports name COMn.
    PortLinks links;
    QStringList found;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        found.append(info.systemLocation());
    const QList<SystemPort> ports = system_serial_ports();
    QStringList devices;
    for (const SystemPort &port : ports)
        devices.append(port.device);

    // Qt's ports in COM order, less only ttyS entries the kernel knows no UART behind.
    QCOMPARE(devices, order_serial_ports(devices));
    // Each port Qt lists that system_serial_ports leaves out must be a ttyS whose sysfs type is 0
    // or unreadable.
    for (const QString &device : found) {
        if (!devices.contains(device)) {
            QVERIFY2(device.contains(u"/ttyS"_s), qPrintable(device));
            QVERIFY2(sysfs_uart_type(device) <= 0, qPrintable(device));
        }
    }
    // COMn is the n-th device, counting from 1; one past the end names nothing.
    for (int n = 1; n <= devices.size(); ++n)
        QCOMPARE(port_device(n), devices.at(n - 1));
    QCOMPARE(port_device(int(devices.size()) + 1), QString());
}

void PortNamingTest::absent_uarts_are_left_out_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("absent"); // what the check finds no UART behind
    QTest::addColumn<QStringList>("unknown");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("checked");

    // "checked" lists the devices the presence callback must be asked about, in that order.
    QTest::newRow("ttyS without hardware dropped")
        << QStringList{u"/dev/ttyS0"_s, u"/dev/ttyS1"_s, u"/dev/ttyS2"_s} << QStringList{u"/dev/ttyS1"_s, u"/dev/ttyS2"_s}
        << QStringList{} << QStringList{u"/dev/ttyS0"_s} << QStringList{u"/dev/ttyS0"_s, u"/dev/ttyS1"_s, u"/dev/ttyS2"_s};
    // A ttyS of unknown presence is kept.
    QTest::newRow("unknown kept") << QStringList{u"/dev/ttyS0"_s} << QStringList{} << QStringList{u"/dev/ttyS0"_s}
                                  << QStringList{u"/dev/ttyS0"_s} << QStringList{u"/dev/ttyS0"_s};
    // Only ttyS followed by a number is asked about: ttySAC0 is neither asked nor dropped, though
    // the callback would call it absent.
    QTest::newRow("only ttyS is checked")
        << QStringList{u"/dev/ttyUSB0"_s, u"/dev/ttyACM0"_s, u"/dev/ttyAMA0"_s, u"/dev/ttySAC0"_s, u"/dev/ttyS3"_s}
        << QStringList{u"/dev/ttyUSB0"_s, u"/dev/ttyACM0"_s, u"/dev/ttyAMA0"_s, u"/dev/ttySAC0"_s, u"/dev/ttyS3"_s}
        << QStringList{}
        << QStringList{u"/dev/ttyUSB0"_s, u"/dev/ttyACM0"_s, u"/dev/ttyAMA0"_s, u"/dev/ttySAC0"_s}
        << QStringList{u"/dev/ttyS3"_s};
}

void PortNamingTest::absent_uarts_are_left_out()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, unknown);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, checked);

    QList<SystemPort> ports;
    for (const QString &device : listed)
        ports.append({device, u"d"_s, u"m"_s, u"s"_s});
    QStringList asked;
    const QList<SystemPort> left = without_absent_uarts(ports, [&](const QString &device) {
        asked << device;
        return absent.contains(device)    ? UartPresence::absent
               : unknown.contains(device) ? UartPresence::unknown
                                          : UartPresence::present;
    });
    QStringList devices;
    for (const SystemPort &port : left) {
        devices << port.device;
        // Kept ports come through whole, serial number included.
        QCOMPARE(port.serial_number, u"s"_s);
    }
    QCOMPARE(devices, kept);
    QCOMPARE(asked, checked);
}

// On this machine's own ttyS ports: what the check finds is what the kernel shows.
// A pty is no UART either way.
void PortNamingTest::uart_presence_agrees_with_the_kernel()
{
    PtyPair pty;
    QVERIFY(pty.is_valid());
    // A pty has no UART behind it.
    QCOMPARE(uart_presence(pty.slave_path()), UartPresence::absent);

    // QDir::System is needed because device nodes are not regular files.
    const QStringList ttys = QDir(u"/dev"_s).entryList({u"ttyS*"_s}, QDir::System);
    int seen = 0;
    for (const QString &name : ttys) {
        const int type = sysfs_uart_type(u"/dev/"_s + name);
        // Ports without a readable type give nothing to compare against.
        if (type < 0)
            continue;
        ++seen;
        QCOMPARE(uart_presence(u"/dev/"_s + name), type == 0 ? UartPresence::absent : UartPresence::present);
    }
    // Skips rather than passes when this machine has nothing to check.
    if (seen == 0)
        QSKIP("no ttyS port with a type in sysfs here");
}

void PortNamingTest::usb_strings_come_from_sysfs_data()
{
    QTest::addColumn<SystemPort>("listed");
    QTest::addColumn<SystemPort>("expected");
    QTest::newRow("an adapter Qt knows nothing of")
        << SystemPort{u"/dev/ttyUSB0"_s, {}, {}, {}}
        << SystemPort{u"/dev/ttyUSB0"_s, u"FT232R USB UART"_s, u"FTDI"_s, u"A10K3Z7Q"_s};
    // Fields Qt already filled stay; only the empty manufacturer comes from sysfs.
    QTest::newRow("what Qt found stays")
        << SystemPort{u"/dev/ttyUSB0"_s, u"FT232R"_s, {}, u"X1"_s}
        << SystemPort{u"/dev/ttyUSB0"_s, u"FT232R"_s, u"FTDI"_s, u"X1"_s};
    // ttyS0's device sits on a platform bus with no idVendor above it, so nothing is added.
    QTest::newRow("a UART on no bus of USB")
        << SystemPort{u"/dev/ttyS0"_s, {}, {}, {}} << SystemPort{u"/dev/ttyS0"_s, {}, {}, {}};
    // No class/tty entry exists for this name, so the port comes back as listed.
    QTest::newRow("a device sysfs does not know")
        << SystemPort{u"/dev/ttyXYZ9"_s, {}, {}, {}} << SystemPort{u"/dev/ttyXYZ9"_s, {}, {}, {}};
}

// The kernel's own layout: /sys/class/tty/NAME/device leads into the device tree,
// the USB device (with idVendor and its strings) a few folders above it.
void PortNamingTest::usb_strings_come_from_sysfs()
{
    QFETCH(SystemPort, listed);
    QFETCH(SystemPort, expected);
    // A fake sysfs tree in a temporary folder, passed to with_usb_strings as its root.
    QTemporaryDir sys;
    QVERIFY(sys.isValid());
    const QDir root(sys.path());
    // The USB device folder 1-1 holds the strings; the interface folder 1-1:1.0 below it holds
    // ttyUSB0.
    const QString usb = u"devices/pci0000:00/0000:00:04.0/usb1/1-1"_s;
    const QString port = usb + u"/1-1:1.0/ttyUSB0"_s;
    QVERIFY(root.mkpath(port + u"/tty/ttyUSB0"_s));
    QVERIFY(root.mkpath(u"devices/platform/serial8250/tty/ttyS0"_s));
    QVERIFY(root.mkpath(u"class/tty"_s));
    const auto write = [&root](const QString &path, QByteArrayView text) {
        QFile file(root.filePath(path));
        return file.open(QIODevice::WriteOnly) && file.write(text.data(), text.size()) == text.size();
    };
    // Values end in a newline as sysfs files do; the expected strings have none, so they come back
    // trimmed.
    QVERIFY(write(usb + u"/idVendor"_s, "0403\n"));
    QVERIFY(write(usb + u"/product"_s, "FT232R USB UART\n"));
    QVERIFY(write(usb + u"/manufacturer"_s, "FTDI\n"));
    QVERIFY(write(usb + u"/serial"_s, "A10K3Z7Q\n"));
    // class/tty/ttyUSB0 links into the device tree, as on a real system.
    QVERIFY(QFile::link(u"../../"_s + port + u"/tty/ttyUSB0"_s, root.filePath(u"class/tty/ttyUSB0"_s)));
    // The device link resolves to the ttyUSB0 folder under the interface, from which 1-1 is two
    // folders up.
    QVERIFY(QFile::link(u"../../../ttyUSB0"_s, root.filePath(port + u"/tty/ttyUSB0/device"_s)));
    // ttyS0 gets the same two links, leading into the platform device.
    QVERIFY(QFile::link(u"../../devices/platform/serial8250/tty/ttyS0"_s, root.filePath(u"class/tty/ttyS0"_s)));
    QVERIFY(QFile::link(u"../../../serial8250"_s, root.filePath(u"devices/platform/serial8250/tty/ttyS0/device"_s)));

    const SystemPort found = with_usb_strings(listed, sys.path());
    QCOMPARE(found.device, expected.device);
    QCOMPARE(found.description, expected.description);
    QCOMPARE(found.manufacturer, expected.manufacturer);
    QCOMPARE(found.serial_number, expected.serial_number);
}

QTEST_GUILESS_MAIN(PortNamingTest)

#include "test_port_naming.moc"
