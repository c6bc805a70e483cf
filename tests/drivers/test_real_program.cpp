// SPDX-License-Identifier: MIT
// The real program inside the lab's guest, on an Xvfb of its own, driven as a user
// would: COM1 is the FTDI adapter (USB adapters come first), whose far end on the
// host is steered over the guest's other line, ttyS1, bound to COM6.

#include "guest_line.h"
#include "ping_probe.h"
#include "process_figures.h"
#include "real_window.h"
#include "window_places.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace kestrune;
using namespace kestrune::test;
using kestrune::bench::PingProbe;

namespace {

// What the window is busy with when the adapter is pulled out.
enum class Busy { auto_sending, save_dialog };

// The receive box in HEX mode as saved: "00 01 FF ".
QByteArray hex_shown(const QByteArray &bytes)
{
    QByteArray shown;
    for (const char byte : bytes)
        shown += QByteArray::number(quint8(byte), 16).rightJustified(2, '0').toUpper() + ' ';
    return shown;
}

// The longest and the median delay of the pings sent in [from, to), in ms.
QString delays(const std::vector<PingProbe::Ping> &pings, double from, double to)
{
    std::vector<double> ms = kestrune::bench::ping_delays_ms(pings, from, to);
    if (ms.empty())
        return u"no pings"_s;
    std::sort(ms.begin(), ms.end());
    return u"longest %1 ms, median %2 ms of %3 pings"_s.arg(ms.back(), 0, 'f', 1).arg(ms[ms.size() / 2], 0, 'f', 1).arg(ms.size());
}

} // namespace

Q_DECLARE_METATYPE(Busy)

class TestRealProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<GuestLine> control_; // ttyS1: commands for the adapter's far end
    VirtualDisplay display_;
    std::unique_ptr<RealWindow> window_;

    // The program's visible windows: the main window, and the save dialog while shown.
    int visible_windows()
    {
        return int(RealWindow::xdotool(display_.name(), {u"search"_s, u"--onlyvisible"_s, u"--pid"_s,
                                                         QString::number(window_->program().processId())})
                       .split(u'\n', Qt::SkipEmptyParts)
                       .size());
    }

    // Clicks the save button and waits for the dialog, with the patience an emulated
    // machine needs: the first dialog loads its pieces over 9p for seconds.
    bool open_save_dialog()
    {
        window_->click(at::保存接收按钮);
        if (!QTest::qWaitFor([&] { return visible_windows() >= 2; }, 30000))
            return false;
        QTest::qWait(1500); // the focus reaches its name field
        return true;
    }

    // Names the file in the dialog shown and returns what was saved.
    QByteArray finish_save(const QString &name)
    {
        const QString path = dir_.filePath(name);
        QFile saved(path + u".txt"_s);
        // On a slow guest the first keys may come before the focus has reached the
        // name field: while the dialog stays up with no file, the name is typed again
        // over what the field holds.
        for (int attempt = 0; attempt < 3 && !saved.exists(); ++attempt) {
            if (attempt > 0 && visible_windows() < 2)
                break;
            if (attempt > 0)
                window_->key(u"ctrl+a"_s);
            window_->type(path);
            window_->key(u"Return"_s);
            if (QTest::qWaitFor([&] { return saved.exists(); }, attempt == 2 ? 20000 : 8000))
                break;
        }
        if (!saved.exists() || !saved.open(QIODevice::ReadOnly))
            return "(no file)";
        QTest::qWait(500); // written in one go, but give it a moment to finish
        return saved.readAll();
    }

    // RealWindow::save_receive_box with an emulated machine's patience.
    QByteArray save_receive_box(const QString &name)
    {
        return open_save_dialog() ? finish_save(name) : QByteArray("(no dialog)");
    }

    // Powers the adapter's hub port off and waits until the title shows the closed
    // line. The title is read through xdotool, which takes a while to start here:
    // the line was closed before the last read that still saw it open began, and no
    // later than the first read that saw it closed ended. Returns that last read's
    // start in ms after the unplug, or -1 if the window never showed it closed.
    qint64 unplug()
    {
        QElapsedTimer unplugged;
        unplugged.start();
        if (!write_sysfs(usb_port_disable_file(), "1"))
            return -1;
        qint64 last_seen_open = 0;
        while (unplugged.elapsed() < 10000) {
            const qint64 asked = unplugged.elapsed();
            if (window_->title() == closed_caption) {
                qInfo("the window showed the closed line between %lld and %lld ms after the unplug",
                      last_seen_open, unplugged.elapsed());
                return last_seen_open;
            }
            last_seen_open = asked;
        }
        return -1;
    }

    // Powers the port on again: the adapter comes back as ttyUSB0, and one click opens it.
    void replug_and_open()
    {
        QVERIFY(write_sysfs(usb_port_disable_file(), "0"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(usb), 10000);
        QVERIFY(!QFile::exists(u"/dev/ttyUSB1"_s));
        window_->click(at::串口按钮);
        QTRY_COMPARE_WITH_TIMEOUT(window_->title(), open_caption, 10000);
    }

    // Asks the adapter's far end, through the other line.
    QString peer(const QByteArray &words, const QString &reply)
    {
        return control_->ask("PEER " + words, reply);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("LAB_GUEST"))
            QSKIP("runs inside the driver lab's guest: ./scripts/lab");
        QVERIFY(dir_.isValid());
        QVERIFY2(QFile::exists(qEnvironmentVariable("KESTRUNE_BINARY")), "KESTRUNE_BINARY names no program");
        control_ = std::make_unique<GuestLine>(); // its links folder is the program's too
        QVERIFY2(control_->open(uart, 115200, Parity::none, StopBits::one, 6),
                 qPrintable(control_->port().open_failure()));
        QCOMPARE(control_->ask("PING", u"PONG"_s), u"PONG"_s);
        QVERIFY2(display_.start(), "Xvfb did not start");
        window_ = std::make_unique<RealWindow>(display_.name());
        QVERIFY2(window_->start(), "the window did not appear");
    }
    // A check that failed half way leaves the adapter plugged in for the next.
    void cleanup()
    {
        if (!QFile::exists(usb) && write_sysfs(usb_port_disable_file(), "0"))
            QVERIFY(QTest::qWaitFor([] { return QFile::exists(usb); }, 10000));
    }
    void cleanupTestCase()
    {
        window_.reset();
        control_.reset();
    }

    // Open COM1, receive in HEX and in text, send, save; then the adapter is pulled
    // out: the window shows the closed line within a second and keeps what came,
    // and once the adapter is back (ttyUSB0 again) one click opens it.
    void a_session_on_the_adapter()
    {
        window_->click(at::串口按钮);
        QTRY_COMPARE_WITH_TIMEOUT(window_->title(), open_caption, 10000);

        control_->port().send(command("PEER SEND 300 0")); // SEND gives no answer
        QTest::qWait(1000);
        QCOMPARE(save_receive_box(u"hex"_s), hex_shown(pattern(0, 300)));

        window_->click(at::清空接收按钮);
        window_->click(at::接收文本单选框);
        control_->port().send(command("PEER LETTERS 56"));
        QTest::qWait(1000);
        const QByteArray text = save_receive_box(u"text"_s);
        QVERIFY2(text.startsWith("abcdefghijklmnopqrstuvwxyz"), text.constData());
        QCOMPARE(text.count("abcdefghijklmnopqrstuvwxyz"), 2);

        QCOMPARE(peer("TAKE", u"TAKING"_s), u"TAKING"_s);
        window_->click(at::发送文本单选框);
        window_->replace_text(at::发送编辑框, u"hello lab"_s);
        window_->click(at::发送按钮);
        QTest::qWait(1000);
        QCOMPARE(peer("TAKEN", u"TAKEN"_s), u"TAKEN "_s + QString::fromLatin1(QByteArray("hello lab").toHex()));

        // Pulled out while receiving.
        window_->click(at::清空接收按钮);
        window_->click(at::接收HEX单选框);
        control_->port().send(command("PEER SEND 10000000 2000"));
        QTest::qWait(1500);
        const qint64 last_seen_open = unplug();
        QVERIFY2(last_seen_open >= 0, "the window never showed the closed line");
        QVERIFY2(last_seen_open < 1000, qPrintable(QString::number(last_seen_open)));
        QCOMPARE(control_->ask("PEER HUSH", u"HUSHED"_s), u"HUSHED"_s);
        const QByteArray kept = save_receive_box(u"kept"_s);
        // Everything that came before the unplug, from the far end's first byte, no hole.
        QVERIFY2(kept.size() > 300, kept.constData());
        QCOMPARE(kept, hex_shown(pattern(0, kept.size() / 3)));

        replug_and_open();
    }

    // Pulled out while the window is busy otherwise: sending automatically, or with
    // the save dialog in front. The closed line shows within a second, every byte
    // that came before stays in the box, and one click opens the adapter once back.
    // How late the event loop answers _NET_WM_PING across the unplug is printed.
    void unplugged_while_busy_data()
    {
        QTest::addColumn<Busy>("busy");
        QTest::addColumn<QString>("file");
        QTest::newRow("automatic sending") << Busy::auto_sending << u"auto"_s;
        QTest::newRow("save dialog shown") << Busy::save_dialog << u"dialog"_s;
    }
    void unplugged_while_busy()
    {
        QFETCH(Busy, busy);
        QFETCH(QString, file);
        if (window_->title() != open_caption)
            window_->click(at::串口按钮);
        QTRY_COMPARE_WITH_TIMEOUT(window_->title(), open_caption, 10000);
        window_->click(at::清空接收按钮);
        window_->click(at::接收HEX单选框);
        if (busy == Busy::auto_sending) {
            QCOMPARE(peer("TAKE", u"TAKING"_s), u"TAKING"_s);
            window_->click(at::发送文本单选框);
            window_->replace_text(at::发送编辑框, u"auto"_s);
            window_->replace_text(at::周期编辑框, u"100"_s);
            window_->click(at::自动按钮);
        }
        control_->port().send(command("PEER SEND 10000000 2000"));
        QTest::qWait(1500);
        if (busy == Busy::save_dialog)
            QVERIFY(open_save_dialog());

        PingProbe probe(display_.name(), window_->window_id().toULong(), 10);
        QVERIFY(probe.connected());
        QTest::qWait(1000);
        const double unplugged_at = kestrune::bench::now_seconds();
        const qint64 last_seen_open = unplug();
        const double seen_closed = kestrune::bench::now_seconds();
        QTest::qWait(1000);
        const std::vector<PingProbe::Ping> pings = probe.stop();
        qInfo("event loop before the unplug: %s; from the unplug to a second after the closed line showed: %s",
              qPrintable(delays(pings, unplugged_at - 1, unplugged_at)),
              qPrintable(delays(pings, unplugged_at, seen_closed + 1)));
        QVERIFY2(last_seen_open >= 0, "the window never showed the closed line");
        QVERIFY2(last_seen_open < 1000, qPrintable(QString::number(last_seen_open)));
        QCOMPARE(control_->ask("PEER HUSH", u"HUSHED"_s), u"HUSHED"_s);
        if (busy == Busy::auto_sending) {
            // It was sending: "auto" again and again, whole and in order, the last maybe cut.
            const QString taken = peer("TAKEN", u"TAKEN"_s);
            const QByteArray sent = QByteArray::fromHex(taken.mid(6).toLatin1());
            QVERIFY2(sent.startsWith("autoauto"), qPrintable(taken));
            QCOMPARE(sent, QByteArray("auto").repeated(sent.size() / 4 + 1).left(sent.size()));
        }

        QByteArray through_dialog;
        if (busy == Busy::save_dialog) {
            // The dialog shown across the unplug still saves what the box holds.
            through_dialog = finish_save(file + u"-shown"_s);
            QVERIFY2(through_dialog.size() > 300, through_dialog.constData());
            QCOMPARE(through_dialog, hex_shown(pattern(0, through_dialog.size() / 3)));
        }
        const QByteArray kept = save_receive_box(file);
        QVERIFY2(kept.size() > 300, kept.constData());
        QCOMPARE(kept, hex_shown(pattern(0, kept.size() / 3)));
        QVERIFY(kept.size() >= through_dialog.size());

        replug_and_open();
    }

    // A few unplug and replug cycles through the real window: afterwards the program
    // holds the descriptors and threads it held after the first, and about its memory.
    void unplug_cycles_leave_nothing_behind()
    {
        if (window_->title() != open_caption)
            window_->click(at::串口按钮);
        QTRY_COMPARE_WITH_TIMEOUT(window_->title(), open_caption, 10000);
        const QString process = u"/proc/"_s + QString::number(window_->program().processId());
        const auto cycle = [&] {
            window_->click(at::清空接收按钮);
            control_->port().send(command("PEER SEND 2000 0"));
            QTest::qWait(500);
            QVERIFY(unplug() >= 0);
            replug_and_open();
        };
        cycle(); // warms up what the first cycle allocates once
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(2000);
        const Holdings before = holdings(process);
        const int cycles = 5;
        for (int i = 0; i < cycles; ++i) {
            cycle();
            if (QTest::currentTestFailed())
                return;
        }
        window_->click(at::清空接收按钮);
        QTest::qWait(2000);
        const Holdings after = holdings(process);
        qInfo("after %d more cycles: descriptors %d -> %d, threads %d -> %d, resident %lld -> %lld KB", cycles,
              before.descriptors, after.descriptors, before.threads, after.threads, before.resident_kb,
              after.resident_kb);
        // Fewer is no leak: a close finishing on its own thread, or a send's idle worker
        // ending, may still have been there when `before` was taken.
        QTRY_VERIFY_WITH_TIMEOUT(holdings(process).descriptors <= before.descriptors, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(holdings(process).threads <= before.threads, 5000);
        QVERIFY2(after.resident_kb - before.resident_kb < 1024, "a megabyte more resident after a few cycles");
    }
};

QTEST_GUILESS_MAIN(TestRealProgram)
#include "test_real_program.moc"
