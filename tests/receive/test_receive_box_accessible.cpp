// SPDX-License-Identifier: MIT
// The receive box as a screen reader sees it through Qt's accessibility
// interfaces: its text read by unit, also across the chunks of a history on
// file, caret and selection both ways, and the events that tell a reader what
// changed (caught through the announcer's sink, as the offscreen platform has
// no bridge).

#include "hex_capture.h"
#include "box_window.h"
#include "history/text_store.h"
#include "receive/receive_box_accessible.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <vector>

using namespace Qt::StringLiterals;
using namespace kestrune;
using namespace kestrune::test;

namespace {

// Tests the accessible text interface of ReceiveBox: its role and state, text read by character,
// word, sentence, line, paragraph and whole, reads across a history kept mostly on file, caret and
// selection set from either side, character geometry, and the text events the announcer emits.
// init installs catch_event as ReceiveBoxAnnouncer's sink and cleanup removes it, so each event of
// a test function lands as a Told record in the static list returned by told. told_of filters that
// list by event type. Tests clear the list just before the step they check, so only that step's
// events are counted. FileWindow builds a shown box whose history is a FileHistory in a given
// folder and feeds it text in pieces.
struct Told {
    QAccessible::Event type;
    // Holds the change position for insert, remove and update events and the selection start for
    // selection changes; it stays -1 for every other type.
    int position;
    QString inserted;
    QString removed;
    // Holds the caret position for caret moves and the selection end for selection changes; it
    // stays -1 otherwise.
    int cursor;
};

// Function-local static, so the list outlives each test function; init clears it, and a test
// clears it again before any step whose events it counts.
std::vector<Told> &told()
{
    static std::vector<Told> events;
    return events;
}

// Records every event it is given, also of types not handled below, keeping only the fields its
// type carries; each static_cast relies on type() matching the event's class.
void catch_event(QAccessibleEvent *event)
{
    Told t{event->type(), -1, {}, {}, -1};
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        t.position = e->changePosition();
        t.inserted = e->textInserted();
        break;
    }
    case QAccessible::TextRemoved: {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        t.position = e->changePosition();
        t.removed = e->textRemoved();
        break;
    }
    case QAccessible::TextUpdated: {
        auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        t.position = e->changePosition();
        t.inserted = e->textInserted();
        t.removed = e->textRemoved();
        break;
    }
    case QAccessible::TextCaretMoved:
        t.cursor = static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition();
        break;
    case QAccessible::TextSelectionChanged: {
        auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
        // A backward selection, set as anchor 7 and caret 3, is recorded as position 3 and cursor
        // 7, since start and end come ordered.
        t.position = e->selectionStart();
        t.cursor = e->selectionEnd();
        break;
    }
    default:
        break;
    }
    told().push_back(t);
}

// Returns copies in arrival order, so tests can check both the count and the sequence of one kind
// of event.
std::vector<Told> told_of(QAccessible::Event type)
{
    std::vector<Told> found;
    for (const Told &t : told())
        if (t.type == type)
            found.push_back(t);
    return found;
}

// Returns null when the widget has no accessible interface or that interface offers no text
// interface.
QAccessibleTextInterface *text_of(QWidget *box)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(box);
    return iface ? iface->textInterface() : nullptr;
}

// Device log lines of ASCII and Chinese, CR LF at the end of each.
QString log_lines(qint64 chars)
{
    QString text;
    text.reserve(chars + 64);
    // Stops only after a whole line takes the size to chars or beyond, so the result may exceed
    // chars by part of a line, which the reserve of chars + 64 covers; i % 97 varies the width of
    // the first field between lines.
    for (int i = 0; text.size() < chars; ++i)
        text += u"T=%1 状态:正常 count=%2\r\n"_s.arg(i % 97).arg(i);
    return text;
}

// A box in a window with its history on file in folder.
struct FileWindow {
    QWidget window;
    ReceiveBox *box;
    // The box is a child of window, so it is deleted with the window; the window is shown and
    // exposed before any text arrives.
    explicit FileWindow(const QString &folder)
        : box(new ReceiveBox(std::make_unique<FileHistory>(QStringList{folder}), &window))
    {
        box->setGeometry(at::接收编辑框_in_group);
        window.resize(340, 440);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    void receive(const QString &text)
    {
        // Feeds the text in pieces of 3 * 4096 characters with a shorter last piece, e.g. 30000
        // characters go as 12288, 12288 and 5424, then waits up to 20 s for wrapping to finish so
        // offsets and lines are settled before any read.
        for (qsizetype at = 0; at < text.size(); at += 3 * 4096)
            box->append_to_receive_box(QStringView(text).sliced(at, std::min<qsizetype>(3 * 4096, text.size() - at)));
        QTRY_VERIFY_WITH_TIMEOUT(box->wrapping_done(), 20000);
    }
};

} // namespace

