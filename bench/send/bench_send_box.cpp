// SPDX-License-Identifier: MIT
// The send box with megabytes in it, in process: paste 10 MB of HEX digits on
// one line and 10 MB of 80-character lines, type a character at the start and at
// the end, send the box once into a pty read as fast as it comes. Prints the
// longest event-loop stall of each step, the paste time and the memory. Each box
// and paste runs in a child process of its own, so that memory figures are its own:
//   view   the send box as the window has it (the history-backed view)
//   plain  a QPlainTextEdit set up as the send box was before it, read as it was
//          (toRawText, each line break as CR LF, GBK)
// A child still busy after --cap seconds is stopped and reported as such.

#include "far_end.h"
#include "pty_line.h"
#include "receive/receive_box.h"
#include "send/hex_text.h"
#include "send/send_command.h"
#include "text/gbk.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrune::test::FarEnd;
using kestrune::test::PtyLine;

namespace {

constexpr int quiet_ms = 300;      // a step is over once the loop has run on time this long
constexpr int late_ms = 20;        // a turn of the loop later than this is not "on time"
constexpr int target_stall_ms = 50;

qint64 status_kb(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QString mb(qint64 kb)
{
    return QString::number(double(kb) / 1024.0, 'f', 1) + u" MB"_s;
}

// Watches the event loop with a 1 ms timer: the longest gap between two turns,
// less the period, and when the loop last ran late.
class StallProbe
{
public:
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            const qint64 now = clock_.elapsed();
            const qint64 gap = now - last_;
            longest_ = std::max(longest_, gap - 1);
            if (gap > late_ms)
                last_late_ = now;
            if (gap - 1 > target_stall_ms)
                ++over_target_;
            last_ = now;
        });
        clock_.start();
        timer_.start(1);
    }
    void restart()
    {
        longest_ = 0;
        over_target_ = 0;
        last_ = last_late_ = clock_.elapsed();
    }
    qint64 now() const { return clock_.elapsed(); }
    qint64 longest_ms() const { return longest_; }
    int over_target() const { return over_target_; }
    qint64 last_late() const { return last_late_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 last_late_ = 0;
    qint64 longest_ = 0;
    int over_target_ = 0;
};

// The box under test, behind what the benchmark needs of it.
struct Subject {
    QWidget *widget = nullptr;
    std::function<bool()> settled;                 // done with the last change
    std::function<void(QIODevice &)> write_text;   // what a send reads, GBK, CR LF
    std::function<kestrune::SendControls::SendText()> send_text; // as the window hands it to a send
    std::function<qint64()> length;
};

Subject view_subject(QWidget &window)
{
    auto *box = new kestrune::ReceiveBox(&window, kestrune::BoxRole::send);
    return {box, [box] { return box->wrapping_done(); }, [box](QIODevice &out) { box->write_gbk(out); },
            [box] { return box->gbk_writer(); },
            [box] { return box->text_length(); }};
}

Subject plain_subject(QWidget &window)
{
    auto *box = new QPlainTextEdit(&window);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setTabChangesFocus(true);
    return {box, [] { return true; },
            [box](QIODevice &out) { out.write(kestrune::edit_text_bytes(box->document()->toRawText())); },
            [box] {
                return [text = box->document()->toRawText()](QIODevice &out) {
                    out.write(kestrune::edit_text_bytes(text));
                };
            },
            [box] { return qint64(box->document()->characterCount() - 1); }};
}

class BenchControls : public kestrune::SendControls
{
public:
    BenchControls(const Subject &subject, bool hex) : subject_(subject), hex_(hex) {}
    bool send_hex_checked() const override { return hex_; }
    SendText send_text() const override { return subject_.send_text(); }
    void show_sent_count(qint64) override {}
    bool send_button_disabled() const override { return false; }
    void show_auto_send(bool) override {}
    QString period_text() const override { return {}; }
    void set_send_timer_period(int) override {}

private:
    const Subject &subject_;
    bool hex_;
};

QString hex_line(qsizetype size)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        text[i] = QChar::fromLatin1(digits[x & 15]);
    }
    return text;
}

// Lines of 78 characters and LF, as a log or a script is copied.
QString text_lines(qsizetype size)
{
    const QString line = u"Kestrune 发送缓冲区 0123456789 ABCDEF abcdef ghijklmnop qrstuvwxyz 0123456789 --\n"_s;
    QString text;
    text.reserve(size + line.size());
    while (text.size() < size)
        text += line.left(std::min<qsizetype>(line.size(), size - text.size()));
    return text;
}

