// SPDX-License-Identifier: MIT
#include "box_window.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QScrollBar>

using namespace Qt::StringLiterals;
using namespace kestrune;
using namespace kestrune::test;

// Drives the receive box through key, mouse, input-method and menu events via the Window helper
// and checks text, caret, anchor and selection after each step. Most checks concern how appends
// from append_to_receive_box mix with the user's edits: an append moves the caret to the end,
// drops any selection and adds no undo step, while the user's own steps still undo and redo where
// they were made. Other functions check that caret steps and deletes take CR LF and surrogate
// pairs whole, that Enter inserts CR LF, that Tab moves the focus out, how the caret moves on
// wrapped lines, mouse selection and the context menu. Each _data function supplies the rows for
// the function of the same name.
class TestReceiveBoxEditing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void typing_and_appends_interleaved()
    {
        Window w;
        w.keys(u"ab"_s);
        w.box->append_to_receive_box(u"XY"_s);
        // After the append the caret sits after XY, so c lands at the end.
        w.keys(u"c"_s); // the append took the caret to the end
        QCOMPARE(w.box->text(), u"abXYc"_s);
        w.key(QKeySequence::MoveToStartOfDocument);
        // Home then Right puts the caret at 1, so z goes between a and b.
        w.key(Qt::Key_Right);
        w.keys(u"z"_s);
        QCOMPARE(w.box->text(), u"azbXYc"_s);
        w.box->append_to_receive_box(u"W"_s);
        QCOMPARE(w.box->caret_position(), w.box->text_length());
        w.keys(u"q"_s);
        QCOMPARE(w.box->text(), u"azbXYcWq"_s);
    }

    // Whatever the user selected, the next append leaves the caret at the end
    // and nothing selected.
    void selection_lost_at_append_data()
    {
        // 0 double-clicks, 1 presses Shift+Home, 2 selects all.
        QTest::addColumn<int>("how");
        QTest::newRow("double-click on a word") << 0;
        QTest::newRow("Shift+Home") << 1;
        QTest::newRow("select all") << 2;
    }
    void selection_lost_at_append()
    {
        QFETCH(int, how);
        Window w;
        w.box->append_to_receive_box(u"hello world"_s);
        if (how == 0) {
            // The point (8, 8) falls on the first word, so a double-click selects "hello".
            QTest::mouseDClick(w.box->viewport(), Qt::LeftButton, {}, QPoint(8, 8));
            QCOMPARE(w.box->selected_text(), u"hello"_s);
        } else if (how == 1) {
            w.key(Qt::Key_Home, Qt::ShiftModifier);
            QCOMPARE(w.box->selected_text(), u"hello world"_s);
        } else {
            w.key(QKeySequence::SelectAll);
            QCOMPARE(w.box->selected_text(), u"hello world"_s);
        }
        w.box->append_to_receive_box(u"!"_s);
        QCOMPARE(w.box->selected_text(), QString());
        // 12 is the old length 11 plus the appended "!".
        QCOMPARE(w.box->caret_position(), 12);
        QCOMPARE(w.box->anchor_position(), 12);
        w.keys(u"?"_s); // typing replaces nothing
        QCOMPARE(w.box->text(), u"hello world!?"_s);
    }

    // Appends make no undo step, and the user's steps still undo where they were.
    void undo_after_append_data()
    {
        // edit picks the user's step, edited is the text expected after BBB is appended.
        QTest::addColumn<int>("edit");
        QTest::addColumn<QString>("edited");
        QTest::newRow("typed at the end") << 0 << u"AAA xyBBB"_s;
        QTest::newRow("Backspace in the middle") << 1 << u"AA xyBBB"_s;
        QTest::newRow("pasted over a selection") << 2 << u"AZ xyBBB"_s;
        QTest::newRow("Enter in the middle") << 3 << u"A\r\nAA xyBBB"_s;
    }
    void undo_after_append()
    {
        QFETCH(int, edit);
        QFETCH(QString, edited);
        Window w;
        w.box->append_to_receive_box(u"AAA xy"_s);
        QVERIFY(!w.box->can_undo());
        if (edit == 0) {
            w.box->set_selection(4, 4);
            w.keys(u"ab"_s);
            // This row's text is set here: "ab" typed at 4, between "AAA " and "xy", before BBB is
            // appended.
            edited = u"AAA abxyBBB"_s;
        } else {
            // The other edits start with the caret at 1, after the first A.
            w.key(QKeySequence::MoveToStartOfDocument);
            w.key(Qt::Key_Right);
            if (edit == 1) {
                w.key(Qt::Key_Right);
                // Right takes the caret to 2; Backspace removes the second A, giving "AA xy".
                w.key(Qt::Key_Backspace);
            } else if (edit == 2) {
                QGuiApplication::clipboard()->setText(u"Z"_s);
                w.key(Qt::Key_Right, Qt::ShiftModifier);
                // Two Shift+Right select "AA" from 1 to 3, which the paste replaces with Z.
                w.key(Qt::Key_Right, Qt::ShiftModifier);
                w.key(QKeySequence::Paste);
            } else {
                w.key(Qt::Key_Return);
            }
        }
        // BBB is appended after the edit, so undo must take back only the user's step and keep
        // BBB.
        w.box->append_to_receive_box(u"BBB"_s);
        QCOMPARE(w.box->text(), edited);
        QVERIFY(w.box->can_undo());
        w.key(QKeySequence::Undo);
        QCOMPARE(w.box->text(), u"AAA xyBBB"_s);
        QVERIFY(!w.box->can_undo());
        w.key(QKeySequence::Redo);
        QCOMPARE(w.box->text(), edited);
        w.box->append_to_receive_box(u"C"_s);
        // The append of C made no step, so undoing the redone edit still leaves C in place.
        w.box->undo();
        QCOMPARE(w.box->text(), u"AAA xyBBBC"_s);
    }

    // Consecutive typing is one step; a caret move starts another.
    void typing_is_one_undo_step()
    {
        Window w;
        w.keys(u"abc"_s);
        // Left breaks the run, so d is a second step and two undos empty the box.
        w.key(Qt::Key_Left);
        w.keys(u"d"_s);
        QCOMPARE(w.box->text(), u"abdc"_s);
        w.box->undo();
        QCOMPARE(w.box->text(), u"abc"_s);
        w.box->undo();
        QCOMPARE(w.box->text(), QString());
    }

    // Several keys, then one undo: a run of one kind of key is one step, and undo
    // gives back the text and the caret and selection from before the run.
    // Script: letters are typed, '<' Backspace, '>' Delete, '^' Home, '[' Shift+Left.
    void one_undo_after_several_keys_data()
    {
        QTest::addColumn<QString>("start"); // appended, the caret after it
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("undone");
        QTest::addColumn<qint64>("anchor"); // after the undo
        QTest::addColumn<qint64>("caret");
        // One undo takes back only the last run, e.g. "typing, then Backspace" undoes the
        // Backspace and keeps xy, and "Backspace then Delete" undoes only the Delete.
        QTest::newRow("a typed word") << QString() << u"hello"_s << u"hello"_s << QString() << 0LL << 0LL;
        QTest::newRow("Backspace three times") << u"abcdef"_s << u"<<<"_s << u"abc"_s << u"abcdef"_s << 6LL << 6LL;
        QTest::newRow("Delete three times") << u"abcdef"_s << u"^>>>"_s << u"def"_s << u"abcdef"_s << 0LL << 0LL;
        QTest::newRow("typing, then Backspace") << u"ab"_s << u"xy<"_s << u"abx"_s << u"abxy"_s << 4LL << 4LL;
        QTest::newRow("Backspace, then typing") << u"abc"_s << u"<<xy"_s << u"axy"_s << u"a"_s << 1LL << 1LL;
        QTest::newRow("Backspace then Delete") << u"abcdef"_s << u"<<^>"_s << u"bcd"_s << u"abcd"_s << 0LL << 0LL;
        // Three Shift+Left select "def" with anchor 6 and caret 3; typing XYZ replaces it, and
        // undo restores that selection.
        QTest::newRow("typing over a selection") << u"abcdef"_s << u"[[[XYZ"_s << u"abcXYZ"_s << u"abcdef"_s
                                                 << 6LL << 3LL;
        // The text is 4 UTF-16 units; two Backspaces remove the emoji's pair and then 中, and undo
        // puts the caret back at 4.
        QTest::newRow("a Backspace over a Chinese character and an emoji")
            << u"a中😀"_s << u"<<"_s << u"a"_s << u"a中😀"_s << 4LL << 4LL;
    }
    void one_undo_after_several_keys()
    {
        QFETCH(QString, start);
        QFETCH(QString, script);
        QFETCH(QString, edited);
        QFETCH(QString, undone);
        QFETCH(qint64, anchor);
        QFETCH(qint64, caret);
        Window w;
        w.box->append_to_receive_box(start);
        // Each script character becomes one key press, letters being typed as they stand.
        for (const QChar c : script) {
            if (c == u'<')
                w.key(Qt::Key_Backspace);
            else if (c == u'>')
                w.key(Qt::Key_Delete);
            else if (c == u'^')
                w.key(Qt::Key_Home);
            else if (c == u'[')
                w.key(Qt::Key_Left, Qt::ShiftModifier);
            else
                w.keys(QString(c));
        }
        QCOMPARE(w.box->text(), edited);
        w.box->undo();
        QCOMPARE(w.box->text(), undone);
        QCOMPARE(w.box->anchor_position(), anchor);
        QCOMPARE(w.box->caret_position(), caret);
        w.box->redo();
        QCOMPARE(w.box->text(), edited);
    }

    // A click inside a character puts the caret at its nearer edge, never between
    // the two halves of a surrogate pair; a byte's mark is one character too.
    void click_inside_a_character_data()
    {
        QTest::addColumn<qint64>("index"); // the character clicked
        QTest::addColumn<qreal>("part");   // how far across it
        QTest::addColumn<qint64>("caret");
        QTest::newRow("left part of 中") << 1LL << 0.3 << 1LL;
        QTest::newRow("right part of 中") << 1LL << 0.7 << 2LL;
        QTest::newRow("left part of the emoji") << 2LL << 0.3 << 2LL;
        QTest::newRow("right part of the emoji") << 2LL << 0.7 << 4LL;
        QTest::newRow("left part of a byte's mark") << 4LL << 0.3 << 4LL;
        QTest::newRow("right part of a byte's mark") << 4LL << 0.7 << 5LL;
    }
    void click_inside_a_character()
    {
        QFETCH(qint64, index);
        QFETCH(qreal, part);
        QFETCH(qint64, caret);
        Window w;
        // a, 中, an emoji (two UTF-16 units), the mark of byte 0xFF, b
        w.box->append_to_receive_box(u"a中😀b"_s);
        // Puts the caret at pos and returns the centre of its input-method rectangle in viewport
        // coordinates.
        const auto caret_x = [&w](qint64 pos) {
            w.box->set_selection(pos, pos);
            const QRect rect = w.query(Qt::ImCursorRectangle).toRect();
            return w.box->viewport()->mapFrom(w.box, rect.center());
        };
        // A high surrogate starts a pair, so the character ends two units on.
        const qint64 after = index + (w.box->text().at(index).isHighSurrogate() ? 2 : 1);
        const QPoint left = caret_x(index);
        const QPoint right = caret_x(after);
        // At least 4 px between the edges keeps 0.3 and 0.7 of the way across on different sides
        // of the middle.
        QVERIFY2(right.x() - left.x() >= 4, "the character has no width to click into");
        // Resetting the caret to 0 ensures the position checked comes from the click.
        w.box->set_selection(0, 0);
        // E.g. edges at x 20 and 40 with part 0.7 give x 34, nearer the right edge, so the caret
        // lands after the character.
        const QPoint inside(left.x() + qRound(part * (right.x() - left.x())), left.y());
        QTest::mouseClick(w.box->viewport(), Qt::LeftButton, {}, inside);
        QCOMPARE(w.box->caret_position(), caret);
        QCOMPARE(w.box->anchor_position(), caret);
    }

    void enter_inserts_cr_lf_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    }
    void enter_inserts_cr_lf()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Window w;
        w.keys(u"ab"_s);
        w.key(Qt::Key_Left);
        w.key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // "ab" with the caret at 1 gets CR LF inserted there, leaving the caret after both, at 3.
        QCOMPARE(w.box->text(), u"a\r\nb"_s);
        QCOMPARE(w.box->caret_position(), 3);
        // Backspace takes the line break as a whole.
        w.key(Qt::Key_Backspace);
        QCOMPARE(w.box->text(), u"ab"_s);
    }

    void input_method_commit()
    {
        Window w;
        w.box->append_to_receive_box(u"41 "_s);
        QVERIFY(w.box->testAttribute(Qt::WA_InputMethodEnabled));
        QVERIFY(w.query(Qt::ImEnabled).toBool());
        // A preedit string only; the box must not take it as text.
        QInputMethodEvent composing(u"zhong"_s, {});
        QApplication::sendEvent(w.box, &composing);
        QCOMPARE(w.box->text(), u"41 "_s); // what is being composed is not text yet
        // The append during composition moves the caret to the end, so the commit lands after "42
        // ".
        w.box->append_to_receive_box(u"42 "_s);
        QInputMethodEvent commit;
        commit.setCommitString(u"中文"_s);
        QApplication::sendEvent(w.box, &commit);
        QCOMPARE(w.box->text(), u"41 42 中文"_s);
        QCOMPARE(w.query(Qt::ImSurroundingText).toString(), u"41 42 中文"_s);
        // "41 42 中文" is 8 UTF-16 units and the caret is after the commit.
        QCOMPARE(w.query(Qt::ImCursorPosition).toInt(), 8);
        const QRect caret = w.query(Qt::ImCursorRectangle).toRect();
        QVERIFY(w.box->rect().contains(caret));
        // Undo removes only the committed text, keeping both appends.
        w.box->undo();
        QCOMPARE(w.box->text(), u"41 42 "_s);
    }

    void tab_moves_the_focus()
    {
        Window w;
        // The window must be active before the box can take focus.
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.box->setFocus();
        QTRY_VERIFY(w.box->hasFocus());
        QCOMPARE(w.box->focusPolicy(), Qt::StrongFocus);
        w.keys(u"a"_s);
        w.key(Qt::Key_Tab);
        // Tab inserts nothing and passes focus to the next widget, w.other.
        QCOMPARE(w.box->text(), u"a"_s);
        QVERIFY(w.other->hasFocus());
    }

    // Caret steps take CR LF and surrogate pairs whole.
    void deleting_and_stepping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("caret_after");
        const int none = int(Qt::NoModifier);
        // Backspace and Delete beside CR LF remove both characters, while a lone LF goes alone,
        // e.g. "a\n\nb" at 3 becomes "a\nb" with the caret at 2.
        QTest::newRow("Backspace after CR LF") << u"a\r\nb"_s << 3 << int(Qt::Key_Backspace) << none << u"ab"_s << 1;
        QTest::newRow("Delete before CR LF") << u"a\r\nb"_s << 1 << int(Qt::Key_Delete) << none << u"ab"_s << 1;
        QTest::newRow("Backspace after a lone LF") << u"a\n\nb"_s << 3 << int(Qt::Key_Backspace) << none << u"a\nb"_s << 2;
        QTest::newRow("Backspace after a pair") << u"a😀b"_s << 3 << int(Qt::Key_Backspace) << none << u"ab"_s << 1;
        QTest::newRow("Delete before a pair") << u"a😀b"_s << 1 << int(Qt::Key_Delete) << none << u"ab"_s << 1;
        QTest::newRow("Right over a pair") << u"a😀b"_s << 1 << int(Qt::Key_Right) << none << u"a😀b"_s << 3;
        QTest::newRow("Left over CR LF") << u"a\r\nb"_s << 3 << int(Qt::Key_Left) << none << u"a\r\nb"_s << 1;
        // Ctrl+Backspace from 11 removes "world"; Ctrl+Right from 0 and Ctrl+Left from 11 both
        // stop at 6, the start of "world".
        QTest::newRow("Ctrl+Backspace") << u"hello world"_s << 11 << int(Qt::Key_Backspace) << int(Qt::ControlModifier)
                                        << u"hello "_s << 6;
        QTest::newRow("Ctrl+Right") << u"hello world"_s << 0 << int(Qt::Key_Right) << int(Qt::ControlModifier)
                                    << u"hello world"_s << 6;
        QTest::newRow("Ctrl+Left") << u"hello world"_s << 11 << int(Qt::Key_Left) << int(Qt::ControlModifier)
                                   << u"hello world"_s << 6;
        // At the edges the key does nothing and the caret stays.
        QTest::newRow("Backspace at the start") << u"ab"_s << 0 << int(Qt::Key_Backspace) << none << u"ab"_s << 0;
        QTest::newRow("Delete at the end") << u"ab"_s << 2 << int(Qt::Key_Delete) << none << u"ab"_s << 2;
    }
    void deleting_and_stepping()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, after);
        QFETCH(int, caret_after);
        Window w;
        w.box->append_to_receive_box(text);
        w.box->set_selection(caret, caret);
        w.key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(w.box->text(), after);
        QCOMPARE(w.box->caret_position(), caret_after);
    }

    // On wrapped lines: End stays on its line though its position is the next
    // line's start, Up and Down keep the column.
    void moving_on_wrapped_lines()
    {
        Window w;
        // 6000 characters of identical bytes, so every wrapped row holds the same count, per_line.
        const QString zeros = u"00 "_s.repeated(2000); // every line holds the same bytes
        w.box->append_to_receive_box(zeros);
        const int line = QFontMetrics(w.box->font()).lineSpacing();
        // Row index of the caret: its rectangle's top relative to the viewport, divided by the
        // line spacing.
        auto caret_row = [&] { return (w.query(Qt::ImCursorRectangle).toRect().top() - w.box->viewport()->y()) / line; };
        w.key(QKeySequence::MoveToStartOfDocument);
        QCOMPARE(caret_row(), 0);
        w.key(Qt::Key_End);
        // End on row 0 gives per_line, the position at which row 1 starts, while the caret is
        // still drawn on row 0.
        const qint64 per_line = w.box->caret_position();
        QVERIFY(per_line > 0);
        QCOMPARE(per_line % 3, 0); // lines break after the space of a byte
        QCOMPARE(caret_row(), 0);
        // Right from there moves to per_line + 1 on row 1, and Home goes back to per_line, now
        // drawn on row 1.
        w.key(Qt::Key_Right);
        QCOMPARE(w.box->caret_position(), per_line + 1);
        QCOMPARE(caret_row(), 1);
        w.key(Qt::Key_Home);
        QCOMPARE(w.box->caret_position(), per_line);
        QCOMPARE(caret_row(), 1);
        w.key(Qt::Key_Right);
        // Down keeps column 1, from per_line + 1 to 2·per_line + 1.
        w.key(Qt::Key_Down);
        QCOMPARE(w.box->caret_position(), 2 * per_line + 1);
        w.key(Qt::Key_Up, Qt::ShiftModifier);
        // Shift+Up goes back to per_line + 1, selecting exactly one row's worth.
        QCOMPARE(w.box->selected_text(), zeros.mid(per_line + 1, per_line));
        // Page Down takes the view and the caret down together.
        QScrollBar *bar = w.box->verticalScrollBar();
        bar->setValue(0);
        w.key(QKeySequence::MoveToStartOfDocument);
        w.key(Qt::Key_PageDown);
        QVERIFY(bar->value() > 0);
        // The caret sits at the start of the row it is drawn on, and this holds with the bar's
        // value counting rows.
        QCOMPARE(w.box->caret_position(), (bar->value() + caret_row()) * per_line);
    }

    void mouse_selection()
    {
        Window w;
        w.box->append_to_receive_box(u"hello world\r\nsecond line"_s);
        QWidget *view = w.box->viewport();
        const int line = QFontMetrics(w.box->font()).lineSpacing();
        // Row 0 at x 5 puts the caret at 0; dragging to x 250 on row 1, past its end, selects
        // everything.
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(5, 2 + line / 2));
        QCOMPARE(w.box->caret_position(), 0);
        QTest::mouseMove(view, QPoint(250, 2 + line + line / 2));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(250, 2 + line + line / 2));
        QCOMPARE(w.box->selected_text(), u"hello world\r\nsecond line"_s);
        // A click past the end of row 0 gives 11, before CR LF; a Shift-click at the start of row
        // 1 selects CR LF, 11..13.
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(250, 2 + line / 2));
        QCOMPARE(w.box->caret_position(), 11); // past the end of a line: before its break
        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 2 + line + line / 2));
        QCOMPARE(w.box->selected_text(), u"\r\n"_s);
        w.key(QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"\r\n"_s);
        w.key(QKeySequence::Cut);
        // Cut removes the two selected characters, joining the lines.
        QCOMPARE(w.box->text(), u"hello worldsecond line"_s);
    }

    void context_menu()
    {
        Window w;
        w.box->append_to_receive_box(u"one two"_s);
        // A mouse context-menu event at (5, 5) in the viewport; the menu is then found as a child
        // of the box.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w.box->viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w.box->viewport(), &event);
        QMenu *menu = w.box->findChild<QMenu *>();
        QVERIFY(menu);
        QStringList names;
        QList<bool> enabled;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            names << action->text();
            enabled << action->isEnabled();
        }
        // Seven entries in this order, separators skipped; the third is disabled with nothing
        // selected, and triggering the last selects the whole text.
        QCOMPARE(names, (QStringList{u"撤消(&U)"_s, u"重做(&R)"_s, u"剪切(&T)"_s, u"复制(&C)"_s, u"粘贴(&P)"_s,
                                     u"删除(&D)"_s, u"全选(&A)"_s}));
        QCOMPARE(enabled.at(2), false); // nothing selected: no cut
        menu->actions().last()->trigger();
        QCOMPARE(w.box->selected_text(), u"one two"_s);
        menu->close();
    }
};

QTEST_MAIN(TestReceiveBoxEditing)
#include "test_receive_box_editing.moc"
