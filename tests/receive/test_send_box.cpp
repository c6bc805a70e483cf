// SPDX-License-Identifier: MIT
// The box in the send role: what the user types, pastes and undoes, with every
// line break kept as the CR LF that is sent, and what the box writes out.

#include "history/text_store.h"
#include "receive/receive_box.h"
#include "text/gbk.h"
#include "window_places.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using namespace kestrune;
using namespace kestrune::test;

namespace {

// The send box at its size in a window, with a second tab stop beside it.
struct SendWindow {
    QWidget window;
    ReceiveBox *box;
    QLineEdit *other = new QLineEdit(&window);

    explicit SendWindow(std::unique_ptr<History> history = std::make_unique<MemoryHistory>())
        : box(new ReceiveBox(std::move(history), &window, BoxRole::send))
    {
        box->setGeometry(QRect(QPoint(11, 22), at::发送编辑框.size()));
        other->setGeometry(11, 400, 100, 24);
        window.resize(340, 440);
        window.show();
        window.activateWindow();
        box->setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    void keys(const QString &text) { QTest::keyClicks(box, text); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(box, key, modifiers); }
    void key(QKeySequence::StandardKey standard)
    {
        const QKeyCombination combo = QKeySequence(standard)[0];
        QTest::keyClick(box, combo.key(), combo.keyboardModifiers());
    }
    void paste(const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        key(QKeySequence::Paste);
    }
    QByteArray written() const
    {
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        box->write_gbk(out);
        return bytes;
    }
};

// Lines with Chinese in them, `size` characters as pasted and in the box's
// CR LF form; with `break_at_slice_end` the first slice ends on CR, CR of a
// CR LF and a surrogate pair's first half follows soon after.
struct LongPaste {
    QString text;
    QString crlf;
};
LongPaste long_paste(qsizetype size, bool break_at_slice_end)
{
    LongPaste p;
    if (break_at_slice_end) {
        const qsizetype slice = ReceiveBox::paste_slice;
        p.text = QString(slice - 2, u'a') + u"\r\r\n"_s;
        p.crlf = QString(slice - 2, u'a') + u"\r\n\r\n"_s;
        const QString pair = QString::fromUtf16(u"\U0001F600");
        p.text += QString(slice - 4, u'b') + pair;
        p.crlf += QString(slice - 4, u'b') + pair;
    }
    for (int i = 0; p.text.size() < size; ++i) {
        const QString line = u"第%1行 0123456789 ABCDEF"_s.arg(i);
        p.text += line + u'\n';
        p.crlf += line + u"\r\n"_s;
    }
    return p;
}

} // namespace

class TestSendBox : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void line_breaks_become_cr_lf_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("held");
        QTest::newRow("LF") << u"a\nb\n"_s << u"a\r\nb\r\n"_s;
        QTest::newRow("CR LF stays") << u"a\r\nb"_s << u"a\r\nb"_s;
        QTest::newRow("lone CR") << u"a\rb"_s << u"a\r\nb"_s;
        QTest::newRow("LF CR is two breaks") << u"a\n\rb"_s << u"a\r\n\r\nb"_s;
        QTest::newRow("CR CR LF") << u"\r\r\n"_s << u"\r\n\r\n"_s;
        QTest::newRow("paragraph and line separators") << u"a\u2029b\u2028c"_s << u"a\r\nb\r\nc"_s;
        QTest::newRow("tab and no-break space kept") << u"a\tb\u00A0c"_s << u"a\tb\u00A0c"_s;
        QTest::newRow("no break at all") << u"41 42 发送"_s << u"41 42 发送"_s;
    }
    void line_breaks_become_cr_lf()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, held);
        SendWindow w;
        w.paste(pasted);
        QCOMPARE(w.box->text(), held);
        QCOMPARE(w.box->caret_position(), held.size());
        w.box->set_text(pasted);
        QCOMPARE(w.box->text(), held);
        // Copying gives the line breaks as the box holds them, CR LF.
        w.key(QKeySequence::SelectAll);
        w.key(QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), held);
    }

    // The receive box keeps what came, line breaks and all.
    void the_receive_box_normalises_nothing()
    {
        ReceiveBox box;
        box.set_text(u"a\nb\rc"_s);
        QCOMPARE(box.text(), u"a\nb\rc"_s);
    }

    // No edit can leave a CR or an LF on its own, wherever inside a break it starts or ends.
    void edits_keep_a_line_break_whole_data()
    {
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        // The box holds "ab\r\ncd": the break is at 2 and 3.
        QTest::newRow("typed between CR and LF") << 3 << 3 << u"X"_s << u"abX\r\ncd"_s;
        QTest::newRow("selection from inside the break") << 3 << 5 << u"X"_s << u"abXd"_s;
        QTest::newRow("selection to inside the break") << 1 << 3 << u"X"_s << u"aXcd"_s;
        QTest::newRow("selection across the break") << 1 << 5 << u"X"_s << u"aXd"_s;
        QTest::newRow("input method between CR and LF") << 3 << 3 << u"中"_s << u"ab中\r\ncd"_s;
    }
    void edits_keep_a_line_break_whole()
    {
        QFETCH(int, anchor);
        QFETCH(int, caret);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        SendWindow w;
        w.box->set_text(u"ab\r\ncd"_s);
        w.box->set_selection(anchor, caret);
        if (typed.at(0).unicode() < 0x80) {
            w.keys(typed);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(typed);
            QApplication::sendEvent(w.box, &commit);
        }
        QCOMPARE(w.box->text(), after);
        w.box->undo();
        QCOMPARE(w.box->text(), u"ab\r\ncd"_s);
    }

    void typing_paste_and_undo()
    {
        SendWindow w;
        w.keys(u"41 42"_s);
        w.key(Qt::Key_Return);
        w.paste(u"43\n44"_s);
        QCOMPARE(w.box->text(), u"41 42\r\n43\r\n44"_s);
        // Ctrl+A and a paste replace the whole box as one step.
        w.key(QKeySequence::SelectAll);
        w.paste(u"FF"_s);
        QCOMPARE(w.box->text(), u"FF"_s);
        w.key(QKeySequence::Undo);
        QCOMPARE(w.box->text(), u"41 42\r\n43\r\n44"_s);
        w.key(QKeySequence::Undo);
        QCOMPARE(w.box->text(), u"41 42\r\n"_s);
        w.key(QKeySequence::Undo);
        QCOMPARE(w.box->text(), QString());
        QVERIFY(!w.box->can_undo());
        w.key(QKeySequence::Redo);
        w.key(QKeySequence::Redo);
        QCOMPARE(w.box->text(), u"41 42\r\n43\r\n44"_s);
        w.key(QKeySequence::Redo);
        QCOMPARE(w.box->text(), u"FF"_s);
        // Clearing drops the undo history, as the send box always did.
        w.box->clear();
        QVERIFY(!w.box->can_undo());
        QCOMPARE(w.written(), QByteArray());
    }

    // A paste of more than a slice lands over several turns of the event loop as
    // one undo step; what is done at once comes after all of it, in order.
    void a_long_paste_lands_whole_and_in_order_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("break_at_slice_end");
        QTest::addColumn<QString>("then");
        const qsizetype slice = ReceiveBox::paste_slice;
        QTest::newRow("one slice, typed after") << slice - 100 << false << u"type"_s;
        QTest::newRow("just over one slice, typed after") << slice << false << u"type"_s;
        QTest::newRow("three slices, typed after") << 3 * slice + 100 << false << u"type"_s;
        QTest::newRow("CR LF at a slice end, typed after") << 2 * slice + 100 << true << u"type"_s;
        QTest::newRow("three slices, Ctrl+Home and typed") << 3 * slice + 100 << false << u"home"_s;
        QTest::newRow("three slices, undone at once") << 3 * slice + 100 << false << u"undo"_s;
        QTest::newRow("three slices, written at once") << 3 * slice + 100 << true << u"write"_s;
        QTest::newRow("three slices, cleared at once") << 3 * slice + 100 << false << u"clear"_s;
    }
    void a_long_paste_lands_whole_and_in_order()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, break_at_slice_end);
        QFETCH(QString, then);
        const LongPaste pasted = long_paste(size, break_at_slice_end);
        const QString whole = u"A"_s + pasted.crlf + u"B"_s;
        SendWindow w;
        w.keys(u"AB"_s);
        w.key(Qt::Key_Left); // the paste goes between A and B
        QGuiApplication::clipboard()->setText(pasted.text);
        w.key(QKeySequence::Paste);
        QGuiApplication::clipboard()->clear();
        const bool sliced = pasted.text.size() > ReceiveBox::paste_slice;
        QCOMPARE(w.box->paste_landing(), sliced);
        if (sliced)
            QVERIFY(w.box->text_length() < whole.size());

        if (then == u"type"_s) {
            w.keys(u"xy"_s);
            QCOMPARE(w.box->text(), u"A"_s + pasted.crlf + u"xyB"_s);
            w.key(QKeySequence::Undo); // the typing, then the paste as one step
            QCOMPARE(w.box->text(), whole);
            w.key(QKeySequence::Undo);
            QCOMPARE(w.box->text(), u"AB"_s);
            QCOMPARE(w.box->caret_position(), 1);
        } else if (then == u"home"_s) {
            w.key(QKeySequence::MoveToStartOfDocument);
            w.keys(u"xy"_s);
            QCOMPARE(w.box->text(), u"xy"_s + whole);
        } else if (then == u"undo"_s) {
            w.key(QKeySequence::Undo);
            QCOMPARE(w.box->text(), u"AB"_s);
            w.key(QKeySequence::Redo);
            QCOMPARE(w.box->text(), whole);
        } else if (then == u"write"_s) {
            QCOMPARE(w.written(), to_gbk(whole));
        } else if (then == u"clear"_s) {
            w.box->clear();
            QCOMPARE(w.box->text(), QString());
            QVERIFY(!w.box->can_undo());
        }
        QVERIFY(!w.box->paste_landing());
        // Nothing more lands later.
        const qint64 length = w.box->text_length();
        QTest::qWait(50);
        QCOMPARE(w.box->text_length(), length);
        if (then == u"write"_s || then == u"undo"_s)
            QCOMPARE(w.box->text(), whole);
    }

    // Left to itself, a long paste lands whole at the caret, and selects nothing.
    void a_long_paste_left_alone_lands_whole_data()
    {
        QTest::addColumn<qsizetype>("digits"); // HEX digits first, no line break among them
        QTest::addColumn<qsizetype>("lines");  // characters of lines after them
        const qsizetype slice = ReceiveBox::paste_slice;
        QTest::newRow("lines") << qsizetype(0) << 3 * slice;
        QTest::newRow("a slice of digits, then lines") << slice + 10 << 2 * slice;
        QTest::newRow("digits only") << 3 * slice + 10 << qsizetype(0);
    }
    void a_long_paste_left_alone_lands_whole()
    {
        QFETCH(qsizetype, digits);
        QFETCH(qsizetype, lines);
        LongPaste pasted = long_paste(lines, lines > 0);
        pasted.text.prepend(QString(digits, u'F'));
        pasted.crlf.prepend(QString(digits, u'F'));
        SendWindow w;
        w.keys(u"41 42"_s);
        w.key(QKeySequence::SelectAll); // replaced by the paste
        w.paste(pasted.text);
        QTRY_VERIFY(!w.box->paste_landing());
        QCOMPARE(w.box->text_length(), pasted.crlf.size());
        QCOMPARE(w.box->caret_position(), pasted.crlf.size());
        QCOMPARE(w.box->anchor_position(), pasted.crlf.size());
        QCOMPARE(w.box->text(), pasted.crlf);
        w.key(QKeySequence::Undo);
        QCOMPARE(w.box->text(), u"41 42"_s);
        QCOMPARE(w.box->selected_text(), u"41 42"_s);
        w.key(QKeySequence::Redo);
        QCOMPARE(w.box->text(), pasted.crlf);
    }

    // A send's writer, run later on another thread, writes the box as it was when
    // taken; typing meanwhile waits for it and then lands as usual.
    void a_writer_keeps_the_box_as_it_was_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("a few characters") << 1;
        QTest::newRow("megabytes, more than a slice") << 40000;
    }
    void a_writer_keeps_the_box_as_it_was()
    {
        QFETCH(int, lines);
        QString text;
        QByteArray bytes;
        for (int i = 0; i < lines; ++i) {
            text += u"%1 发送 0123456789\n"_s.arg(i, 6);
            bytes += QByteArray::number(i).rightJustified(6, ' ') + " \xB7\xA2\xCB\xCD 0123456789\r\n";
        }
        SendWindow w;
        w.paste(text);
        auto writer = w.box->gbk_writer();
        QByteArray written;
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QBuffer out(&written);
            out.open(QIODevice::WriteOnly);
            writer(out);
            writer = nullptr;
        });
        w.key(QKeySequence::MoveToStartOfDocument);
        w.keys(u"x"_s);
        later.join();
        QCOMPARE(written, bytes);
        QCOMPARE(w.written(), "x" + bytes);
    }

    void tab_moves_the_focus()
    {
        SendWindow w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.box->setFocus();
        QTRY_VERIFY(w.box->hasFocus());
        QCOMPARE(w.box->focusPolicy(), Qt::StrongFocus);
        w.keys(u"a"_s);
        w.key(Qt::Key_Tab);
        QCOMPARE(w.box->text(), u"a"_s);
        QVERIFY(w.other->hasFocus());
    }

    // What the box writes is its text in GBK, over chunk boundaries and at sizes of megabytes.
    void writes_its_text_as_gbk_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << 1;
        QTest::newRow("a chunk and more") << 600;
        QTest::newRow("4 MB") << 60000;
    }
    void writes_its_text_as_gbk()
    {
        QFETCH(int, lines);
        // Each line with its bytes: ASCII, two Chinese characters, a tab, the break.
        QString text;
        QByteArray bytes;
        for (int i = 0; i < lines; ++i) {
            const QByteArray number = QByteArray::number(i).rightJustified(7, '0');
            text += QString::fromLatin1(number) + u" 发送\t0123456789 abcdefghij ABCDEFGHIJ 0123456789 xyz\n"_s;
            bytes += number + " \xB7\xA2\xCB\xCD\t0123456789 abcdefghij ABCDEFGHIJ 0123456789 xyz\r\n";
        }
        SendWindow w;
        w.paste(text);
        QCOMPARE(w.written(), bytes); // a long paste lands whole first
        QCOMPARE(w.box->text_length(), text.size() + lines);
        QCOMPARE(to_gbk(w.box->text()), bytes);
    }

    // A paste larger than the history keeps in memory goes to its file and is
    // written whole; without a folder for the file the tooltip says so.
    void history_on_file_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << true;
        QTest::newRow("no folder") << false;
    }
    void history_on_file()
    {
        QFETCH(bool, folder);
        QTemporaryDir dir;
        QFile plain(dir.filePath(u"plain"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        SendWindow w(std::make_unique<FileHistory>(
            QStringList{folder ? dir.path() : dir.filePath(u"plain/kestrune"_s)}));
        const qsizetype size = 3 * TextStore::resident_chunks * TextStore::chunk_capacity;
        QString text;
        QByteArray bytes;
        for (qsizetype i = 0; text.size() < size; ++i) {
            const QByteArray digits = QByteArray::number(i % 256, 16).rightJustified(2, '0');
            text += QString::fromLatin1(digits) + (i % 40 == 39 ? u"\n"_s : u" "_s);
            bytes += digits + (i % 40 == 39 ? "\r\n" : " ");
        }
        w.paste(text);
        w.key(QKeySequence::MoveToStartOfDocument);
        w.keys(u"x"_s);
        QCOMPARE(w.written(), "x" + bytes);
        if (folder) {
            QVERIFY(w.box->disk_bytes() > size / 2);
            QVERIFY(w.box->toolTip().isEmpty());
        } else {
            QCOMPARE(w.box->disk_bytes(), 0);
            // The reason, then the amount held (written at most once a second, fresh when shown).
            QVERIFY2(w.box->toolTip().startsWith(u"发送区的文字暂存在内存中：无法创建缓存文件夹。内存中已有 "_s),
                     qPrintable(w.box->toolTip()));
        }
    }
};

QTEST_MAIN(TestSendBox)
#include "test_send_box.moc"
