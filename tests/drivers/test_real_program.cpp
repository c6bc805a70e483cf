// SPDX-License-Identifier: MIT
// The real program inside the lab's guest, on an Xvfb of its own, driven as a user
// would: COM1 is the FTDI adapter (USB adapters come first), whose far end on the
// host is steered over the guest's other line, ttyS1, bound to COM6.

#include "guest_line.h"
#include "real_window.h"
#include "window_places.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace kestrune;
using namespace kestrune::test;

namespace {

// The receive box in HEX mode as saved: "00 01 FF ".
QByteArray hex_shown(const QByteArray &bytes)
{
    QByteArray shown;
    for (const char byte : bytes)
        shown += QByteArray::number(quint8(byte), 16).rightJustified(2, '0').toUpper() + ' ';
    return shown;
}

} // namespace

class TestRealProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<GuestLine> control_; // ttyS1: commands for the adapter's far end
    VirtualDisplay display_;
    std::unique_ptr<RealWindow> window_;

    // RealWindow::save_receive_box with the patience an emulated machine needs: the
    // first dialog loads its pieces over 9p for seconds.
    QByteArray save_receive_box(const QString &name)
    {
        const QString path = dir_.filePath(name);
        window_->click(at::保存接收按钮);
        // The dialog is the program's second visible window.
        const auto windows = [this] {
            return RealWindow::xdotool(display_.name(), {u"search"_s, u"--onlyvisible"_s, u"--pid"_s,
                                                         QString::number(window_->program().processId())})
                .split(u'\n', Qt::SkipEmptyParts)
                .size();
        };
        if (!QTest::qWaitFor([&] { return windows() >= 2; }, 30000))
            return "(no dialog)";
        QTest::qWait(1500); // the focus reaches its name field
        window_->type(path);
        window_->key(u"Return"_s);
        QFile saved(path + u".txt"_s);
        if (!QTest::qWaitFor([&] { return saved.exists(); }, 20000) || !saved.open(QIODevice::ReadOnly))
            return "(no file)";
        QTest::qWait(500); // written in one go, but give it a moment to finish
        return saved.readAll();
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
        // The title is read through xdotool, which takes a while to start here: the
        // line was closed before the last read that still saw it open began, and no
        // later than the first read that saw it closed ended.
        QElapsedTimer unplugged;
        unplugged.start();
        QVERIFY(write_sysfs(usb_port_disable_file(), "1"));
        qint64 last_seen_open = 0;
        while (unplugged.elapsed() < 10000) {
            const qint64 asked = unplugged.elapsed();
            if (window_->title() == closed_caption)
                break;
            last_seen_open = asked;
        }
        const qint64 seen_closed = unplugged.elapsed();
        QCOMPARE(window_->title(), closed_caption);
        qInfo("the window showed the closed line between %lld and %lld ms after the unplug", last_seen_open,
              seen_closed);
        QVERIFY2(last_seen_open < 1000, qPrintable(QString::number(last_seen_open)));
        QCOMPARE(control_->ask("PEER HUSH", u"HUSHED"_s), u"HUSHED"_s);
        const QByteArray kept = save_receive_box(u"kept"_s);
        // Everything that came before the unplug, from the far end's first byte, no hole.
        QVERIFY2(kept.size() > 300, kept.constData());
        QCOMPARE(kept, hex_shown(pattern(0, kept.size() / 3)));

        QVERIFY(write_sysfs(usb_port_disable_file(), "0"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(usb), 10000);
        QVERIFY(!QFile::exists(u"/dev/ttyUSB1"_s));
        window_->click(at::串口按钮);
        QTRY_COMPARE_WITH_TIMEOUT(window_->title(), open_caption, 10000);
    }
};

QTEST_GUILESS_MAIN(TestRealProgram)
#include "test_real_program.moc"
