// SPDX-License-Identifier: MIT
// The program as a whole, offscreen: the real window and handlers over a pty pair
// bound to COM1, driven by clicks on controls found by object name.

#include "program_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QClipboard>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTimer>

#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace kestrune;

namespace {

// A send box of about `size` characters as a user pastes it (line breaks as LF)
// and the bytes it stands for, built side by side from pieces whose bytes are
// known: in text mode its GBK bytes with CR LF, in HEX mode the bytes its digits spell.
struct PastedBox {
    QString text;
    QByteArray bytes;
};

PastedBox pasted_box(bool hex, qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    PastedBox box;
    while (box.text.size() < size) {
        const int pick = random.bounded(16);
        if (hex) {
            const int value = random.bounded(256);
            const QString digits = QString::number(value, 16).rightJustified(2, u'0');
            if (pick == 0)
                box.text += u"发,"_s; // no digit in it
            box.text += (pick % 2 ? digits.toUpper() : digits) + (pick == 1 ? u"\n"_s : u" "_s);
            box.bytes += char(value);
        } else if (pick == 0) {
            box.text += u"\n"_s;
            box.bytes += "\r\n";
        } else if (pick == 1) {
            box.text += u"发送\t"_s;
            box.bytes += "\xB7\xA2\xCB\xCD\t";
        } else {
            const char ascii = char(random.bounded(0x20, 0x7F));
            box.text += QChar::fromLatin1(ascii);
            box.bytes += ascii;
        }
    }
    return box;
}

} // namespace

class TestProgram : public QObject, kestrune::test::ProgramFixture
{
    Q_OBJECT

    void open_line()
    {
        click("串口按钮");
        QCOMPARE(window().windowTitle(), u"Kestrune  状态:开启"_s);
    }

    // Shortcuts go to the active window only.
    void activate_window()
    {
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
    }

    // Opens the line, sends "55 AA" (two bytes in HEX mode) and receives three bytes.
    void open_line_and_count_both_ways()
    {
        open_line();
        control<ReceiveBox>("发送编辑框")->set_text(u"55 AA"_s);
        click("发送按钮");
        QVERIFY(pty_->write("\x10\x20\x30"));
        QTRY_COMPARE(count("接收数编辑框"), u"3"_s);
        QTRY_COMPARE(count("发送数编辑框"), u"2"_s);
    }

private Q_SLOTS:
    void initTestCase() { make_links(); }
    void cleanupTestCase() { drop_links(); }
    void init() { start_program(); }
    void cleanup() { end_program(); }

    void line_states_data()
    {
        QTest::addColumn<int>("port");     // position in 串口组合框
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("send_enabled");
        QTest::addColumn<bool>("auto_enabled");
        QTest::newRow("open") << 0 << 1 << u"Kestrune  状态:开启"_s << u"关闭串口"_s << true << true;
        QTest::newRow("closed again") << 0 << 2 << u"Kestrune  状态:关闭"_s << u"开启串口"_s << false << false;
        QTest::newRow("missing device") << 1 << 1 << u"Kestrune  状态:关闭"_s << u"开启串口"_s << false << false;
    }
    void line_states()
    {
        QFETCH(int, port);
        QFETCH(int, clicks);
        control<QComboBox>("串口组合框")->setCurrentIndex(port);
        for (int i = 0; i < clicks; ++i)
            click("串口按钮");
        QTEST(window().windowTitle(), "caption");
        QTEST(control("串口按钮")->text(), "button");
        QTEST(control("发送按钮")->isEnabled(), "send_enabled");
        QTEST(control("自动按钮")->isEnabled(), "auto_enabled");
        QCOMPARE(control("自动按钮")->text(), u"自动发送"_s);
        QCOMPARE(state().port_is_open, window().windowTitle().endsWith(u"开启"_s) ? 1 : 0);
    }

    void a_device_held_elsewhere_fails_to_open()
    {
        RunningProgram other;
        QTest::mouseClick(other.window().串口按钮, Qt::LeftButton);
        QCOMPARE(other.window().windowTitle(), u"Kestrune  状态:开启"_s);

        click("串口按钮");
        QCOMPARE(window().windowTitle(), u"Kestrune  状态:关闭"_s);
        QCOMPARE(control("串口按钮")->text(), u"开启串口"_s);
        QVERIFY(!control("串口按钮")->toolTip().isEmpty());
    }

