// SPDX-License-Identifier: MIT
// The receive box over a history that lives mostly in a temporary file: what
// the user does with it works as with one in memory, and when the file fails
// the box goes on in memory and says so.

#include "hex_capture.h"
#include "gbk_written.h"
#include "file_size_limit.h"
#include "history/text_store.h"
#include "receive/receive_box.h"
#include "text/gbk.h"

#include <QClipboard>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using kestrune::test::gbk_written;
using kestrune::test::hex_capture;
using kestrune::test::FileSizeLimit;
using kestrune::ChunkFile;
using kestrune::FileHistory;
using kestrune::ReceiveBox;
using kestrune::TextStore;

namespace {

// More characters than the history keeps in memory.
constexpr qint64 spilled_chars = 6 * TextStore::resident_chunks * TextStore::chunk_capacity;

// The box in a window at its size, its history in folders.
struct Window {
    QWidget window;
    ReceiveBox *box;

    explicit Window(const QStringList &folders) : Window(std::make_unique<FileHistory>(folders)) {}
    explicit Window(std::unique_ptr<kestrune::History> history) : box(new ReceiveBox(std::move(history), &window))
    {
        box->setGeometry(11, 22, 296, 368);
        window.resize(340, 440);
        window.show();
        box->setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Data arriving in pieces as from the line.
    void receive(const QString &text)
    {
        for (qsizetype at = 0; at < text.size(); at += 3 * 4096)
            box->append_to_receive_box(QStringView(text).sliced(at, std::min<qsizetype>(3 * 4096, text.size() - at)));
        QTRY_VERIFY_WITH_TIMEOUT(box->wrapping_done(), 20000);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(box, key, modifiers); }
};

} // namespace

class TestReceiveBoxHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Selecting from the top with the keys and copying brings back what is on file.
    void select_and_copy_from_the_file()
    {
        QTemporaryDir folder;
        Window w({folder.path()});
        const QString text = hex_capture(spilled_chars);
        w.receive(text);
        QVERIFY(w.box->disk_bytes() > spilled_chars / 6); // HEX display is on file as its bytes
        QVERIFY(w.box->toolTip().isEmpty());

        w.key(Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(w.box->verticalScrollBar()->value(), 0);
        for (int i = 0; i < 40; ++i)
            w.key(Qt::Key_PageDown, Qt::ShiftModifier);
        w.key(Qt::Key_End, Qt::ShiftModifier);
        const qint64 end = w.box->caret_position();
        QVERIFY(end > 40 * 20 * 30);
        w.key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), text.left(end));

