// SPDX-License-Identifier: MIT
// Ctrl+F in the receive box: the find field over the box, found text selected
// and in view, next and previous with wrap-around, "无匹配", Esc.

#include "box_window.h"
#include "receive/find_bar.h"
#include "receive/receive_controls.h"
#include "receive/receive_handler.h"
#include "text/gbk.h"

#include <QScrollBar>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrune;
using kestrune::test::Window;

namespace {

struct Controls final : ReceiveControls {
    bool hex = true;
    bool receive_hex_checked() const override { return hex; }
    void show_received_count(qint64) override {}
};

// Bytes as the line delivers them, through the handler, in HEX or text mode.
struct Line {
    Controls controls;
    ProgramState state;
    ReceiveHandler handler;
    explicit Line(ReceiveBox &box) : handler(controls, box, state) {}
    void receive(const QByteArray &bytes, bool hex)
    {
        if (controls.hex != hex && !hex)
            handler.on_receive_text_clicked();
        controls.hex = hex;
        for (qsizetype at = 0; at < bytes.size(); at += 4096)
            handler.on_byte_received(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(4096, bytes.size() - at)));
    }
};

FindBar *find_bar(const Window &w)
{
    return w.box->findChild<FindBar *>(u"查找框"_s);
}

// Whether the selection is on screen: its caret row lies within the viewport.
bool selection_in_view(const Window &w)
{
    const QRect caret = w.query(Qt::ImCursorRectangle).toRect();
    return caret.isValid() && caret.top() >= 0 && caret.bottom() <= w.box->height();
}

QByteArray filler(int lines)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i)
        bytes += "line " + QByteArray::number(i) + " ok\r\n";
    return bytes;
}

} // namespace

class TestFindBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Ctrl+F opens a field of the box, not a tab stop of the window; Esc closes it.
    void opens_and_closes()
    {
        Window w;
        QVERIFY(!find_bar(w));
        w.key(Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = find_bar(w);
        QVERIFY(bar);
        QCOMPARE(bar->parentWidget(), w.box);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->hasFocus());
        QVERIFY(!(bar->focusPolicy() & Qt::TabFocus));
        QVERIFY(w.box->geometry().contains(bar->geometry().translated(w.box->pos())));
        QTest::keyClicks(bar, u"ab"_s);
        QTest::keyClick(bar, Qt::Key_F, Qt::ControlModifier); // again: the text is selected, to be typed over
        QCOMPARE(bar->selectedText(), u"ab"_s);

        QTest::keyClick(bar, Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QVERIFY(w.box->hasFocus());
        // Tab from the box goes on to the window's next control, never into the field.
        w.key(Qt::Key_Tab);
        QVERIFY(w.other->hasFocus());
    }

    // HEX then text mode: typed text is found as shown, in either case for
    // ASCII letters, across the switch; Enter and Shift+Enter step and wrap.
    void next_and_previous_as_shown()
    {
        Window w;
        Line line(*w.box);
        line.receive(QByteArray("\x41\x0D\x0A\x42", 4), true);                 // 41 0D 0A 42
        line.receive(filler(2000), false);                                      // far below the first
        line.receive(QByteArray("\x0D\x0A", 2), true);                          // 0D 0A
        line.receive(to_gbk(u"中文 OK\r\n"_s) + filler(2000), false);
        QTRY_VERIFY(w.box->wrapping_done());
        const QString text = w.box->text();
        const qint64 first = text.indexOf(u"0D 0A"_s);
        const qint64 second = text.indexOf(u"0D 0A"_s, first + 1);
        QVERIFY(first > 0 && second > first + 20000);

        w.key(Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = find_bar(w);
        QTest::keyClicks(bar, u"0d 0a"_s);
        QTest::keyClick(bar, Qt::Key_Return);
        QTRY_COMPARE(w.box->selected_text(), u"0D 0A"_s);
        QCOMPARE(std::min(w.box->anchor_position(), w.box->caret_position()), first); // from the caret at the end, round to the top
        QVERIFY(selection_in_view(w));
        QVERIFY(bar->hasFocus());

        QTest::keyClick(bar, Qt::Key_Return);
        QTRY_COMPARE(w.box->anchor_position(), second);
        QVERIFY(selection_in_view(w));
        QTest::keyClick(bar, Qt::Key_Return); // round to the first again
        QTRY_COMPARE(w.box->anchor_position(), first);
        QTest::keyClick(bar, Qt::Key_Return, Qt::ShiftModifier); // back round to the last
        QTRY_COMPARE(w.box->anchor_position(), second);
        QTest::keyClick(bar, Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE(w.box->anchor_position(), first);
        QVERIFY(bar->status().isEmpty());

        // Chinese in text mode, and a match that spans the switch from HEX to text.
        bar->selectAll();
        bar->insert(u"0A 中文 ok"_s); // as an input method commits it
        QTest::keyClick(bar, Qt::Key_Return);
        QTRY_COMPARE(w.box->selected_text(), u"0A 中文 OK"_s);
        QCOMPARE(w.box->anchor_position(), second + 3);
        QVERIFY(selection_in_view(w));
    }

    // No match is said in the field; typing again clears it.
    void no_match()
    {
        Window w;
        w.box->append_to_receive_box(u"41 42 0D 0A "_s);
        w.box->set_selection(2, 5);
        w.key(Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = find_bar(w);
        QTest::keyClicks(bar, u"0D 0B"_s);
        QTest::keyClick(bar, Qt::Key_Return);
        QTRY_COMPARE(bar->status(), u"无匹配"_s);
        QCOMPARE(w.box->anchor_position(), 2); // the selection stays as it was
        QCOMPARE(w.box->caret_position(), 5);
        QTest::keyClick(bar, Qt::Key_Backspace);
        QVERIFY(bar->status().isEmpty());
    }

    // Esc during a search over a long history stops it: nothing is selected afterwards.
    void escape_cancels_a_search()
    {
        Window w;
        const QString hex = kestrune::test::hex_text(4 << 20); // 12 million characters, no "0D 0B"
        for (qsizetype at = 0; at < hex.size(); at += 3 << 16)
            w.box->append_to_receive_box(QStringView(hex).sliced(at, std::min<qsizetype>(3 << 16, hex.size() - at)));
        w.key(Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = find_bar(w);
        QTest::keyClicks(bar, u"0D 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18"_s);
        QTest::keyClick(bar, Qt::Key_Return);
        QVERIFY(bar->searching());
        QCOMPARE(bar->status(), u"正在查找…"_s);
        QTest::keyClick(bar, Qt::Key_Escape);
        QVERIFY(!bar->searching());
        QVERIFY(!bar->isVisible());
        QTest::qWait(200);
        QVERIFY(bar->status().isEmpty());
        QCOMPARE(w.box->anchor_position(), w.box->caret_position());
    }
};

QTEST_MAIN(TestFindBar)
#include "test_find_bar.moc"
