// SPDX-License-Identifier: MIT
#include "gbk_written.h"
#include "file_size_limit.h"
#include "history/byte_display.h"
#include "history/edit_history.h"
#include "history/text_store.h"
#include "text/gbk.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using kestrune::test::gbk_written;
using kestrune::test::FileSizeLimit;
using namespace kestrune;

namespace {

// A capture as the box gets it: HEX lines, then text with Chinese and Latin-1,
// in pieces of irregular size, so that chunk boundaries fall anywhere.
QString capture(qint64 chars, quint32 seed)
{
    QRandomGenerator random(seed);
    QString text;
    text.reserve(chars);
    while (text.size() < chars) {
        const quint32 kind = random.bounded(10);
        if (kind < 6) {
            for (int i = 0, n = int(random.bounded(1, 4000)); i < n; ++i)
                text += QString::number(random.bounded(256), 16).toUpper().rightJustified(2, u'0') + u' ';
        } else if (kind < 8) {
            text += u"T=23.5C 状态:正常 count=000123\r\n"_s.repeated(int(random.bounded(1, 300)));
        } else {
            text += u"é\tþ line\r"_s.repeated(int(random.bounded(1, 300)));
        }
    }
    text.truncate(chars);
    return text;
}

// More than fits in the chunks a file-backed history keeps in memory.
constexpr qint64 spilled_chars = 6 * TextStore::resident_chunks * TextStore::chunk_capacity;

// The folders of the unlinked files this process holds open, as /proc shows
// them ("/folder/#123 (deleted)" for an O_TMPFILE): where a history file went.
QStringList folders_of_unlinked_files()
{
    QStringList folders;
    const QDir fds(u"/proc/self/fd"_s);
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char link[4096];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link);
        const QString target = n > 0 ? QFile::decodeName(QByteArray(link, n)) : QString();
        if (target.endsWith(u" (deleted)"_s))
            folders.append(QFileInfo(target.chopped(10)).absolutePath());
    }
    return folders;
}

void append_in_pieces(History &history, const QString &text, quint32 seed)
{
    QRandomGenerator random(seed);
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype n = std::min<qsizetype>(random.bounded(1, 70000), text.size() - at);
        history.append(QStringView(text).sliced(at, n));
        at += n;
    }
}

} // namespace

class TestFileHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // What goes to the file comes back the same, across chunk boundaries, and
    // only a small part of it stays in memory.
    void round_trip()
    {
        QTemporaryDir folder;
        FileHistory history({folder.path()});
        QCOMPARE(history.fault(), StorageFault::none);
        const QString text = capture(spilled_chars, 1);
        append_in_pieces(history, text, 2);
        QCOMPARE(history.size(), text.size());
        QVERIFY(history.disk_bytes() > text.size() / 2);
        QVERIFY(history.heap_bytes() < text.size() / 2);

        QRandomGenerator random(3);
        for (int i = 0; i < 300; ++i) {
            const qint64 pos = random.bounded(int(text.size()));
            const qint64 n = random.bounded(3 * int(TextStore::chunk_capacity));
            QCOMPARE(history.mid(pos, n), text.mid(pos, n));
            QCOMPARE(history.at(pos), text.at(pos).unicode());
        }
        // Around every chunk boundary a full chunk's way apart.
        for (qint64 pos = TextStore::chunk_capacity - 2; pos < text.size(); pos += TextStore::chunk_capacity)
            QCOMPARE(history.mid(pos, 4), text.mid(pos, 4));
        QCOMPARE(history.text(), text);
        QCOMPARE(gbk_written(history), to_gbk(text));
    }

    // Random bytes shown in text mode and kept mostly on file are saved back as they
    // came, but for the NULs: a byte that formed no character is written as itself.
    void random_bytes_saved_as_received()
    {
        QTemporaryDir folder;
        FileHistory history({folder.path()});
        QRandomGenerator random(11);
        QByteArray received(3 * spilled_chars / 2, Qt::Uninitialized);
        for (char &b : received)
            b = char(random.bounded(256));
        int pending = 0;
        LeadByteStore store;
        QString shown;
        for (qsizetype at = 0; at < received.size();) {
            const qsizetype n = std::min<qsizetype>(random.bounded(1, 5000), received.size() - at);
            shown.resize(0);
            append_text_display(QByteArrayView(received).sliced(at, n), pending, store, shown);
            history.append(shown);
            at += n;
        }
        QVERIFY(history.disk_bytes() > 0);
        QByteArray saved = gbk_written(history);
        if (const quint8 lead = held_lead_byte(pending, store))
            saved.append(char(lead));
        received.removeIf([](char b) { return b == 0; });
        QCOMPARE(saved.size(), received.size());
        QVERIFY(saved == received);
    }

    // Received bytes shown as HEX go to the file as the bytes themselves, about
    // a third of a byte per character, and are read and saved back as shown;
    // memory does not grow with them.
    void hex_display_takes_a_third_on_file()
    {
        QTemporaryDir folder;
        FileHistory history({folder.path()});
        QRandomGenerator random(21);
        QString shown;
        QByteArray bytes;
        while (shown.size() < spilled_chars) {
            bytes.resize(random.bounded(1, 6000));
            for (char &b : bytes)
                b = char(random.bounded(256));
            const qsizetype old = shown.size();
            append_hex_display(bytes, shown);
            history.append(QStringView(shown).sliced(old));
        }
        QCOMPARE(history.size(), shown.size());
        const double per_char = double(history.disk_bytes()) / double(shown.size());
        qInfo("%.3f bytes on disk per character", per_char);
        QVERIFY(per_char > 0.2);
        QVERIFY(per_char <= 0.4);
        // In memory only the chunks in use, and a few bytes for each on file.
        const qint64 chunks = shown.size() / TextStore::chunk_capacity;
        QVERIFY(chunks > 4 * TextStore::resident_chunks);
        QVERIFY(history.heap_bytes() < (TextStore::resident_chunks + 1) * (TextStore::chunk_capacity + 64) + chunks * 64);
        for (qint64 pos = TextStore::chunk_capacity - 2; pos < shown.size(); pos += 7 * TextStore::chunk_capacity)
            QCOMPARE(history.mid(pos, 5), shown.mid(pos, 5));
        QCOMPARE(history.text(), shown);
        QCOMPARE(gbk_written(history), shown.toLatin1());
    }

    // A text-mode log with Chinese lines and line noise in it goes to the file in
    // about the room of its GBK bytes, not two bytes a character, and comes back
    // and saves as it was.
    void text_with_chinese_takes_about_its_gbk_room()
    {
        QTemporaryDir folder;
        FileHistory history({folder.path()});
        QRandomGenerator random(23);
        QString text;
        while (text.size() < spilled_chars) {
            text += u"[%1] T=23.5C H=41%% V=3.301 count=%2\r\n"_s.arg(text.size(), 10).arg(random.bounded(100000));
            if (random.bounded(25) == 0)
                text += u"状态：正常，温度 23.5℃\r\n"_s;
            if (random.bounded(200) == 0)
                text += QChar(char16_t(0xEF80 + random.bounded(128))); // a stray byte
        }
        append_in_pieces(history, text, 24);
        QCOMPARE(history.size(), text.size());
        const double per_char = double(history.disk_bytes()) / double(text.size());
        qInfo("%.3f bytes on disk per character", per_char);
        QVERIFY(per_char < 1.1);
        QRandomGenerator reads(25);
        for (int i = 0; i < 200; ++i) {
            const qint64 pos = reads.bounded(int(text.size()));
            QCOMPARE(history.mid(pos, 3000), text.mid(pos, 3000));
        }
        QCOMPARE(gbk_written(history), to_gbk(text));
    }

    // HEX display with the user's typing in between, edits inside HEX runs and
    // their undo: every read and the save give what a plain string holds, and a
    // cleared history starts afresh.
    void hex_display_with_typing_edits_and_undo()
    {
        QTemporaryDir folder;
        FileHistory history({folder.path()});
        QString model;
        EditHistory undo;
        QRandomGenerator random(22);
        QByteArray bytes;
        auto edit = [&](qint64 pos, qint64 count, const QString &text) {
            const QString removed = model.mid(pos, count);
            history.remove(pos, count);
            history.insert(pos, text);
            model.replace(pos, count, text);
            undo.record({pos, removed, text, pos, pos}, EditHistory::Kind::Other);
        };
        const QString typed[] = {u"x"_s, u"note: 复位后\r\n"_s, u"é"_s, u" 0D 0A"_s, QString(40000, u'-')};
        while (model.size() < 2 * spilled_chars / 3) {
            const quint32 kind = random.bounded(20);
            if (kind < 14) { // received
                bytes.resize(random.bounded(1, 20000));
                for (char &b : bytes)
                    b = char(random.bounded(256));
                QString shown;
                append_hex_display(bytes, shown);
                history.append(shown);
                model += shown;
            } else if (kind < 16) { // typed at the end
                const QString &text = typed[random.bounded(int(std::size(typed)))];
                edit(model.size(), 0, text);
            } else if (kind < 19) { // typed over a few characters anywhere
                const qint64 pos = random.bounded(int(model.size()));
                const qint64 count = std::min<qint64>(random.bounded(4), model.size() - pos);
                edit(pos, count, typed[random.bounded(3)]);
            } else { // a stretch taken out
                const qint64 pos = random.bounded(int(model.size()));
                edit(pos, std::min<qint64>(random.bounded(100000), model.size() - pos), QString());
            }
            if (random.bounded(8) == 0) {
                // Undo of the last edit: its text out, what it removed back in.
                const std::optional<EditHistory::Edit> last = undo.take_undo();
                QVERIFY(last);
                history.remove(last->pos, last->inserted.size());
                history.insert(last->pos, last->removed);
                model.replace(last->pos, last->inserted.size(), last->removed);
            }
        }
        QCOMPARE(history.size(), model.size());
        QVERIFY(history.disk_bytes() < model.size() / 2); // most of it packed
        for (int i = 0; i < 300; ++i) {
            const qint64 pos = random.bounded(int(model.size()));
            const qint64 n = random.bounded(3 * int(TextStore::chunk_capacity));
            QCOMPARE(history.mid(pos, n), model.mid(pos, n));
        }
        QCOMPARE(history.text(), model);
        QCOMPARE(gbk_written(history), to_gbk(model));

        history.clear();
        QCOMPARE(history.size(), 0);
        QCOMPARE(history.disk_bytes(), 0);
        const QString again = capture(spilled_chars / 3, 23);
        append_in_pieces(history, again, 24);
        QCOMPARE(history.text(), again);
        QCOMPARE(gbk_written(history), to_gbk(again));
    }

    // A long capture that the user edits now and then: text removed and added
    // again, in the middle and at the end, keeps the size of the text about the
    // same, and so the file stops growing: the room freed is used again.
    void file_stops_growing_while_text_is_removed_and_added()
    {
        QTemporaryDir folder;
        FileHistory history({folder.path()});
        QRandomGenerator random(15);
        const qint64 steady = spilled_chars / 3; // still twice what stays in memory
        QString reference;
        qint64 disk_after_warm_up = 0;
        for (int round = 0; round < 40; ++round) {
            // New data at the end, then edits that take the text back to its size.
            const QString arriving = capture(steady / 4, 100 + round);
            history.append(arriving);
            reference.append(arriving);
            while (reference.size() > steady) {
                const qint64 pos = random.bounded(int(reference.size()));
                const qint64 count = std::min<qint64>(random.bounded(1, int(steady / 8)), reference.size() - steady);
                history.remove(pos, count);
                reference.remove(pos, count);
                if (random.bounded(3) == 0) {
                    const QString typed = random.bounded(2) ? u"中文"_s : u"edit\r\n"_s;
                    history.insert(pos, typed);
                    reference.insert(pos, typed);
                }
            }
            if (round == 9)
                disk_after_warm_up = history.disk_bytes();
        }
        QCOMPARE(history.size(), reference.size());
        QCOMPARE(history.mid(steady / 2, 5000), reference.mid(steady / 2, 5000));
        const qint64 disk = history.disk_bytes();
        QVERIFY(disk_after_warm_up > 0);
        QVERIFY2(disk <= disk_after_warm_up + disk_after_warm_up / 4,
                 qPrintable(u"%1 KB after 10 rounds, %2 KB after 40"_s.arg(disk_after_warm_up / 1024).arg(disk / 1024)));
        QCOMPARE(gbk_written(history), to_gbk(reference));
    }

    // The file has no name from the start: nothing is left behind.
    void file_is_unlinked()
    {
        QTemporaryDir folder;
        {
            FileHistory history({folder.path() + u"/made/here"_s});
            history.append(capture(spilled_chars, 4));
            QVERIFY(history.disk_bytes() > 0);
            QVERIFY(QDir(folder.path() + u"/made/here"_s).exists());
            QCOMPARE(QDir(folder.path() + u"/made/here"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList());
        }
    }

    // Inserts and removals anywhere in a history mostly on file, against a QString.
    void edits()
    {
        QTemporaryDir folder;
        FileHistory history({folder.path()});
        QString reference = capture(spilled_chars, 5);
        history.append(reference);
        QRandomGenerator random(6);
        for (int step = 0; step < 600; ++step) {
            const qint64 pos = random.bounded(int(reference.size()) + 1);
            const quint32 kind = random.bounded(5);
            if (kind == 0) {
                const QString s = capture(random.bounded(2 * int(TextStore::chunk_capacity)), step);
                history.insert(pos, s);
                reference.insert(pos, s);
            } else if (kind == 1) {
                const QString s = random.bounded(2) ? u"中"_s : u"x\r\n"_s;
                history.insert(pos, s);
                reference.insert(pos, s);
            } else if (kind == 2) {
                const qint64 count = random.bounded(3 * int(TextStore::chunk_capacity));
                history.remove(pos, count);
                reference.remove(pos, count);
            } else if (kind == 3) {
                history.remove(pos, 1);
                reference.remove(pos, 1);
            } else {
                const QString s = capture(random.bounded(5000), step);
                history.append(s);
                reference.append(s);
            }
            QCOMPARE(history.size(), reference.size());
            if (!reference.isEmpty()) {
                const qint64 probe = random.bounded(int(reference.size()));
                QCOMPARE(history.mid(probe, 200), reference.mid(probe, 200));
            }
        }
        QCOMPARE(history.text(), reference);
        QCOMPARE(gbk_written(history), to_gbk(reference));
    }

    // Clearing gives the room on disk back, and the history is used again.
    void clear_gives_space_back()
    {
        QTemporaryDir folder;
        FileHistory history({folder.path()});
        history.append(capture(spilled_chars, 7));
        QVERIFY(history.disk_bytes() > spilled_chars / 2);
        history.clear();
        QCOMPARE(history.size(), 0);
        QCOMPARE(history.disk_bytes(), 0);
        const QString again = capture(spilled_chars, 8);
        history.append(again);
        QVERIFY(history.disk_bytes() > 0);
        QCOMPARE(history.text(), again);
    }

    // Without a folder for the file, the history is kept in memory and says why.
    void no_folder()
    {
        QTemporaryDir folder;
        QFile plain(folder.filePath(u"plain"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        FileHistory history({folder.filePath(u"plain/kestrune"_s)}); // below a file: no folder can be made
        QCOMPARE(history.fault(), StorageFault::no_folder);
        const QString text = capture(spilled_chars, 9);
        history.append(text);
        QCOMPARE(history.disk_bytes(), 0);
        QCOMPARE(history.text(), text);
        QCOMPARE(gbk_written(history), to_gbk(text));
    }

    // The next folder is taken when the first will not do.
    void next_folder()
    {
        QTemporaryDir folder;
        QFile plain(folder.filePath(u"plain"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        FileHistory history({folder.filePath(u"plain/kestrune"_s), folder.filePath(u"second"_s)});
        QCOMPARE(history.fault(), StorageFault::none);
        history.append(capture(spilled_chars, 10));
        QVERIFY(history.disk_bytes() > 0);
    }

    // A folder of the list that another user could control is passed over: the
    // history goes to the next one, and nothing lands where the folder points.
    void folder_another_user_controls_is_passed_over_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a link in a shared temporary folder") << u"link"_s;
        QTest::newRow("a folder of another user") << u"foreign"_s;
        QTest::newRow("another user's folder anyone may write to") << u"open"_s;
    }
    void folder_another_user_controls_is_passed_over()
    {
        QFETCH(QString, planted);
        QTemporaryDir folder;
        const QString shared = folder.filePath(u"tmp"_s);   // stands for /tmp: sticky, anyone writes
        const QString elsewhere = folder.filePath(u"elsewhere"_s);
        const QString first = shared + u"/kestrune"_s;
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(elsewhere));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        if (planted == u"link"_s) {
            QVERIFY(QFile::link(elsewhere, first));
        } else {
            QVERIFY(QDir().mkpath(first));
            QCOMPARE(::chmod(QFile::encodeName(first).constData(), planted == u"open"_s ? 0777 : 0755), 0);
            if (::chown(QFile::encodeName(first).constData(), 65534, 65534) != 0)
                QSKIP("cannot give a folder to another user here");
        }
        const QString second = folder.filePath(u"cache"_s);
        FileHistory history({first, second});
        QCOMPARE(history.fault(), StorageFault::none);
        history.append(capture(spilled_chars, 13));
        QVERIFY(history.disk_bytes() > 0);
        QCOMPARE(folders_of_unlinked_files(), QStringList{second});
        const auto entries = [](const QString &path) {
            return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        };
        QCOMPARE(entries(elsewhere), QStringList());
        QCOMPARE(entries(first), QStringList());
        QCOMPARE(QFileInfo(second).permissions() & (QFile::WriteGroup | QFile::WriteOther | QFile::ReadOther),
                 QFile::Permissions());
    }

    // Our own folder, made under a lax umask, is closed to others and used.
    void a_folder_of_ours_is_made_private()
    {
        QTemporaryDir folder;
        const QString ours = folder.filePath(u"kestrune"_s);
        QVERIFY(QDir().mkpath(ours));
        QCOMPARE(::chmod(QFile::encodeName(ours).constData(), 0777), 0);
        FileHistory history({ours});
        QCOMPARE(history.fault(), StorageFault::none);
        history.append(capture(spilled_chars, 16));
        QVERIFY(history.disk_bytes() > 0);
        QCOMPARE(QFileInfo(ours).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    }

    // In the system's temporary folder itself the file has no name at any time.
    void shared_temporary_folder_holds_no_name()
    {
        QTemporaryDir folder;
        const QString shared = folder.filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        FileHistory history({shared});
        QCOMPARE(history.fault(), StorageFault::none);
        history.append(capture(spilled_chars, 14));
        QVERIFY(history.disk_bytes() > 0);
        QCOMPARE(folders_of_unlinked_files().size(), 1);
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList());
    }

    // When the file can take no more, the history goes on in memory, and
    // nothing already in it is lost, on file or not.
    void write_fails_midway()
    {
        QTemporaryDir folder;
        FileHistory history({folder.path()});
        const QString text = capture(3 * spilled_chars, 11);
        {
            const FileSizeLimit limit(1 << 20);
            append_in_pieces(history, text, 12);
            QCOMPARE(history.fault(), StorageFault::too_large);
            QVERIFY(history.disk_bytes() <= 1 << 20);
            history.insert(10, u"中间"_s);
            history.remove(10, 2);
            QCOMPARE(history.size(), text.size());
            QCOMPARE(history.text(), text);
            QCOMPARE(gbk_written(history), to_gbk(text));
        }
        // Clearing starts afresh, on file again.
        history.clear();
        QCOMPARE(history.fault(), StorageFault::none);
        history.append(text);
        QVERIFY(history.disk_bytes() > 1 << 20);
        QCOMPARE(gbk_written(history), to_gbk(text));
    }
};

QTEST_APPLESS_MAIN(TestFileHistory)
#include "test_file_history.moc"