class TestReceiveBoxAccessible : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        told().clear();
        // Set before each test function so every event the box emits during it is recorded.
        ReceiveBoxAnnouncer::set_sink(&catch_event);
    }
    // Without this reset, events from later code would still be pushed into the shared list.
    void cleanup() { ReceiveBoxAnnouncer::set_sink(nullptr); }

    void an_editable_multi_line_text()
    {
        Window w;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w.box);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QVERIFY(iface->state().multiLine);
        QVERIFY(iface->state().editable);
        QVERIFY(iface->state().focusable);
        QVERIFY(!iface->state().readOnly);
        QVERIFY(iface->textInterface());
        // "hello 中文" is 8 UTF-16 units; a length of -1 reads to the end, and an end past the count
        // is clipped, so text(6, 100) gives the last two characters.
        w.box->append_to_receive_box(u"hello 中文"_s);
        QCOMPARE(iface->textInterface()->characterCount(), 8);
        QCOMPARE(iface->textInterface()->text(0, 8), u"hello 中文"_s);
        QCOMPARE(iface->textInterface()->text(0, -1), u"hello 中文"_s);
        QCOMPARE(iface->textInterface()->text(6, 100), u"中文"_s);
    }

    // By character, line, word, paragraph and all, at, before and after an offset.
    void reads_by_unit_data()
    {
        QTest::addColumn<int>("boundary");
        QTest::addColumn<int>("which"); // -1 before, 0 at, 1 after
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        // "AB CD\r\nEF 中文\r\nlast": the lines start at 0, 7 and 14; 18 characters.
        const int c = QAccessible::CharBoundary, l = QAccessible::LineBoundary, w = QAccessible::WordBoundary,
                  s = QAccessible::SentenceBoundary, p = QAccessible::ParagraphBoundary,
                  all = QAccessible::NoBoundary;
        // CR LF counts as one character, so at 5, at 6, before 7 and after 4 all give 5..7; at the
        // end and before 0 there is no character, reported as an empty range at that offset.
        QTest::newRow("char at 0") << c << 0 << 0 << u"A"_s << 0 << 1;
        QTest::newRow("char at CR: CR LF is one") << c << 0 << 5 << u"\r\n"_s << 5 << 7;
        QTest::newRow("char at LF of CR LF") << c << 0 << 6 << u"\r\n"_s << 5 << 7;
        QTest::newRow("char before 7") << c << -1 << 7 << u"\r\n"_s << 5 << 7;
        QTest::newRow("char after 4") << c << 1 << 4 << u"\r\n"_s << 5 << 7;
        QTest::newRow("char at 10") << c << 0 << 10 << u"中"_s << 10 << 11;
        QTest::newRow("char at the end") << c << 0 << 18 << QString() << 18 << 18;
        QTest::newRow("char before 0") << c << -1 << 0 << QString() << 0 << 0;
        // A line includes its CR LF; the last line has no break and ends at 18; past the last or
        // before the first line the result is empty at 18..18 or 0..0.
        QTest::newRow("line at 3") << l << 0 << 3 << u"AB CD\r\n"_s << 0 << 7;
        QTest::newRow("line at 10") << l << 0 << 10 << u"EF 中文\r\n"_s << 7 << 14;
        QTest::newRow("line after 3") << l << 1 << 3 << u"EF 中文\r\n"_s << 7 << 14;
        QTest::newRow("line before 15") << l << -1 << 15 << u"EF 中文\r\n"_s << 7 << 14;
        QTest::newRow("line at the end") << l << 0 << 18 << u"last"_s << 14 << 18;
        QTest::newRow("line after the last") << l << 1 << 15 << QString() << 18 << 18;
        QTest::newRow("line before the first") << l << -1 << 2 << QString() << 0 << 0;
        // A word runs up to the start of the next one, taking its trailing blank or line break,
        // e.g. at 3 "CD\r\n" spans 3..7; each Chinese character stands alone, so the word after
        // offset 9 is 中 at 10..11.
        QTest::newRow("word at 1") << w << 0 << 1 << u"AB "_s << 0 << 3;
        QTest::newRow("word at 3, up to the next word") << w << 0 << 3 << u"CD\r\n"_s << 3 << 7;
        QTest::newRow("word after 1") << w << 1 << 1 << u"CD\r\n"_s << 3 << 7;
        QTest::newRow("word before 4") << w << -1 << 4 << u"AB "_s << 0 << 3;
        QTest::newRow("word at 9, the blank after EF") << w << 0 << 9 << u"EF "_s << 7 << 10;
        QTest::newRow("word after 9: a Chinese character is a word") << w << 1 << 9 << u"中"_s << 10 << 11;
        QTest::newRow("word at 11") << w << 0 << 11 << u"文\r\n"_s << 11 << 14;
        QTest::newRow("word at 16") << w << 0 << 16 << u"last"_s << 14 << 18;
        // With no punctuation, a sentence ends with its line break and so matches the line rows.
        QTest::newRow("sentence at 1, ended by its line break") << s << 0 << 1 << u"AB CD\r\n"_s << 0 << 7;
        QTest::newRow("sentence after 1") << s << 1 << 1 << u"EF 中文\r\n"_s << 7 << 14;
        QTest::newRow("paragraph at 9") << p << 0 << 9 << u"EF 中文\r\n"_s << 7 << 14;
        QTest::newRow("paragraph at LF of CR LF") << p << 0 << 6 << u"AB CD\r\n"_s << 0 << 7;
        QTest::newRow("paragraph at the end") << p << 0 << 18 << u"last"_s << 14 << 18;
        // NoBoundary returns the whole text whatever the offset.
        QTest::newRow("all") << all << 0 << 5 << u"AB CD\r\nEF 中文\r\nlast"_s << 0 << 18;
    }
    void reads_by_unit()
    {
        QFETCH(int, boundary);
        QFETCH(int, which);
        QFETCH(int, offset);
        Window w;
        w.box->append_to_receive_box(u"AB CD\r\nEF 中文\r\nlast"_s);
        QAccessibleTextInterface *text = text_of(w.box);
        QVERIFY(text);
        // Starting at -2, which no row expects, catches a method that leaves start or end unset.
        int start = -2, end = -2;
        const auto type = QAccessible::TextBoundaryType(boundary);
        // which picks the method: -1 before, 1 after, 0 at the offset.
        const QString got = which < 0   ? text->textBeforeOffset(offset, type, &start, &end)
                            : which > 0 ? text->textAfterOffset(offset, type, &start, &end)
                                        : text->textAtOffset(offset, type, &start, &end);
        QTEST(got, "expected");
        QTEST(start, "start");
        QTEST(end, "end");
    }

    // A history mostly on file: units read near the edges of its chunks are the
    // text that is there, and lines follow each other without a gap.
    void units_at_chunk_edges_of_a_history_on_file_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::newRow("HEX") << true;
        QTest::newRow("text lines") << false;
    }
    void units_at_chunk_edges_of_a_history_on_file()
    {
        QFETCH(bool, hex);
        QTemporaryDir folder;
        FileWindow w(folder.path());
        const qint64 chunk = TextStore::chunk_capacity;
        // Four times the resident chunks' worth of characters: with R resident chunks the history
        // is 4·R·chunk characters, so three quarters of it is held only on file.
        const qint64 chars = 4 * TextStore::resident_chunks * chunk;
        const QString all = hex ? hex_capture(chars) : log_lines(chars);
        w.receive(all);
        // HEX uses three display characters per byte, so its file holds about chars/3 bytes and
        // chars/6 is a loose lower bound; for text lines chars/2 is used.
        QVERIFY(w.box->disk_bytes() > chars / (hex ? 6 : 2)); // HEX display is on file as its bytes
        QAccessibleTextInterface *text = text_of(w.box);
        QCOMPARE(text->characterCount(), int(all.size()));
        const qint64 resident = TextStore::resident_chunks * chunk;
        // Edges probed: the first chunk end, one further in, and two inside the part held only on
        // file, e.g. 2R·chunk and (3R+1)·chunk; each is read from two before to one after.
        for (const qint64 edge : {chunk, 7 * chunk, 2 * resident, 3 * resident + chunk}) {
            for (const qint64 pos : {edge - 2, edge - 1, edge, edge + 1}) {
                const int offset = int(pos);
                int start = -1, end = -1;
                const QString line = text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
                QVERIFY2(start <= offset && offset < end,
                         qPrintable(u"line %1..%2 at %3"_s.arg(start).arg(end).arg(offset)));
                QCOMPARE(line, all.mid(start, end - start));
                int next_start = -1, next_end = -1;
                text->textAfterOffset(offset, QAccessible::LineBoundary, &next_start, &next_end);
                // The next line starts where this one ends and the previous one ends where it
                // starts, so no text is skipped or doubled across a chunk edge.
                QCOMPARE(next_start, end);
                int before_start = -1, before_end = -1;
                text->textBeforeOffset(offset, QAccessible::LineBoundary, &before_start, &before_end);
                QCOMPARE(before_end, start);

                const QString word = text->textAtOffset(offset, QAccessible::WordBoundary, &start, &end);
                QCOMPARE(word, all.mid(start, end - start));
                QVERIFY(start <= offset && offset < end);
                const QString paragraph = text->textAtOffset(offset, QAccessible::ParagraphBoundary, &start, &end);
                QCOMPARE(paragraph, all.mid(start, end - start));
                if (hex) {
                    // "XX " per byte: a word is one byte's three characters.
                    // No line break at all: a paragraph is the piece looked at around the offset.
                    QCOMPARE(start, offset - int(ReceiveBoxAccessible::unit_reach));
                    QCOMPARE(end, offset + int(ReceiveBoxAccessible::unit_reach));
                    // offset - offset % 3 finds the byte's first character, e.g. offset 3001 gives
                    // 3000..3003, one "XX ".
                    const int byte_start = offset - offset % 3;
                    text->textAtOffset(offset, QAccessible::WordBoundary, &start, &end);
                    QCOMPARE(start, byte_start);
                    QCOMPARE(end, byte_start + 3);
                } else {
                    // A paragraph is one logical line with its CR LF.
                    QVERIFY(paragraph.endsWith(u"\r\n"_s));
                    QVERIFY(!paragraph.chopped(2).contains(u'\n'));
                    // start is 0 or right after an LF, so the paragraph starts a logical line.
                    QVERIFY(start == 0 || all.at(start - 1) == u'\n');
                }
                // Ten characters straddling the edge must match the source exactly, whichever
                // chunks hold them.
                QCOMPARE(text->text(offset - 5, offset + 5), all.mid(pos - 5, 10));
            }
        }
        // One query never reads more than a bounded piece.
        QCOMPARE(text->text(0, -1), all.left(ReceiveBoxAccessible::read_chars));
    }

    void caret_and_selection_both_ways()
    {
        Window w;
        w.box->append_to_receive_box(u"0123456789"_s);
        QAccessibleTextInterface *text = text_of(w.box);
        // After an append the caret is at the end, 10, with nothing selected.
        QCOMPARE(text->cursorPosition(), 10);
        QCOMPARE(text->selectionCount(), 0);

        w.box->set_selection(2, 6);
        // set_selection(2, 6) leaves the caret at 6, the second offset.
        QCOMPARE(text->cursorPosition(), 6);
        QCOMPARE(text->selectionCount(), 1);
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(start, 2);
        QCOMPARE(end, 6);

        told().clear();
        // The two offsets keep their order, so the anchor takes 7 and the caret 3; exactly one
        // caret move and one selection change must be told, the latter with its range ordered as
        // 3..7.
        text->setSelection(0, 7, 3); // anchor at 7, caret at 3
        QCOMPARE(w.box->anchor_position(), 7);
        QCOMPARE(w.box->caret_position(), 3);
        QCOMPARE(w.box->selected_text(), u"3456"_s);
        const auto moved = told_of(QAccessible::TextCaretMoved);
        QCOMPARE(moved.size(), size_t(1));
        QCOMPARE(moved.front().cursor, 3);
        const auto selected = told_of(QAccessible::TextSelectionChanged);
        QCOMPARE(selected.size(), size_t(1));
        QCOMPARE(selected.front().position, 3);
        QCOMPARE(selected.front().cursor, 7);

        // Removing the selection keeps the caret where it was, at 3.
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);
        QCOMPARE(w.box->caret_position(), 3);
        // Setting the cursor collapses the anchor onto it, leaving nothing selected.
        text->setCursorPosition(8);
        QCOMPARE(w.box->caret_position(), 8);
        QCOMPARE(w.box->anchor_position(), 8);
        // The keys move the caret, and the reader hears of it.
        told().clear();
        // Left from 8 steps to 7, and the caret event carries the new position.
        w.key(Qt::Key_Left);
        QCOMPARE(text->cursorPosition(), 7);
        QCOMPARE(told_of(QAccessible::TextCaretMoved).size(), size_t(1));
        QCOMPARE(told_of(QAccessible::TextCaretMoved).front().cursor, 7);
    }

    void where_a_character_is_on_screen()
    {
        Window w;
        w.box->append_to_receive_box(u"AB CD\r\nEF"_s);
        QAccessibleTextInterface *text = text_of(w.box);
        // Viewport rectangle in global coordinates, the frame characterRect answers in.
        const QRect boxes = QRect(w.box->viewport()->mapToGlobal(QPoint(0, 0)), w.box->viewport()->size());
        // Offset 4 is D on the first line and 7 is E at the start of the second.
        const QRect d = text->characterRect(4);
        QVERIFY(!d.isEmpty());
        QVERIFY(boxes.contains(d));
        const QRect e = text->characterRect(7);
        QVERIFY(e.top() > d.top()); // the next line
        QCOMPARE(text->offsetAtPoint(d.center()), 4);
        QCOMPARE(text->offsetAtPoint(e.center()), 7);
        // A point outside the viewport maps to no offset, -1.
        QCOMPARE(text->offsetAtPoint(boxes.bottomRight() + QPoint(10, 10)), -1);
    }

    // A reader scrolls the view to what it reads; the caret stays.
    void scrolls_to_a_substring()
    {
        Window w;
        QString lines;
        for (int i = 0; i < 200; ++i)
            lines += u"line %1\r\n"_s.arg(i);
        w.box->append_to_receive_box(lines);
        QTRY_VERIFY(w.box->wrapping_done());
        QAccessibleTextInterface *text = text_of(w.box);
        const int line_10 = int(lines.indexOf(u"line 10\r"_s));
        QVERIFY(text->characterRect(line_10).isEmpty()); // scrolled out at the top
        text->scrollToSubstring(line_10, line_10 + 7);
        QVERIFY(!text->characterRect(line_10).isEmpty());
        QCOMPARE(w.box->caret_position(), lines.size());
    }

    // Data arriving in many small pieces is told a few times a second, all of
    // it, in order; an edit in between is told at once, after what came before it.
    void a_flood_is_told_a_few_times_a_second()
    {
        Window w;
        QString appended;
        QElapsedTimer clock;
        clock.start();
        int piece = 0;
        // Appends a distinct piece about every millisecond for two seconds; the piece number keeps
        // pieces apart in the joined text.
        while (clock.elapsed() < 2000) {
            const QString chunk = hex_text(10) + QString::number(piece++) + u' ';
            w.box->append_to_receive_box(chunk);
            appended += chunk;
            QTest::qWait(1);
        }
        const qint64 took = clock.elapsed();
        // Two intervals give the last pending batch time to be told.
        QTest::qWait(2 * ReceiveBoxAnnouncer::interval_ms);
        const auto inserts = told_of(QAccessible::TextInserted);
        QVERIFY2(piece > 50, qPrintable(QString::number(piece)));
        // At most one insert per interval plus two, e.g. 2000 ms at a 250 ms interval would allow
        // 10 events for hundreds of pieces.
        QVERIFY2(qint64(inserts.size()) <= took / ReceiveBoxAnnouncer::interval_ms + 2,
                 qPrintable(u"%1 events for %2 pieces in %3 ms"_s.arg(inserts.size()).arg(piece).arg(took)));
        QVERIFY(inserts.size() >= 2);
        QString heard;
        // Each insert must start where the text heard so far ends, so batches arrive in order with
        // nothing lost or doubled.
        for (const Told &t : inserts) {
            QCOMPARE(t.position, int(heard.size()));
            heard += t.inserted;
        }
        QCOMPARE(heard, appended);
        QVERIFY(told_of(QAccessible::TextCaretMoved).size() <= inserts.size());

        // Data still pending goes out before an edit of the user's.
        told().clear();
        // XY is still pending when z is typed: XY is told first at appended.size(), z after it at
        // +2, and the caret ends at +3.
        w.box->append_to_receive_box(u"XY"_s);
        w.keys(u"z"_s);
        QCOMPARE(told().size() >= 2, true);
        const auto edits = told_of(QAccessible::TextInserted);
        QCOMPARE(edits.size(), size_t(2));
        QCOMPARE(edits[0].inserted, u"XY"_s);
        QCOMPARE(edits[0].position, int(appended.size()));
        QCOMPARE(edits[1].inserted, u"z"_s);
        QCOMPARE(edits[1].position, int(appended.size()) + 2);
        QCOMPARE(text_of(w.box)->cursorPosition(), int(appended.size()) + 3);

        // Removals and replacements say what went.
        told().clear();
        // Backspace removes the z just typed, told as one removal carrying it.
        w.key(Qt::Key_Backspace);
        QCOMPARE(told_of(QAccessible::TextRemoved).size(), size_t(1));
        QCOMPARE(told_of(QAccessible::TextRemoved).front().removed, u"z"_s);
        w.box->set_selection(0, 3);
        told().clear();
        // Typing over the selection 0..3 is told as one update at 0 giving the three characters
        // that went and the Q that came.
        w.keys(u"Q"_s);
        const auto updates = told_of(QAccessible::TextUpdated);
        QCOMPARE(updates.size(), size_t(1));
        QCOMPARE(updates.front().position, 0);
        QCOMPARE(updates.front().removed, appended.left(3));
        QCOMPARE(updates.front().inserted, u"Q"_s);
    }

    // More than an event carries: the end of it is told, at its place.
    void a_burst_is_told_by_its_end()
    {
        Window w;
        w.box->append_to_receive_box(u"start"_s);
        // Waiting lets the event for "start" go out before the list is cleared, so only the burst
        // is counted.
        QTest::qWait(2 * ReceiveBoxAnnouncer::interval_ms);
        told().clear();
        // Three times event_chars, e.g. 300 characters if event_chars were 100: the one insert
        // carries the last 100 at position 5 + 300 - 100 = 205.
        const QString burst = hex_text(3 * ReceiveBoxAnnouncer::event_chars);
        w.box->append_to_receive_box(burst);
        QTRY_COMPARE(told_of(QAccessible::TextInserted).size(), size_t(1));
        const Told t = told_of(QAccessible::TextInserted).front();
        QCOMPARE(t.inserted, burst.right(ReceiveBoxAnnouncer::event_chars));
        QCOMPARE(t.position, int(5 + burst.size() - ReceiveBoxAnnouncer::event_chars));
        // Clearing says what went, up to the same bound.
        told().clear();
        // Clearing is told as one removal holding the first event_chars characters of the old
        // text.
        w.box->clear();
        QCOMPARE(told_of(QAccessible::TextRemoved).size(), size_t(1));
        QCOMPARE(told_of(QAccessible::TextRemoved).front().removed,
                 QString(u"start"_s + burst).left(ReceiveBoxAnnouncer::event_chars));
        QCOMPARE(text_of(w.box)->characterCount(), 0);
    }

    // Offsets are ints: a longer history is read through a window that holds the caret.
    void a_window_on_a_history_longer_than_offsets_reach()
    {
        Window w;
        // Offsets count from the start of a 1000-character window over the history.
        w.box->announcer().set_window_chars(1000);
        const QString all = log_lines(10'000);
        w.box->append_to_receive_box(all);
        QAccessibleTextInterface *text = text_of(w.box);
        // The window holds the caret in its middle; with the caret at the end only 500 characters
        // precede it, so offset 0 is all.size() - 500.
        const qint64 start = all.size() - 500; // the caret in the middle of the window
        QCOMPARE(text->characterCount(), 500);
        QCOMPARE(text->cursorPosition(), 500);
        QCOMPARE(text->text(0, 20), all.mid(start, 20));
        int s = -1, e = -1;
        // Offset 499 is the LF of the last CR LF, and the pair is one character starting at 498.
        QCOMPARE(text->textAtOffset(499, QAccessible::CharBoundary, &s, &e), u"\r\n"_s);
        QCOMPARE(s, 498);

        // At the start of the document the window starts at 0 and is full, 1000 characters with
        // the caret at 0.
        w.key(QKeySequence::MoveToStartOfDocument);
        QCOMPARE(text->cursorPosition(), 0);
        QCOMPARE(text->characterCount(), 1000);
        QCOMPARE(text->text(0, 20), all.left(20));
        // Appends take the caret to the end, and the window follows.
        w.box->append_to_receive_box(u"tail"_s);
        // The append moved the caret to the end, and the window moved with it, so the last four
        // characters are the tail.
        QCOMPARE(text->text(text->characterCount() - 4, text->characterCount()), u"tail"_s);
        QCOMPARE(text->cursorPosition(), text->characterCount());
    }
};

QTEST_MAIN(TestReceiveBoxAccessible)
#include "test_receive_box_accessible.moc"
