// SPDX-License-Identifier: MIT
// The line on real kernel drivers, inside the lab's guest (scripts/lab): the 8250
// driver behind an emulated 16550A (ttyS1) and ftdi_sio behind an emulated FT232
// on xHCI (ttyUSB0). The far end of each is tests/drivers/lab.py on the host,
// asked for what it saw with commands sent over the line itself.

#include "app/port_devices_tooltip.h"
#include "port/port_naming.h"
#include "port/serial_port.h"
#include "guest_line.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace kestrune;
using namespace kestrune::test;

namespace {

const int rates[] = {600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200, 230400, 460800};

} // namespace

class TestRealDrivers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void settings_reach_the_device_data();
    void settings_reach_the_device();
    void every_byte_value_both_ways_data();
    void every_byte_value_both_ways();
    void a_megabyte_each_way_data();
    void a_megabyte_each_way();
    void close_never_waits_for_the_driver_data();
    void close_never_waits_for_the_driver();
    void second_opener_is_told_the_holder_data();
    void second_opener_is_told_the_holder();
    void port_list_names_the_adapter();
    void unplug_closes_and_replug_gives_the_name_back_data();
    void unplug_closes_and_replug_gives_the_name_back();
    void unplug_cycles_leak_nothing();
};

void TestRealDrivers::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("LAB_GUEST"))
        QSKIP("runs inside the driver lab's guest: ./scripts/lab");
    QVERIFY2(QFile::exists(uart), "no ttyS1 in the guest");
    QVERIFY2(QFile::exists(usb), "no ttyUSB0 in the guest");
}

void TestRealDrivers::settings_reach_the_device_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("rate");
    QTest::addColumn<Parity>("parity");
    QTest::addColumn<StopBits>("stop");
    const std::pair<Parity, const char *> parities[] = {{Parity::none, "N"}, {Parity::odd, "O"}, {Parity::even, "E"}};
    for (const QString &device : {uart, usb}) {
        for (int rate : rates) {
            for (const auto &[parity, letter] : parities) {
                for (StopBits stop : {StopBits::one, StopBits::two}) {
                    QTest::addRow("%s %d %s %d", qPrintable(device.mid(5)), rate, letter, int(stop))
                        << device << rate << parity << stop;
                }
            }
        }
    }
}

// Every rate of the window's list, parity and stop bits, opened by the program's own
// path, is what the UART or the adapter is programmed with (QEMU's trace) and what
// QEMU applies to the host's end (termios: the pty keeps PARODD and CSTOPB only).
void TestRealDrivers::settings_reach_the_device()
{
    QFETCH(QString, device);
    QFETCH(int, rate);
    QFETCH(Parity, parity);
    QFETCH(StopBits, stop);

    GuestLine line;
    const bool opened = line.open(device, rate, parity, stop);
    if (device == uart && rate > 115200) {
        // A 16550 clocked at 1.8432 MHz reaches 115200 at most: the driver keeps another
        // rate, and the open must say so rather than run at a speed nobody chose.
        QVERIFY(!opened);
        QCOMPARE(line.port().open_failure(), device + u"：驱动程序不接受这组线路设置。"_s);
        return;
    }
    QVERIFY2(opened, qPrintable(line.port().open_failure()));
    const QHash<QString, QString> seen = fields(line.ask("SETTINGS"));
    const QString letter = parity == Parity::none ? u"N"_s : parity == Parity::odd ? u"O"_s : u"E"_s;
    const int stop_bits = stop == StopBits::two ? 2 : 1;
    qInfo().noquote() << "host sees" << seen.value(u"speed"_s) << "baud; device programmed"
                      << seen.value(u"traced.baud"_s) << seen.value(u"traced.parity"_s) << seen.value(u"traced.stop"_s);
    if (device == uart) {
        QCOMPARE(seen.value(u"traced.baud"_s).toInt(), rate); // 115200 / divisor, exact for every rate here
    } else {
        // The FT232 divides 3 MHz by n + k/8: the nearest the chip can do, within 0.5 %.
        const double traced = seen.value(u"traced.baud"_s).toDouble();
        QVERIFY2(std::abs(traced - rate) / rate < 0.005, qPrintable(seen.value(u"traced.baud"_s)));
    }
    QCOMPARE(seen.value(u"traced.parity"_s), letter);
    QCOMPARE(seen.value(u"traced.stop"_s).toInt(), stop_bits);
    QCOMPARE(seen.value(u"parodd"_s).toInt(), parity == Parity::odd ? 1 : 0);
    QCOMPARE(seen.value(u"cstopb"_s).toInt(), stop == StopBits::two ? 1 : 0);
    // QEMU gives the host's tty a standard rate close to the chip's, never below the one asked
    // for: 19200 for 14400, 460800 for the FT232's 461538.
    QVERIFY2(seen.value(u"speed"_s).toInt() >= rate, qPrintable(seen.value(u"speed"_s)));
    line.port().close();
}