void post_key(QWidget *to, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &text = {})
{
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
}

// A step that holds the event loop past its deadline cannot be stopped from the
// loop: this thread ends the process then, saying which step it was.
std::atomic<qint64> watched_deadline{-1}; // ms of steady_clock; -1: no step under way
std::atomic<const char *> watched_step{""};

qint64 steady_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void start_watchdog()
{
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const qint64 deadline = watched_deadline.load();
            if (deadline >= 0 && steady_ms() > deadline + 2000) {
                std::printf("  %s: still holding the event loop at the cap, stopped\n", watched_step.load());
                std::fflush(stdout);
                ::_exit(2);
            }
        }
    }).detach();
}

// Runs the loop until `done` holds and the loop has then run on time for quiet_ms,
// or until the deadline. Returns the time the step took, quiet stretch not counted, or -1.
qint64 run_step(StallProbe &probe, const std::function<bool()> &done, qint64 deadline)
{
    const qint64 start = probe.now();
    watched_deadline = steady_ms() + (deadline - start);
    qint64 done_at = -1;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        const qint64 now = probe.now();
        if (done_at < 0 && done())
            done_at = now;
        if (done_at >= 0 && now - std::max(done_at, probe.last_late()) >= quiet_ms)
            loop.quit();
        if (now >= deadline)
            loop.quit();
    });
    check.start(5);
    loop.exec();
    watched_deadline = -1;
    if (done_at < 0 || probe.now() >= deadline)
        return -1;
    return std::max(done_at, probe.last_late()) - start;
}

void print_step(QTextStream &out, const char *what, qint64 ms, const StallProbe &probe)
{
    out << "  " << what << ": " << (ms < 0 ? u"not done in time"_s : QString::number(ms) + u" ms"_s)
        << ", longest stall " << probe.longest_ms() << " ms, " << probe.over_target() << " stalls over "
        << target_stall_ms << " ms" << Qt::endl;
}