        // Across chunk boundaries deep in the history.
        const qint64 from = 5 * TextStore::chunk_capacity - 7;
        w.box->set_selection(from, from + 3 * TextStore::chunk_capacity + 11);
        w.box->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), text.mid(from, 3 * TextStore::chunk_capacity + 11));
    }

    // Typing, deleting and undoing at the top of a history mostly on file; data
    // keeps arriving at the end meanwhile; the save holds every character.
    void edit_and_undo_on_file()
    {
        QTemporaryDir folder;
        Window w({folder.path()});
        QString reference = hex_capture(spilled_chars);
        w.receive(reference);
        w.key(Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(w.box, u"abc"_s);
        reference.insert(0, u"abc"_s);
        w.key(Qt::Key_PageDown);
        const qint64 at = w.box->caret_position();
        w.key(Qt::Key_Backspace);
        reference.remove(at - 1, 1);
        w.receive(u"41 42 "_s);
        reference += u"41 42 "_s;
        QCOMPARE(w.box->text(), reference);
        w.box->undo(); // the Backspace
        reference.insert(at - 1, hex_capture(spilled_chars).at(at - 4));
        QCOMPARE(w.box->text(), reference);
        w.box->undo(); // the typing
        reference.remove(0, 3);
        QCOMPARE(w.box->text(), reference);
        QCOMPARE(gbk_written(*w.box), kestrune::to_gbk(reference));
        w.box->redo();
        QCOMPARE(w.box->text().left(6), u"abc"_s + reference.left(3));
    }

    // Clearing the box gives the room on disk back.
    void clear_gives_space_back()
    {
        QTemporaryDir folder;
        Window w({folder.path()});
        w.receive(hex_capture(spilled_chars));
        QVERIFY(w.box->disk_bytes() > spilled_chars / 6); // HEX display is on file as its bytes
        w.box->clear();
        QCOMPARE(w.box->disk_bytes(), 0);
        QCOMPARE(w.box->text_length(), 0);
    }

    // No folder for the file: the box works in memory and its tooltip says why.
    void no_folder()
    {
        QTemporaryDir folder;
        QFile plain(folder.filePath(u"plain"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        Window w({folder.filePath(u"plain/kestrune"_s)});
        QCOMPARE(w.box->toolTip(), u"接收的数据暂存在内存中：无法创建缓存文件夹。内存中已有 0.0 MB。"_s);
        const QString text = hex_capture(spilled_chars);
        w.receive(text);
        QCOMPARE(w.box->disk_bytes(), 0);
        QCOMPARE(gbk_written(*w.box), text.toLatin1());
    }

    // The file fills up in the middle of a capture: everything received stays,
    // the rest is kept in memory, and the tooltip says why until the box is cleared.
    void file_fills_up()
    {
        QTemporaryDir folder;
        Window w({folder.path()});
        const QString text = hex_capture(3 * spilled_chars);
        {
            const FileSizeLimit limit(1 << 20);
            w.receive(text);
        }
        QVERIFY(w.box->toolTip().startsWith(u"接收的数据暂存在内存中：缓存文件已达到允许的最大长度。内存中已有 "_s));
        QCOMPARE(w.box->text_length(), text.size());
        QCOMPARE(gbk_written(*w.box), text.toLatin1());
        w.key(Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(w.box, u"x"_s);
        QCOMPARE(w.box->text(), u"x"_s + text);
        w.box->clear();
        QVERIFY(w.box->toolTip().isEmpty());
        w.receive(text);
        QVERIFY(w.box->disk_bytes() > 1 << 20);
        QVERIFY(w.box->toolTip().isEmpty());
    }

    // The disk under the file comes down to the room kept for the rest of the
    // system: the box goes on in memory, and its tooltip says so and how much
    // memory that takes, as it is when the tooltip is shown.
    void disk_down_to_its_reserve()
    {
        QTemporaryDir folder;
        constexpr qint64 disk = qint64(100) << 30;
        auto probe = [](int fd) {
            struct stat info {};
            ::fstat(fd, &info);
            return std::optional(ChunkFile::DiskSpace{disk, ChunkFile::reserve_for(disk) + (3 << 20) - info.st_blocks * 512});
        };
        Window w(std::make_unique<TextStore>(std::make_unique<ChunkFile>(QStringList{folder.path()}, probe)));
        const QString text = hex_capture(24 << 20);
        w.receive(text);
        QVERIFY(w.box->disk_bytes() <= 3 << 20);
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), w.box->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(w.box, &hover);
        const QString note = w.box->toolTip();
        const auto held = QRegularExpression(u"^接收的数据暂存在内存中：缓存文件所在的磁盘只剩留给系统的空间。内存中已有 ([0-9.]+) MB。$"_s).match(note);
        QVERIFY2(held.hasMatch(), qPrintable(note));
        // All but the 3 MB on file, which hold 9 M characters of HEX display as bytes.
        QVERIFY2(held.captured(1).toDouble() > 14, qPrintable(note));
        QCOMPARE(gbk_written(*w.box), text.toLatin1());
        w.box->clear();
        QVERIFY(w.box->toolTip().isEmpty());
    }
};

QTEST_MAIN(TestReceiveBoxHistory)
#include "test_receive_box_history.moc"