void TestRealDrivers::every_byte_value_both_ways_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("rate");
    QTest::addColumn<Parity>("parity");
    QTest::newRow("ttyS1 9600 N") << uart << 9600 << Parity::none;
    QTest::newRow("ttyS1 115200 E") << uart << 115200 << Parity::even;
    QTest::newRow("ttyUSB0 9600 N") << usb << 9600 << Parity::none;
    QTest::newRow("ttyUSB0 460800 O") << usb << 460800 << Parity::odd;
}

// Every byte value out and back through the far end's echo, in order, with the
// driver's marking of 0xFF undone on the way in.
void TestRealDrivers::every_byte_value_both_ways()
{
    QFETCH(QString, device);
    QFETCH(int, rate);
    QFETCH(Parity, parity);
    GuestLine line;
    QVERIFY2(line.open(device, rate, parity), qPrintable(line.port().open_failure()));
    QByteArray all(256 * 4, Qt::Uninitialized);
    for (int i = 0; i < all.size(); ++i)
        all[i] = char(i % 256);
    line.port().send(command("ECHO " + QByteArray::number(all.size())));
    QVERIFY(line.sent_all(10000));
    QTest::qWait(200); // the far end switches to echoing
    line.received().clear();
    line.port().send(all);
    QVERIFY2(line.receive(all.size(), 60000), qPrintable(QString::number(line.received().size())));
    QCOMPARE(line.received().size(), all.size());
    QVERIFY(line.received() == all);
    QCOMPARE(line.ask("PING", u"PONG"_s), u"PONG"_s);
}

void TestRealDrivers::a_megabyte_each_way_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bytes");
    // QEMU's 16550 takes input at a few KB/s under emulation: less for it, so the lab
    // stays short.
    QTest::newRow("ttyS1 115200") << uart << 115200 << (256 << 10);
    QTest::newRow("ttyS1 9600") << uart << 9600 << (16 << 10);
    QTest::newRow("ttyUSB0 460800") << usb << 460800 << (1 << 20);
    QTest::newRow("ttyUSB0 115200") << usb << 115200 << (1 << 20);
    QTest::newRow("ttyUSB0 9600") << usb << 9600 << (1 << 20);
}

// A large amount each way: nothing lost, added or reordered, and the counts agree.
void TestRealDrivers::a_megabyte_each_way()
{
    QFETCH(QString, device);
    QFETCH(int, rate);
    QFETCH(int, bytes);
    GuestLine line;
    QVERIFY2(line.open(device, rate), qPrintable(line.port().open_failure()));

    // Out: the far end checks every byte.
    line.port().send(command("SINK " + QByteArray::number(bytes)));
    QVERIFY(line.sent_all(10000));
    QTest::qWait(200);
    line.received().clear();
    QElapsedTimer clock;
    clock.start();
    line.port().send(pattern(0, bytes));
    const QString sunk = line.answer(u"SUNK"_s, 300000);
    const qint64 out_ms = clock.elapsed();
    QCOMPARE(sunk, u"SUNK %1 good"_s.arg(bytes));
    // The sent count catches up within a frame or so of the last byte leaving.
    QTRY_COMPARE_WITH_TIMEOUT(line.written(), qint64(command("SINK " + QByteArray::number(bytes)).size() + bytes), 2000);

    // In: the far end sends as fast as QEMU takes the bytes.
    line.received().clear();
    clock.restart();
    line.port().send(command("SEND " + QByteArray::number(bytes) + " 0"));
    QVERIFY2(line.receive(bytes, 600000), qPrintable(QString::number(line.received().size())));
    const qint64 in_ms = clock.elapsed();
    QCOMPARE(line.received().size(), qsizetype(bytes));
    QVERIFY(line.received() == pattern(0, bytes));
    qInfo("%d bytes out in %lld ms (%.0f B/s), in in %lld ms (%.0f B/s)", bytes, out_ms,
          bytes * 1000.0 / std::max<qint64>(1, out_ms), in_ms, bytes * 1000.0 / std::max<qint64>(1, in_ms));
}

void TestRealDrivers::close_never_waits_for_the_driver_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("until_the_send_gives_up");
    QTest::addColumn<int>("stall_s");
    // The far end stops reading (a board halted in a debugger), so the driver's
    // buffer fills: closed during the long send, or once the send has given up on
    // a byte not taken for a second and the program is idle with the driver full.
    QTest::newRow("ttyS1 during a long send") << uart << false << 12;
    QTest::newRow("ttyS1 idle, the driver full") << uart << true << 12;
    // QEMU's FTDI writes to its backend blocking: a far end that stops reading
    // stops the whole guest. Here it reads, and the adapter takes bytes unpaced.
    QTest::newRow("ttyUSB0 during a long send") << usb << false << 0;
}