int run_box(const QString &which, bool hex, int megabytes, int cap_seconds)
{
    QTextStream out(stdout);
    const qint64 deadline_ms = qint64(cap_seconds) * 1000;
    start_watchdog();
    StallProbe probe;
    {
        // The machine's own share: the loop with nothing to do.
        QEventLoop idle;
        QTimer::singleShot(2000, &idle, &QEventLoop::quit);
        idle.exec();
        out << "idle loop: longest stall " << probe.longest_ms() << " ms, " << probe.over_target()
            << " stalls over " << target_stall_ms << " ms in 2 s" << Qt::endl;
    }
    {
        QWidget window;
        window.resize(340, 440);
        const Subject subject = which == u"plain"_s ? plain_subject(window) : view_subject(window);
        subject.widget->setGeometry(11, 22, 296, 368);
        window.show();
        subject.widget->setFocus();
        QCoreApplication::processEvents();

        const qsizetype size = qsizetype(megabytes) << 20;
        const qint64 rss_before = status_kb("VmRSS:");
        QGuiApplication::clipboard()->setText(hex ? hex_line(size) : text_lines(size));
        const qint64 rss_clipboard = status_kb("VmRSS:");
        out << which << ", " << megabytes << " MB " << (hex ? "of HEX digits on one line" : "in 80-character lines")
            << Qt::endl;

        probe.restart();
        watched_step = "paste";
        post_key(subject.widget, Qt::Key_V, Qt::ControlModifier);
        const qint64 paste_ms = run_step(probe, [&] { return subject.length() >= size && subject.settled(); },
                                         probe.now() + deadline_ms);
        print_step(out, "paste", paste_ms, probe);
        const qint64 rss_pasted = status_kb("VmRSS:");
        QGuiApplication::clipboard()->clear();
        QCoreApplication::processEvents();
        out << "  memory: " << mb(rss_before) << " before, clipboard +" << mb(rss_clipboard - rss_before)
            << ", after the paste +" << mb(rss_pasted - rss_before) << ", clipboard emptied +"
            << mb(status_kb("VmRSS:") - rss_before) << ", peak " << mb(status_kb("VmHWM:")) << Qt::endl;
        if (paste_ms < 0)
            return 2;

        for (const bool at_start : {true, false}) {
            const qint64 length = subject.length();
            probe.restart();
            watched_step = at_start ? "type at the start" : "type at the end";
            post_key(subject.widget, at_start ? Qt::Key_Home : Qt::Key_End, Qt::ControlModifier);
            post_key(subject.widget, Qt::Key_X, Qt::NoModifier, u"x"_s);
            const qint64 ms = run_step(probe, [&] { return subject.length() == length + 1 && subject.settled(); },
                                       probe.now() + deadline_ms);
            print_step(out, at_start ? "type at the start" : "type at the end", ms, probe);
            if (ms < 0)
                return 2;
        }

        QByteArray expected;
        {
            QBuffer buffer(&expected);
            buffer.open(QIODevice::WriteOnly);
            subject.write_text(buffer);
        }
        if (hex)
            expected = kestrune::hex_text_to_bytes(expected);
        PtyLine line;
        if (!line.is_open()) {
            out << "the port did not open on a pty" << Qt::endl;
            return 1;
        }
        const FarEnd far(line.master());
        BenchControls controls(subject, hex);
        kestrune::ProgramState state;
        kestrune::SendCommand command(controls, line.port(), state);
        QObject::connect(&line.port(), &kestrune::SerialPort::bytes_written, &line.port(),
                         [&](qint64 count) { command.on_bytes_written(count); });
        probe.restart();
        watched_step = "send once";
        qint64 build_ms = -1; // send_once copies the box; the bytes are built on another thread
        QTimer::singleShot(0, &window, [&] {
            QElapsedTimer clock;
            clock.start();
            command.send_once();
            build_ms = clock.elapsed();
        });
        const qint64 send_ms = run_step(probe, [&] { return far.received_size() >= expected.size(); },
                                        probe.now() + deadline_ms);
        print_step(out, hex ? "send once, HEX mode" : "send once, text mode", send_ms, probe);
        out << "  send_once returned after " << build_ms << " ms" << Qt::endl;
        const bool equal = far.received() == expected;
        out << "  sent " << expected.size() << " bytes, far end got " << far.received_size() << ": "
            << (equal ? "equal" : "NOT EQUAL") << Qt::endl;
        out << "  peak memory " << mb(status_kb("VmHWM:")) << Qt::endl;
        return equal ? 0 : 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption box_option(u"box"_s, u"view or plain; both, a child each, when not given"_s, u"box"_s);
    const QCommandLineOption paste_option(u"paste"_s, u"hex or lines, with --box"_s, u"paste"_s, u"hex"_s);
    const QCommandLineOption megabytes_option(u"megabytes"_s, u"size of each paste (default 10)"_s, u"n"_s, u"10"_s);
    const QCommandLineOption cap_option(u"cap"_s, u"seconds a step may take (default 120)"_s, u"s"_s, u"120"_s);
    parser.addOptions({box_option, paste_option, megabytes_option, cap_option});
    parser.process(app);
    const int megabytes = parser.value(megabytes_option).toInt();
    const int cap = parser.value(cap_option).toInt();
    if (parser.isSet(box_option))
        return run_box(parser.value(box_option), parser.value(paste_option) == u"hex"_s, megabytes, cap);

    QTextStream out(stdout);
    out << "platform " << QGuiApplication::platformName() << ", box 296 x 368, steps capped at " << cap << " s"
        << Qt::endl;
    int result = 0;
    const QList<QStringList> runs{{u"plain"_s, u"hex"_s}, {u"plain"_s, u"lines"_s}, {u"view"_s, u"hex"_s},
                                  {u"view"_s, u"lines"_s}};
    for (const QStringList &run : runs) {
        const QString &which = run[0];
        const QString &paste = run[1];
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {u"--box"_s, which, u"--paste"_s, paste, u"--megabytes"_s,
                                                              QString::number(megabytes), u"--cap"_s, QString::number(cap)});
        // A paste, two typed characters and a send, each capped, and a margin.
        if (!child.waitForFinished((4 * cap + 60) * 1000)) {
            child.kill();
            child.waitForFinished();
            out << which << ": stopped, still busy after the cap" << Qt::endl;
            result = 2;
        } else if (child.exitCode() != 0) {
            out << which << ": ended with " << child.exitCode() << (child.exitCode() == 2 ? " (a step over the cap)" : "")
                << Qt::endl;
            result = std::max(result, child.exitCode());
        }
    }
    return result;
}
