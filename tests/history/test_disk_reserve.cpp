// SPDX-License-Identifier: MIT
// The history file leaves room on its disk for the rest of the system: past the
// reserve the history goes on in memory, whole.

#include "gbk_written.h"
#include "history/text_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;
using kestrune::test::gbk_written;
using namespace kestrune;

namespace {

constexpr qint64 mib = 1 << 20;
constexpr qint64 gib = qint64(1) << 30;

// A device log: text that takes a byte per character on file (HEX display would
// go there as its bytes, a third of that).
QString log_capture(qint64 chars)
{
    QString text;
    text.reserve(chars + 40);
    for (qint64 i = 0; text.size() < chars; ++i)
        text += u"T=23.5C count="_s + QString::number(i).rightJustified(8, u'0') + u"\r\n"_s;
    text.truncate(chars);
    return text;
}

void append_in_pieces(History &history, const QString &text)
{
    for (qsizetype at = 0; at < text.size(); at += 3 * 4096)
        history.append(QStringView(text).sliced(at, std::min<qsizetype>(3 * 4096, text.size() - at)));
}

qint64 blocks_of(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? qint64(info.st_blocks) * 512 : 0;
}

// A small tmpfs of its own, mounted while the object lives.
struct SmallDisk {
    QTemporaryDir folder;
    bool mounted = false;
    QString error;
    explicit SmallDisk(qint64 bytes)
    {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        mounted = ::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs", 0, options.constData()) == 0;
        if (!mounted)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(folder.path()).constData(), MNT_DETACH);
    }
    qint64 free_bytes() const
    {
        struct statvfs info {};
        ::statvfs(QFile::encodeName(folder.path()).constData(), &info);
        return qint64(info.f_bavail) * qint64(info.f_frsize);
    }
};

} // namespace

class TestDiskReserve : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A disk reported by a probe: its free space shrinks by what the file takes.
    // On a large disk 1 GB is kept, on a small one 5 %; the file stops about
    // 4 MB before the reserve, and the rest stays in memory.
    void stops_at_the_reserve_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("reserve");
        QTest::newRow("100 GB disk keeps 1 GB") << 100 * gib << gib;
        QTest::newRow("1 GB disk keeps 5 %") << gib << gib / 20;
    }
    void stops_at_the_reserve()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, reserve);
        QTemporaryDir folder;
        const qint64 free_at_start = reserve + 4 * mib;
        int probed = 0;
        auto probe = [&](int fd) {
            ++probed;
            return std::optional(ChunkFile::DiskSpace{total, free_at_start - blocks_of(fd)});
        };
        TextStore history(std::make_unique<ChunkFile>(QStringList{folder.path()}, probe));
        const QString text = log_capture(12 * mib);
        append_in_pieces(history, text);

        QCOMPARE(history.fault(), StorageFault::disk_reserve);
        QVERIFY(probed > 0);
        QVERIFY2(history.disk_bytes() <= 4 * mib, qPrintable(QString::number(history.disk_bytes())));
        QVERIFY2(history.disk_bytes() > 3 * mib, qPrintable(QString::number(history.disk_bytes())));
        QVERIFY(history.heap_bytes() > 7 * mib);
        QCOMPARE(history.size(), text.size());
        QCOMPARE(history.mid(3 * mib, 2 * mib), text.mid(3 * mib, 2 * mib));
        QCOMPARE(gbk_written(history), text.toLatin1());

        // Clearing gives the room back and lets the file take data again.
        history.clear();
        QCOMPARE(history.fault(), StorageFault::none);
        append_in_pieces(history, text.left(5 * mib)); // about 2 MB of it stays in memory
        QCOMPARE(history.fault(), StorageFault::none);
        QVERIFY(history.disk_bytes() > 2 * mib);
    }

    // A file system that cannot be measured sets no bound of its own.
    void unmeasured_disk_sets_no_bound()
    {
        QTemporaryDir folder;
        auto probe = [](int) { return std::optional<ChunkFile::DiskSpace>(); };
        TextStore history(std::make_unique<ChunkFile>(QStringList{folder.path()}, probe));
        append_in_pieces(history, log_capture(9 * mib));
        QCOMPARE(history.fault(), StorageFault::none);
        QVERIFY(history.disk_bytes() > 5 * mib);
    }

    // A real small disk (tmpfs, 5 % of 40 MB kept): another program takes most
    // of it, the history file takes what is left above the reserve, and the
    // reserve is still free at the end.
    void small_tmpfs_keeps_its_reserve()
    {
        const qint64 size = 40 * mib;
        SmallDisk disk(size);
        if (!disk.mounted)
            QSKIP(qPrintable(u"cannot mount a tmpfs here: "_s + disk.error));
        const qint64 reserve = size / 20;
        {
            QFile other(disk.folder.filePath(u"other"_s));
            QVERIFY(other.open(QIODevice::WriteOnly));
            QVERIFY(other.write(QByteArray(26 * mib, 'x')) == 26 * mib);
        }
        FileHistory history({disk.folder.path() + u"/kestrune"_s});
        QCOMPARE(history.fault(), StorageFault::none);
        const QString text = log_capture(30 * mib);
        append_in_pieces(history, text);

        QCOMPARE(history.fault(), StorageFault::disk_reserve);
        QVERIFY2(disk.free_bytes() >= reserve, qPrintable(QString::number(disk.free_bytes())));
        QVERIFY2(disk.free_bytes() < reserve + 2 * mib, qPrintable(QString::number(disk.free_bytes())));
        QVERIFY(history.disk_bytes() > 8 * mib);
        QCOMPARE(gbk_written(history), text.toLatin1());

        // The other program frees its space: after a clear the file grows again.
        QVERIFY(QFile::remove(disk.folder.filePath(u"other"_s)));
        history.clear();
        append_in_pieces(history, text.left(20 * mib));
        QCOMPARE(history.fault(), StorageFault::none);
        QVERIFY(history.disk_bytes() > 15 * mib);
    }
};

QTEST_MAIN(TestDiskReserve)
#include "test_disk_reserve.moc"