// Closing at 600 baud returns at once whatever the driver still holds (it would
// otherwise wait up to 30 s for it to drain), and the far end gets a prefix of the
// send with no hole in it.
void TestRealDrivers::close_never_waits_for_the_driver()
{
    QFETCH(QString, device);
    QFETCH(bool, until_the_send_gives_up);
    QFETCH(int, stall_s);
    GuestLine line;
    QVERIFY2(line.open(device, 600), qPrintable(line.port().open_failure()));
    // The far end stalls first; once it reads again, it counts what follows PREFIX.
    line.port().send((stall_s > 0 ? command("STALL " + QByteArray::number(stall_s)) : QByteArray()) + command("PREFIX"));
    QVERIFY(line.sent_all(10000));
    QTest::qWait(300);
    QElapsedTimer stalled;
    stalled.start();
    line.port().send(letters(400000));
    if (until_the_send_gives_up)
        QVERIFY(line.sent_all(stall_s * 1000 - 3000));
    else
        QTest::qWait(stall_s > 0 ? 500 : 300); // a byte not taken for a second would end the send
    if (stall_s > 0)
        QVERIFY2(stalled.elapsed() < stall_s * 1000 - 1000, "the far end reads again: too late to judge");
    QVERIFY(line.port().is_sending() != until_the_send_gives_up);
    qInfo("%lld bytes taken by the line before the close", line.written());
    QElapsedTimer clock;
    clock.start();
    line.port().close();
    const double close_ms = clock.nsecsElapsed() / 1e6;
    qInfo("close took %.1f ms", close_ms);
    QVERIFY2(close_ms < 100, qPrintable(QString::number(close_ms)));

    QTest::qWait(int(std::max<qint64>(0, stall_s * 1000 - stalled.elapsed())) + 500);
    QVERIFY(line.open(device, 600));
    const QString answer = line.ask("PING", u"PONG"_s);
    QVERIFY2(answer == u"PONG"_s, qPrintable(answer));
    // PREFIXED comes before PONG, ended by the PING command.
    const QString all = QString::fromLatin1(line.received());
    const QRegularExpressionMatch m = QRegularExpression(u"PREFIXED (\\d+) (\\w+)"_s).match(all);
    QVERIFY2(m.hasMatch(), qPrintable(all));
    qInfo("the far end got %s bytes", qPrintable(m.captured(1)));
    QCOMPARE(m.captured(2), u"good"_s);
}

void TestRealDrivers::second_opener_is_told_the_holder_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("ttyS1") << uart;
    QTest::newRow("ttyUSB0") << usb;
}

// A second program opening a held device is refused and told who holds it, even as
// root, which TIOCEXCL alone does not stop.
void TestRealDrivers::second_opener_is_told_the_holder()
{
    QFETCH(QString, device);
    QProcess holder;
    holder.setProgram(QCoreApplication::applicationFilePath());
    holder.setArguments({u"--hold"_s, device});
    holder.start();
    QVERIFY(holder.waitForReadyRead(20000)); // "held" once open
    QCOMPARE(holder.readAll().trimmed(), QByteArray("held"));

    GuestLine line;
    QVERIFY(!line.open(device, 9600));
    // The holder's name as the kernel keeps it (comm): at most 15 characters.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15);
    QCOMPARE(line.port().open_failure(),
             u"COM1：%1 正被 %2 (PID %3) 占用。"_s.arg(device, program).arg(holder.processId()));
    holder.kill();
    holder.waitForFinished();
    QVERIFY2(line.open(device, 9600), qPrintable(line.port().open_failure()));
}