    // A terminal program that took no lock still has the device: the line stays
    // closed and the tooltip names it; once it has quit, the line opens.
    void a_terminal_program_without_a_lock_keeps_the_line_closed()
    {
        const QByteArray device = QFile::encodeName(pty_->slave_path());
        const pid_t minicom = ::fork();
        if (minicom == 0) {
            ::close(pty_->master()); // not the far end: a second reader of the device
            if (::open(device.constData(), O_RDWR | O_NOCTTY) < 0)
                ::_exit(1);
            ::prctl(PR_SET_NAME, "minicom");
            for (;;)
                ::pause();
        }
        QVERIFY(minicom > 0);
        const auto quit = [minicom] {
            ::kill(minicom, SIGKILL);
            ::waitpid(minicom, nullptr, 0);
        };
        auto quit_at_the_end = qScopeGuard(quit);
        // Named only once it has the device open.
        const auto named = [minicom] {
            QFile comm(u"/proc/%1/comm"_s.arg(minicom));
            return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
        };
        QTRY_COMPARE(named(), "minicom"_ba);

        click("串口按钮");
        QCOMPARE(window().windowTitle(), u"Kestrune  状态:关闭"_s);
        QCOMPARE(control("串口按钮")->toolTip(),
                 u"COM1：%1 正被 minicom (PID %2) 占用。"_s.arg(pty_->slave_path()).arg(minicom));

        quit();
        quit_at_the_end.dismiss();
        open_line();
    }

    void the_line_button_says_when_the_device_went_away()
    {
        open_line();
        QVERIFY(control("串口按钮")->toolTip().isEmpty());
        pty_->close_master(); // pulled out
        QTRY_VERIFY(control("串口按钮")->toolTip().contains(u"断开"_s));
        // Closed as a click closes it; the tooltip keeps saying why.
        QCOMPARE(window().windowTitle(), u"Kestrune  状态:关闭"_s);
        QCOMPARE(control("串口按钮")->text(), u"开启串口"_s);
        QVERIFY(!control("发送按钮")->isEnabled());
        QVERIFY(!control("自动按钮")->isEnabled());
        QCOMPARE(state().port_is_open, 0);
        QTest::qWait(100);
        QVERIFY(control("串口按钮")->toolTip().contains(u"断开"_s));
    }

