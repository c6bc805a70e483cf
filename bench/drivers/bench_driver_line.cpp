// SPDX-License-Identifier: MIT
// In the driver lab's guest: how fast 端口1 takes bytes from each real driver, at what
// CPU cost, and how long closing takes with the driver's buffer full at 600 baud.
//   ./scripts/lab run build/bench/drivers/bench_driver_line

#include "guest_line.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace kestrune;
using namespace kestrune::test;

namespace {

double cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The far end sends `bytes` as fast as QEMU takes them; returns false on a short or
// wrong delivery.
bool receive_run(const QString &device, int rate, qsizetype bytes)
{
    GuestLine line;
    if (!line.open(device, rate)) {
        std::printf("%s: %s\n", qPrintable(device), qPrintable(line.port().open_failure()));
        return false;
    }
    line.received().reserve(bytes);
    const double cpu_before = cpu_seconds();
    QElapsedTimer clock;
    clock.start();
    line.port().send(command("SEND " + QByteArray::number(bytes) + " 0"));
    const bool all = line.receive(bytes, 600000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = cpu_seconds() - cpu_before;
    const bool good = all && line.received() == pattern(0, bytes);
    const double mb = double(bytes) / (1 << 20);
    std::printf("%-12s %7d baud  %6.2f MB in %6.2f s: %6.3f MB/s, %.3f CPU s per MB (%.0f %% of a core)%s\n",
                qPrintable(device), rate, mb, seconds, mb / seconds, cpu / mb, 100 * cpu / seconds,
                good ? "" : "  WRONG BYTES");
    return good;
}

// Closes ttyS1 at 600 baud while a send waits on a far end that does not read.
double close_run()
{
    GuestLine line;
    if (!line.open(uart, 600))
        return -1;
    line.port().send(command("STALL 6"));
    line.sent_all(5000);
    QTest::qWait(300);
    line.port().send(letters(400000));
    QTest::qWait(500); // the driver's buffer is full by now; the send still waits for room
    QElapsedTimer clock;
    clock.start();
    line.port().close();
    const double ms = clock.nsecsElapsed() / 1e6;
    QTest::qWait(6000); // the far end reads again before the next run
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("LAB_GUEST")) {
        std::printf("runs inside the driver lab's guest: ./scripts/lab run %s\n", argv[0]);
        return 2;
    }
    bool good = true;
    std::printf("Receiving, the far end sending as fast as QEMU takes the bytes:\n");
    for (int run = 0; run < 3; ++run) {
        good = receive_run(usb, 460800, 8 << 20) && good;
        good = receive_run(uart, 115200, 256 << 10) && good;
    }
    std::printf("\nClose at 600 baud with the driver's buffer full (ttyS1, far end not reading):\n");
    QList<double> closes;
    for (int run = 0; run < 5; ++run)
        closes << close_run();
    std::sort(closes.begin(), closes.end());
    std::printf("median %.1f ms, max %.1f ms over %lld closes\n", closes.at(closes.size() / 2), closes.last(),
                qlonglong(closes.size()));
    return good ? 0 : 1;
}
