// SPDX-License-Identifier: MIT
// Find over a long capture: N hours (default 8) of a 460800-baud line in HEX
// mode go into the receive box; then Ctrl+F, a needle that is nowhere in it, and
// Enter, so that the search reads the whole history, while the line goes on
// delivering bytes at its rate and a 5 ms timer checks how late the window's
// event loop answers. Prints the characters searched per second and the longest
// delay of the event loop; medians of 3.

#include "bench_common.h"
#include "receive/find_bar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace bench;

namespace {

constexpr double line_rate = 46080; // bytes a second at 460800 baud

struct Run {
    double seconds = 0;
    double longest_gap_ms = 0;
    bool no_match = false;
};

// search false: the same line and timer for `seconds` with no search, for comparison.
Run search_once(ReceiveArea &area, kestrune::FindBar &bar, const QByteArray &block, qint64 &fed, bool forward,
                bool search = true, double seconds = 0)
{
    Run run;
    qint64 arrived = 0; // bytes the line delivered during this search
    QElapsedTimer clock;
    QElapsedTimer since_tick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    // Every tick: the bytes the line delivered meanwhile, and how late the tick came.
    QObject::connect(&tick, &QTimer::timeout, &bar, [&] {
        run.longest_gap_ms = std::max(run.longest_gap_ms, double(since_tick.nsecsElapsed()) / 1e6 - 5);
        since_tick.start();
        const qint64 due = qint64(double(clock.elapsed()) / 1000 * line_rate);
        const qint64 offset = fed % (block.size() - 4096);
        const qsizetype n = qsizetype(std::min<qint64>(due - arrived, 4096));
        if (n > 0) {
            area.handler.on_byte_received(QByteArrayView(block).sliced(qsizetype(offset), n));
            arrived += n;
            fed += n;
        }
    });
    clock.start();
    since_tick.start();
    tick.start();
    if (search) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, forward ? Qt::NoModifier : Qt::ShiftModifier);
        QCoreApplication::sendEvent(&bar, &enter);
    }
    while (search ? bar.searching() : clock.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    tick.stop();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.no_match = bar.status() == u"无匹配"_s;
    std::printf("  %s: %.2f s, %lld bytes arrived meanwhile, event loop at most %.1f ms late\n",
                !search ? "no search" : forward ? "Enter" : "Shift+Enter", run.seconds, qlonglong(arrived), run.longest_gap_ms);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double hours = argc > 2 && QByteArray(argv[1]) == "--hours" ? QByteArray(argv[2]).toDouble() : 8;
    ReceiveArea area;
    area.count_once_a_frame = true;
    QCoreApplication::processEvents();
    const qint64 total = qint64(hours * 3600 * line_rate);
    const QByteArray block = byte_pattern(16 << 20); // never has 0D followed by 0B
    std::printf("find: %g hours of a 460800-baud line in HEX mode, %lld bytes\n", hours, qlonglong(total));
    qint64 fed = 0;
    auto painted = clock_type::now();
    while (fed < total) {
        const auto offset = qsizetype(fed % block.size());
        const qsizetype n = qsizetype(std::min<qint64>({1 << 16, block.size() - offset, total - fed}));
        area.handler.on_byte_received(QByteArrayView(block).sliced(offset, n));
        fed += n;
        if (clock_type::now() - painted > std::chrono::milliseconds(16)) {
            QCoreApplication::processEvents();
            painted = clock_type::now();
        }
    }
    while (!area.box->wrapping_done())
        QCoreApplication::processEvents();
    const qint64 chars = area.box->text_length();
    std::printf("the box holds %lld characters (%.2f GB as text), %.0f MB of them on disk\n", qlonglong(chars),
                double(chars) / (1 << 30), double(area.box->disk_bytes()) / (1 << 20));

    QKeyEvent ctrl_f(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
    QCoreApplication::sendEvent(area.box, &ctrl_f);
    auto *bar = area.box->findChild<kestrune::FindBar *>(u"查找框"_s);
    if (!bar)
        return 1;
    bar->setText(u"0D 0B"_s);
    const Run quiet = search_once(area, *bar, block, fed, true, false, 3);
    std::vector<double> rates, gaps;
    for (int i = 0; i < 3; ++i) {
        const Run run = search_once(area, *bar, block, fed, i % 2 == 0);
        if (!run.no_match)
            return 1;
        rates.push_back(double(chars) / run.seconds);
        gaps.push_back(run.longest_gap_ms);
    }
    std::printf("whole history searched: %.2f GB of text per second (%.2f GB received per second; target >= 1 GB of "
                "history), event loop at most %.1f ms late (target < 50; %.1f ms in 3 s without a search); medians of 3\n",
                median(rates) / (1 << 30), median(rates) / 3 / (1 << 30), median(gaps), quiet.longest_gap_ms);
    return 0;
}