    void sends_the_box_in_either_mode_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("hex") << true << u"41 42\n0d"_s << QByteArray("AB\r");
        QTest::newRow("text") << false << u"发\n送"_s << QByteArray("\xB7\xA2\r\n\xCB\xCD");
        QTest::newRow("empty") << false << QString() << QByteArray();
    }
    void sends_the_box_in_either_mode()
    {
        QFETCH(bool, hex);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        open_line();
        click(hex ? "发送HEX单选框" : "发送文本单选框");
        control<ReceiveBox>("发送编辑框")->set_text(text);
        click("发送按钮");
        QTRY_COMPARE(count("发送数编辑框"), QString::number(bytes.size()));
        QCOMPARE(pty_->read(bytes.size()), bytes);
        QCOMPARE(pty_->read(1, 100), QByteArray());
    }

    // Ctrl+Enter in the send box clicks 发送数据, and does nothing while that button is disabled.
    void ctrl_enter_sends_the_box_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("Return, line open") << true << int(Qt::Key_Return) << int(Qt::ControlModifier) << QByteArray("AB");
        QTest::newRow("keypad Enter, line open")
            << true << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << QByteArray("AB");
        QTest::newRow("line closed") << false << int(Qt::Key_Return) << int(Qt::ControlModifier) << QByteArray();
    }
    void ctrl_enter_sends_the_box()
    {
        QFETCH(bool, open);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, sent);
        activate_window();
        if (open)
            open_line();
        QWidget *box = control<QWidget>("发送编辑框");
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), u"41 42"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::qWait(100); // a send leaves from the event loop
        QTRY_COMPARE(count("发送数编辑框"), QString::number(sent.size()));
        QCOMPARE(pty_->read(sent.size()), sent);
        QCOMPARE(pty_->read(1, 100), QByteArray());
        if (open) // the key sent; it made no line break
            QCOMPARE(control<ReceiveBox>("发送编辑框")->text(), u"41 42"_s);
    }

    void ctrl_enter_waits_while_sending_automatically()
    {
        activate_window();
        open_line();
        control<QLineEdit>("周期编辑框")->setText(u"100000"_s); // one tick in 100 s: none in this test
        QWidget *box = control<QWidget>("发送编辑框");
        box->setFocus();
        QTest::keyClicks(QApplication::focusWidget(), u"41"_s);
        click("自动按钮");
        QVERIFY(!control("发送按钮")->isEnabled());
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
        QTest::qWait(300);
        QCOMPARE(count("发送数编辑框"), u"0"_s);
        QCOMPARE(pty_->read(1, 100), QByteArray());
        click("自动按钮");
        QVERIFY(control("发送按钮")->isEnabled());
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(count("发送数编辑框"), u"1"_s);
        QCOMPARE(pty_->read(1), QByteArray("A"));
    }

    // A box pasted in goes out whole, at sizes from a few bytes to megabytes,
    // across the box's chunks of text, as it was at the click.
    void sends_a_pasted_box_whole_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<int>("size");
        QTest::newRow("text, 100 characters") << false << 100;
        QTest::newRow("text, 40 K characters") << false << 40000;
        QTest::newRow("text, 3 M characters") << false << 3000000;
        QTest::newRow("hex, 100 characters") << true << 100;
        QTest::newRow("hex, 40 K characters") << true << 40000;
        QTest::newRow("hex, 6 M characters") << true << 6000000;
    }
    void sends_a_pasted_box_whole()
    {
        QFETCH(bool, hex);
        QFETCH(int, size);
        const PastedBox box = pasted_box(hex, size, 7u + quint32(size));
        open_line();
        click(hex ? "发送HEX单选框" : "发送文本单选框");
        auto *send_box = control<ReceiveBox>("发送编辑框");
        send_box->setFocus();
        QGuiApplication::clipboard()->setText(box.text);
        QTest::keyClick(send_box, Qt::Key_V, Qt::ControlModifier);
        QGuiApplication::clipboard()->clear();

        // The far end reads on a thread of its own, as the window writes from its event loop.
        QByteArray sent;
        std::thread reader([&] { sent = pty_->read(box.bytes.size(), 60000); });
        click("发送按钮");
        const qint64 at_click = send_box->text_length();
        // Typed at once, while the bytes may still be built: the send is the box at the click.
        QTest::keyClick(send_box, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(send_box, u"7E"_s);
        QTest::keyClick(send_box, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(send_box, u"7E"_s);
        QCOMPARE(send_box->text_length(), at_click + 4);
        QTRY_COMPARE_WITH_TIMEOUT(count("发送数编辑框"), QString::number(box.bytes.size()), 60000);
        reader.join();
        QCOMPARE(sent.size(), box.bytes.size());
        QVERIFY(sent == box.bytes);
        QCOMPARE(pty_->read(1, 100), QByteArray());
    }

    // The send box saved is its text in GBK with CR LF, at every size.
    void saves_the_send_box_whole_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("100 characters") << 100;
        QTest::newRow("40 K characters") << 40000;
        QTest::newRow("5 M characters") << 5000000;
    }
    void saves_the_send_box_whole()
    {
        QFETCH(int, size);
        const PastedBox box = pasted_box(false, size, 11u + quint32(size));
        auto *send_box = control<ReceiveBox>("发送编辑框");
        send_box->setFocus();
        QGuiApplication::clipboard()->setText(box.text);
        QTest::keyClick(send_box, Qt::Key_V, Qt::ControlModifier);
        QGuiApplication::clipboard()->clear();
        const QString path = files_.filePath(u"send-%1.txt"_s.arg(size));
        const QByteArray bytes = saved_through_dialog("保存发送按钮", path);
        QCOMPARE(bytes.size(), box.bytes.size());
        QVERIFY(bytes == box.bytes);
    }

    void shows_and_counts_received_bytes()
    {
        open_line();
        QVERIFY(pty_->write("\x01\xAB"));
        QTRY_COMPARE(count("接收数编辑框"), u"2"_s);
        QCOMPARE(received_text(), u"01 AB "_s);

        click("接收文本单选框");
        QVERIFY(pty_->write("OK\r\n\xD6\xD0"));
        QTRY_COMPARE(count("接收数编辑框"), u"8"_s);
        QCOMPARE(received_text(), u"01 AB OK\r\n中"_s);
    }

    // Closing and opening again keeps a held lead waiting for its second byte.
    void a_click_of_the_line_button_keeps_a_held_lead_byte()
    {
        click("接收文本单选框");
        open_line();
        QVERIFY(pty_->write("\xD6"));
        QTRY_COMPARE(count("接收数编辑框"), u"1"_s);
        click("串口按钮");
        open_line();
        QVERIFY(pty_->write("\xD0"));
        QTRY_COMPARE(count("接收数编辑框"), u"2"_s);
        QCOMPARE(received_text(), u"中"_s);
    }

    void clearing_keeps_a_held_lead_byte_and_the_counts()
    {
        click("接收文本单选框");
        open_line();
        QVERIFY(pty_->write("xy\xD6"));
        QTRY_COMPARE(count("接收数编辑框"), u"3"_s);
        click("清空接收按钮");
        QCOMPARE(received_text(), QString());
        QCOMPARE(count("接收数编辑框"), u"3"_s);
        QVERIFY(pty_->write("\xD0"));
        QTRY_COMPARE(received_text(), u"中"_s);
    }

    // The three housekeeping buttons work alike whatever the line does.
    void housekeeping_in_every_state_data()
    {
        QTest::addColumn<int>("state"); // 0 closed, 1 open, 2 automatic sending
        QTest::newRow("closed") << 0;
        QTest::newRow("open") << 1;
        QTest::newRow("automatic sending") << 2;
    }
    void housekeeping_in_every_state()
    {
        QFETCH(int, state);
        open_line_and_count_both_ways();
        if (state == 0)
            click("串口按钮");
        if (state == 2) {
            control<QLineEdit>("周期编辑框")->setText(QString()); // on, but no tick ever
            click("自动按钮");
        }
        const QString caption = window().windowTitle();

        click("清零按钮");
        QCOMPARE(count("接收数编辑框"), u"0"_s);
        QCOMPARE(count("发送数编辑框"), u"0"_s);
        QCOMPARE(received_text(), u"10 20 30 "_s);
        QCOMPARE(control<ReceiveBox>("发送编辑框")->text(), u"55 AA"_s);

        click("清空发送按钮");
        QCOMPARE(control<ReceiveBox>("发送编辑框")->text(), QString());
        QCOMPARE(received_text(), u"10 20 30 "_s);
        click("清空接收按钮");
        QCOMPARE(received_text(), QString());
        QCOMPARE(count("接收数编辑框"), u"0"_s);
        QCOMPARE(window().windowTitle(), caption);
        QCOMPARE(control("发送按钮")->isEnabled(), state == 1);

        if (state != 0) {
            QVERIFY(pty_->write("\x41"));
            QTRY_COMPARE(count("接收数编辑框"), u"1"_s);
            QCOMPARE(received_text(), u"41 "_s);
        }
    }

    // After 清零 both counts go on from 0, not from the totals before it.
    void both_counts_go_on_from_zero()
    {
        open_line_and_count_both_ways();

        click("清零按钮");
        control<ReceiveBox>("发送编辑框")->set_text(u"7E"_s);
        click("发送按钮");
        QTRY_COMPARE(count("发送数编辑框"), u"1"_s);
        QVERIFY(pty_->write("\x41"));
        QTRY_COMPARE(count("接收数编辑框"), u"1"_s);
        QCOMPARE(pty_->read(3), QByteArray("\x55\xAA\x7E"));
    }

    void closing_during_automatic_sending_stops_the_bytes_at_the_click()
    {
        open_line();
        control<ReceiveBox>("发送编辑框")->set_text(u"5A"_s);
        control<QLineEdit>("周期编辑框")->setText(u"10"_s);
        click("自动按钮");
        QCOMPARE(control("自动按钮")->text(), u"关闭发送"_s);
        QVERIFY(!control("发送按钮")->isEnabled());
        QTRY_VERIFY(count("发送数编辑框").toInt() >= 3);
        click("串口按钮");
        const QString sent = count("发送数编辑框");
        QCOMPARE(pty_->read(sent.toInt()).size(), sent.toInt());
        QCOMPARE(control("自动按钮")->text(), u"自动发送"_s);
        QTest::qWait(200);
        QCOMPARE(pty_->read(1, 100), QByteArray());
        QCOMPARE(count("发送数编辑框"), sent);
    }

    void bytes_go_on_arriving_while_the_save_dialog_is_shown()
    {
        open_line();
        QVERIFY(pty_->write("\x01"));
        QTRY_COMPARE(count("接收数编辑框"), u"1"_s);
        const QString path = files_.filePath(u"during-dialog"_s);
        bool answered = false;
        QTimer::singleShot(0, &window(), [&] {
            QFileDialog *dialog = nullptr;
            QTRY_VERIFY(dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
            QVERIFY(pty_->write("\x02\x03"));
            QTRY_COMPARE(count("接收数编辑框"), u"3"_s);
            type_name_and_confirm(dialog, path);
            answered = true;
        });
        click("保存接收按钮");
        QVERIFY(answered);
        QFile saved(path + u".txt"_s);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("01 02 03 "));
    }

    // Text mode loses no byte on save: every byte but the NULs is in the file as it
    // came, those that formed no character and a lead still waiting included.
    void text_mode_saves_every_byte_received_data()
    {
        QTest::addColumn<QByteArray>("received");
        QRandomGenerator random(19);
        QByteArray noise(200000, Qt::Uninitialized);
        for (char &b : noise)
            b = char(random.bounded(256));
        QTest::newRow("random bytes") << noise;
        QTest::newRow("a lead byte before ASCII") << QByteArray("\xB0OK\r\n");
        QTest::newRow("FF, 80 and 80 80") << QByteArray("\xFFOK\x80\x80\x80");
        QTest::newRow("NULs and a lead at the very end") << QByteArray("A\0\xD6\xD0\0\xB0", 7);
    }
    void text_mode_saves_every_byte_received()
    {
        QFETCH(QByteArray, received);
        click("接收文本单选框");
        open_line();
        QVERIFY(pty_->write(received));
        QTRY_COMPARE(count("接收数编辑框"), QString::number(received.size()));
        const QString path = files_.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".txt"_s);
        const QByteArray bytes = saved_through_dialog("保存接收按钮", path);
        received.removeIf([](char b) { return b == 0; });
        QCOMPARE(bytes.size(), received.size());
        QVERIFY(bytes == received);
    }

    void the_send_box_saves_as_gbk_with_cr_lf()
    {
        control<ReceiveBox>("发送编辑框")->set_text(u"发送\nA"_s);
        const QString path = files_.filePath(u"send.txt"_s);
        QCOMPARE(saved_through_dialog("保存发送按钮", path), QByteArray("\xB7\xA2\xCB\xCD\r\nA"));
    }

    void the_exit_step_releases_the_lead_byte_store()
    {
        open_line(); // the click made a store
        QVERIFY(state().lead_byte_store);
        on_program_exit(state());
        QVERIFY(!state().lead_byte_store);
    }

    void closing_the_window_with_the_line_open_frees_the_device()
    {
        open_line();
        window().close();
        program_.reset(); // as main does once the event loop has ended
        const int fd = ::open(pty_->slave_path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);

        RunningProgram next;
        QTest::mouseClick(next.window().串口按钮, Qt::LeftButton);
        QCOMPARE(next.window().windowTitle(), u"Kestrune  状态:开启"_s);
    }
};

QTEST_MAIN(TestProgram)
#include "test_program.moc"