// The port list: the USB adapter first (COM1), then the UARTs the kernel found
// (ttyS0 is the guest's console, ttyS1 ours; ttyS2 and ttyS3 have none behind them),
// and the tooltip gives the adapter's USB strings as the kernel read them.
void TestRealDrivers::port_list_names_the_adapter()
{
    QComboBox list;
    list.addItems({u"COM1"_s, u"COM2"_s, u"COM3"_s, u"COM4"_s});
    const PortDevicesTooltip tooltip(&list);
    const auto sysfs = [](const QString &name) {
        QFile file(u"/sys/bus/usb/devices/1-1/"_s + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : u"?"_s;
    };
    const QString expected = u"COM1: /dev/ttyUSB0  %1, %2, 序列号 %3\nCOM2: /dev/ttyS0\nCOM3: /dev/ttyS1\nCOM4: 无设备"_s
                                 .arg(sysfs(u"product"_s), sysfs(u"manufacturer"_s), sysfs(u"serial"_s));
    qInfo().noquote() << tooltip.text();
    QCOMPARE(tooltip.text(), expected);
    QCOMPARE(sysfs(u"serial"_s), u"KL4B7001"_s);
}

void TestRealDrivers::unplug_closes_and_replug_gives_the_name_back_data()
{
    QTest::addColumn<QString>("while_doing");
    QTest::newRow("idle") << u"idle"_s;
    QTest::newRow("receiving") << u"receiving"_s;
    QTest::newRow("during a long send") << u"sending"_s;
}

// The adapter's USB port powered off under an open line: the line is lost within a
// second, after every byte that came before; powered on, the adapter is ttyUSB0
// again and opens.
void TestRealDrivers::unplug_closes_and_replug_gives_the_name_back()
{
    QFETCH(QString, while_doing);
    GuestLine line;
    QVERIFY2(line.open(usb, 115200), qPrintable(line.port().open_failure()));
    if (while_doing == u"receiving"_s) {
        line.port().send(command("SEND 10000000 20000"));
        QVERIFY(line.receive(20000, 10000));
    } else if (while_doing == u"sending"_s) {
        line.port().send(pattern(0, 1 << 20));
        QTest::qWait(200);
        QVERIFY(line.port().is_sending());
    }
    line.mark_unplug();
    QVERIFY(write_sysfs(usb_port_disable_file(), "1"));
    QTRY_VERIFY_WITH_TIMEOUT(line.lost(), 5000);
    qInfo("lost %.1f ms after the unplug", line.lost_after_ms());
    QVERIFY2(line.lost_after_ms() < 1000, qPrintable(QString::number(line.lost_after_ms())));
    if (while_doing == u"receiving"_s)
        QVERIFY(line.received() == pattern(0, line.received().size()));
    line.port().close();
    QVERIFY(write_sysfs(usb_port_disable_file(), "0"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(usb), 10000);
    QVERIFY(!QFile::exists(u"/dev/ttyUSB1"_s));
    QVERIFY2(line.open(usb, 115200), qPrintable(line.port().open_failure()));
    QCOMPARE(line.ask("HUSH", u"HUSHED"_s), u"HUSHED"_s); // the far end's SEND goes on otherwise
    QTest::qWait(300);
    QCOMPARE(line.ask("PING", u"PONG"_s), u"PONG"_s);
}

// Unplug and replug, again and again, with the line open each time: no descriptor,
// thread or memory is left behind. Prints the unplug-to-lost latency.
void TestRealDrivers::unplug_cycles_leak_nothing()
{
    const int cycles = qEnvironmentVariableIntValue("LAB_UNPLUG_CYCLES") > 0
                           ? qEnvironmentVariableIntValue("LAB_UNPLUG_CYCLES") : 100;
    GuestLine line;
    QList<double> latencies;
    Holdings before;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(usb), 10000);
        if (cycle == 1)
            before = holdings(); // closed, after the first cycle has warmed up the caches
        QVERIFY2(line.open(usb, 115200), qPrintable(line.port().open_failure()));
        line.mark_unplug();
        QVERIFY(write_sysfs(usb_port_disable_file(), "1"));
        QTRY_VERIFY_WITH_TIMEOUT(line.lost(), 5000);
        latencies << line.lost_after_ms();
        line.port().close();
        QVERIFY(write_sysfs(usb_port_disable_file(), "0"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(usb), 10000);
    const Holdings after = holdings();
    std::sort(latencies.begin(), latencies.end());
    qInfo("%d unplugs: lost after %.1f ms median, %.1f ms max; fds %d -> %d, threads %d -> %d, RSS %lld -> %lld KB",
          cycles, latencies.at(latencies.size() / 2), latencies.last(), before.descriptors, after.descriptors,
          before.threads, after.threads, before.resident_kb, after.resident_kb);
    QCOMPARE(after.descriptors, before.descriptors);
    QCOMPARE(after.threads, before.threads);
    QVERIFY(after.resident_kb - before.resident_kb < 2048);
    QVERIFY2(latencies.last() < 1000, qPrintable(QString::number(latencies.last())));
}

// `--hold DEVICE`: the second program of second_opener_is_told_the_holder.
int hold(const QString &device)
{
    GuestLine line;
    if (!line.open(device, 9600))
        return 1;
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    out.write("held\n");
    out.flush();
    ::pause();
    return 0;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return hold(QString::fromLocal8Bit(argv[2]));
    TestRealDrivers test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_real_drivers.moc"
