// SPDX-License-Identifier: MIT
// The receive box's editing: keys, mouse, input method, clipboard, undo, context menu.

#include "receive/receive_box.h"
#include "text/gbk.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace kestrune {

namespace {

// How far word motions and double-click look for the end of a word.
constexpr qint64 word_reach = 1 << 16;
// How much text around the caret the input method is told about.
constexpr qint64 surrounding_reach = 256;

// Every character falls in one of four classes; word motions, Ctrl+Backspace/Delete and
// double-click move over a run of one class, and a Break always counts as a run of its own.
enum class CharClass { Word, Blank, Break, Other };

CharClass class_of(char16_t c)
{
    if (c == u' ' || c == u'\t')
        return CharClass::Blank;
    if (c == u'\r' || c == u'\n')
        return CharClass::Break;
    // Both halves of a surrogate pair count as Word, so a motion that walks by class never stops
    // between them, and letters outside the BMP join the word around them.
    if (c == u'_' || QChar(c).isLetterOrNumber() || QChar::isSurrogate(c))
        return CharClass::Word;
    return CharClass::Other;
}

// Typed text is accepted only if it is not empty and holds no C0 control character and no DEL, so
// keys such as Enter or Ctrl+letter fall through to their own handling instead of being inserted.
bool acceptable_typed(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

// One row of the motion table in keyPressEvent: a standard key, the Motion it performs, stored as
// an int, and whether the anchor stays put so that the selection grows.
struct MotionKey {
    QKeySequence::StandardKey key;
    int motion;
    bool select;
};

} // namespace

// ---- caret ----

qint64 ReceiveBox::unit_after(qint64 pos) const
{
    // Returns the length of the unit starting at pos: 2 for CR LF or a surrogate pair, otherwise
    // 1, and 0 at or past the end, so the caret never lands between the two halves.
    if (pos >= text_->size())
        return 0;
    const char16_t c = text_->at(pos);
    const char16_t next = text_->at(pos + 1);
    if ((c == u'\r' && next == u'\n') || (QChar::isHighSurrogate(c) && QChar::isLowSurrogate(next)))
        return 2;
    return 1;
}

qint64 ReceiveBox::unit_before(qint64 pos) const
{
    // The mirror of unit_after: the length of the unit ending at pos, 0 at the start. For "a\r\n"
    // with pos 3 it returns 2, so Backspace removes the whole break.
    if (pos <= 0)
        return 0;
    const char16_t c = text_->at(pos - 1);
    const char16_t before = pos >= 2 ? text_->at(pos - 2) : char16_t(0);
    if ((c == u'\n' && before == u'\r') || (QChar::isLowSurrogate(c) && QChar::isHighSurrogate(before)))
        return 2;
    return 1;
}

// Ctrl+Right: over the rest of this word (or run of other characters), then the blanks after it.
qint64 ReceiveBox::word_end(qint64 pos) const
{
    // Example: in "foo  bar" from 0, the first run of Word ends at 3, the blanks run to 5, and 5
    // is returned. Neither run is followed past word_reach characters, so the cost stays bounded
    // on huge histories.
    const qint64 size = text_->size();
    if (pos >= size)
        return size;
    const qint64 limit = std::min(size, pos + word_reach);
    const CharClass first = class_of(text_->at(pos));
    // A line break is a stop of its own: from a CR the caret steps over the whole CR LF and goes
    // no further.
    if (first == CharClass::Break)
        return pos + unit_after(pos);
    // Starting on a blank skips the first loop, so the caret goes only to the end of the blank
    // run.
    if (first != CharClass::Blank)
        while (pos < limit && class_of(text_->at(pos)) == first)
            ++pos;
    while (pos < limit && class_of(text_->at(pos)) == CharClass::Blank)
        ++pos;
    return pos;
}

// Ctrl+Left: back over blanks, then to the start of the word before them.
qint64 ReceiveBox::word_start(qint64 pos) const
{
    if (pos <= 0)
        return 0;
    // Example: in "foo  bar" from 5, the blanks are passed back to 3, then the Word run back to 0.
    // The search never goes back further than word_reach characters.
    const qint64 limit = std::max<qint64>(0, pos - word_reach);
    while (pos > limit && class_of(text_->at(pos - 1)) == CharClass::Blank)
        --pos;
    // Blanks all the way to the start of the text leave nothing before them, so the motion ends at
    // 0.
    if (pos == 0)
        return 0;
    const CharClass last = class_of(text_->at(pos - 1));
    // Just after a line break, the whole break (CR LF or a lone LF) is stepped over, and no
    // further.
    if (last == CharClass::Break)
        return pos - unit_before(pos);
    while (pos > limit && class_of(text_->at(pos - 1)) == last)
        --pos;
    return pos;
}

void ReceiveBox::move_caret(qint64 pos, bool keep_anchor, bool at_line_end)
{
    // Every caret move goes through here: the position is clamped into the text, and a
    // non-selecting move collapses the selection onto the caret.
    caret_ = std::clamp<qint64>(pos, 0, text_->size());
    if (!keep_anchor)
        anchor_ = caret_;
    caret_at_line_end_ = at_line_end;
    // A caret move closes the history's current step before the view is scrolled to the caret.
    history_.end_step();
    ensure_caret_visible();
    show_now();
}

void ReceiveBox::apply_motion(Motion motion, bool select)
{
    // from and to are the selection's edges in text order, whichever of anchor and caret comes
    // first.
    const qint64 from = std::min(anchor_, caret_);
    const qint64 to = std::max(anchor_, caret_);
    const bool vertical = motion == Motion::NextLine || motion == Motion::PreviousLine
                          || motion == Motion::NextPage || motion == Motion::PreviousPage;
    const qint64 line_start = caret_line_start();
    // goal_x_ is negative outside a run of vertical moves. The first Up or Down takes the caret's
    // x in its line, and later moves keep aiming for that x, so passing a short line does not pull
    // the caret to the left for good.
    if (vertical && goal_x_ < 0)
        goal_x_ = layout_.x_in_line(line_start, caret_);
    const qreal goal = goal_x_;
    qint64 pos = caret_;
    bool at_end = false;
    switch (motion) {
    case Motion::NextChar:
        // Without Shift, Right on a selection only collapses it to its far edge; the same goes for
        // Left and the near edge.
        pos = (!select && from != to) ? to : caret_ + unit_after(caret_);
        break;
    case Motion::PreviousChar:
        pos = (!select && from != to) ? from : caret_ - unit_before(caret_);
        break;
    case Motion::NextWord:
        pos = word_end(caret_);
        break;
    case Motion::PreviousWord:
        pos = word_start(caret_);
        break;
    case Motion::StartOfLine:
        pos = line_start;
        break;
    case Motion::EndOfLine: {
        const LineSpan line = layout_.span(line_start);
        pos = line.content_end;
        // A soft (wrapped) line ends at the same position where the next one starts, so at_end
        // records that the caret belongs at the end of this visual line.
        at_end = line.soft;
        break;
    }
    case Motion::StartOfDocument:
        pos = 0;
        break;
    case Motion::EndOfDocument:
        pos = text_->size();
        break;
    case Motion::NextLine:
    case Motion::PreviousLine:
    case Motion::NextPage:
    case Motion::PreviousPage: {
        const bool page = motion == Motion::NextPage || motion == Motion::PreviousPage;
        // A page is one line less than the view shows, and at least 1: with 20 visible lines the
        // caret and the view move by 19, which keeps one line of context.
        const qint64 n = page ? std::max(visible_lines() - 1, 1) : 1;
        const bool down = motion == Motion::NextLine || motion == Motion::NextPage;
        const qint64 target = down ? layout_.lines_after(line_start, n) : layout_.lines_before(line_start, n);
        if (target == line_start && !page)
            break; // no line further that way: the caret stays
        if (page) {
            // The view moves by the same number of lines as the caret.
            top_ = down ? layout_.lines_after(top_, n) : layout_.lines_before(top_, n);
        }
        // The caret goes to the point nearest the remembered x in the target line; at_end is set
        // when that point is the end of a wrapped line.
        pos = layout_.pos_in_line(layout_.span(target), goal, at_end);
        break;
    }
    }
    // The anchor stays only when selecting, so Shift with any motion extends the selection from
    // where it began.
    move_caret(pos, select, at_end);
    // goal_x_ is restored after move_caret so that the next Up or Down aims for the same x.
    if (vertical)
        goal_x_ = goal;
    else
        goal_x_ = -1;
}

// ---- edits ----

// Between the CR and the LF of one line break.
bool ReceiveBox::splits_line_break(qint64 pos) const
{
    // Only true strictly between a CR and the LF right after it; at 0 there is nothing before, so
    // it is false.
    return pos > 0 && text_->at(pos - 1) == u'\r' && text_->at(pos) == u'\n';
}

void ReceiveBox::keep_line_breaks_whole(qint64 &pos, qint64 &removed) const
{
    // Only a send box keeps CR LF pairs whole; other roles leave the edit's range as given.
    if (role_ != BoxRole::send)
        return;
    // Every line break stays one CR LF: an edit that starts or ends inside one
    // takes the whole break, an insertion goes before it.
    qint64 end = pos + removed;
    // Example with "a\r\nb": an edit at 2 moves back to 1. With removed 0 the insertion lands
    // before the CR; with removed 1 the end stays at 3 and removed becomes 2, so the whole break
    // goes.
    if (splits_line_break(pos))
        --pos;
    if (removed == 0)
        end = pos;
    else if (splits_line_break(end))
        ++end;
    removed = end - pos;
}

void ReceiveBox::user_edit(qint64 pos, qint64 removed, QString inserted, EditHistory::Kind kind)
{
    // A paste still landing is finished first, so its record comes before this edit in the history
    // and the positions used below match the text.
    finish_paste();
    keep_line_breaks_whole(pos, removed);
    // In a send box, inserted text is rewritten so that each of its line breaks is CR LF, the same
    // form keep_line_breaks_whole protects.
    if (role_ == BoxRole::send)
        inserted = with_crlf_line_breaks(std::move(inserted));
    if (removed == 0 && inserted.isEmpty())
        return;
    // The record is built before replace_text, so it holds the text about to be removed and the
    // caret and anchor as they were for undo.
    EditHistory::Edit edit{pos, text_->mid(pos, removed), inserted, anchor_, caret_};
    replace_text(pos, removed, inserted);
    history_.record(std::move(edit), kind);
    // After an edit the caret sits just after the inserted text, with no selection; a pure
    // deletion leaves it at pos.
    caret_ = anchor_ = pos + inserted.size();
    caret_at_line_end_ = false;
    goal_x_ = -1;
    settle(true);
}

void ReceiveBox::insert_typed(QString text, EditHistory::Kind kind)
{
    const qint64 from = std::min(anchor_, caret_);
    user_edit(from, std::max(anchor_, caret_) - from, std::move(text), kind);
}

void ReceiveBox::revert(const EditHistory::Edit &edit, bool undoing)
{
    // Undoing finds the edit's inserted text in place and puts back what it removed; redoing does
    // the reverse.
    const QString &now = undoing ? edit.inserted : edit.removed;
    const QString &then = undoing ? edit.removed : edit.inserted;
    // Records hold positions before any later append, so they still match; if
    // the text says otherwise the history is dropped rather than misapplied.
    if (edit.pos + now.size() > text_->size() || text_->mid(edit.pos, now.size()) != now) {
        history_.clear();
        return;
    }
    replace_text(edit.pos, now.size(), then);
    // Undo restores the selection from before the edit, clamped in case the text is now shorter;
    // redo puts the caret after the text put back.
    if (undoing) {
        anchor_ = std::clamp<qint64>(edit.anchor_before, 0, text_->size());
        caret_ = std::clamp<qint64>(edit.caret_before, 0, text_->size());
    } else {
        caret_ = anchor_ = edit.pos + then.size();
    }
    caret_at_line_end_ = false;
    goal_x_ = -1;
    settle(true);
}

void ReceiveBox::undo()
{
    finish_paste();
    if (const auto edit = history_.take_undo())
        revert(*edit, true);
}

void ReceiveBox::redo()
{
    finish_paste();
    if (const auto edit = history_.take_redo())
        revert(*edit, false);
}

void ReceiveBox::copy() const
{
    finish_paste();
    // Marks for raw bytes are taken out of the selected text before it reaches the clipboard; with
    // no selection the clipboard is left as it is.
    if (anchor_ != caret_)
        QGuiApplication::clipboard()->setText(without_raw_byte_marks(selected_text()));
}

void ReceiveBox::cut()
{
    finish_paste();
    if (anchor_ == caret_)
        return;
    // copy() finishes any paste and sets the clipboard before the selection is removed as one
    // undoable edit.
    copy();
    delete_selection();
}

void ReceiveBox::paste()
{
    finish_paste();
    QString text = QGuiApplication::clipboard()->text();
    // A paste of at most paste_slice characters is an ordinary edit; an empty clipboard does
    // nothing, not even removing the selection.
    if (text.size() <= paste_slice) {
        if (!text.isEmpty())
            insert_typed(std::move(text), EditHistory::Kind::Other);
        return;
    }
    // The selection goes now; the text lands a slice a turn, one undo step in all.
    qint64 pos = std::min(anchor_, caret_);
    qint64 removed = std::max(anchor_, caret_) - pos;
    // The same CR LF rule as user_edit is applied here, since this path does not go through it.
    keep_line_breaks_whole(pos, removed);
    // The record starts with the removed text and a null inserted string, which land_paste_slice
    // fills in as it goes.
    EditHistory::Edit edit{pos, text_->mid(pos, removed), QString(), anchor_, caret_};
    replace_text(pos, removed, {});
    // paste_ holds the whole pasted text, how much of it has landed, where the next slice goes and
    // the pending record.
    paste_ = LandingPaste{std::move(text), 0, pos, std::move(edit)};
    land_paste_slice();
    // If the first slice was not the last, the timer lands the rest, and any user action calls
    // finish_paste first.
    if (paste_)
        paste_timer_.start(0, this);
}

void ReceiveBox::land_paste_slice()
{
    LandingPaste &paste = *paste_;
    const qsizetype size = paste.text.size();
    // A slice is paste_slice characters from where the last one stopped, cut short at the end of
    // the text.
    qsizetype end = std::min(paste.taken + paste_slice, size);
    // A slice never ends inside CR LF or a surrogate pair: each lands whole.
    while (end < size && (paste.text[end - 1] == u'\r' || paste.text[end - 1].isHighSurrogate()))
        ++end;
    // taken counts characters of the pasted text, and at counts characters in the box; the two
    // differ once CR has been added before LF.
    QString piece = paste.text.sliced(paste.taken, end - paste.taken);
    if (role_ == BoxRole::send)
        piece = with_crlf_line_breaks(std::move(piece));
    replace_text(paste.at, 0, piece);
    // The record shares the pasted text while no line break has changed (a HEX
    // dump); from the first that has, it is built as the slices land.
    const bool changed = piece.size() != end - paste.taken;
    // Earlier slices landed unchanged, so the record's inserted text can start as the same prefix
    // of the pasted text.
    if (changed && paste.edit.inserted.isNull()) {
        QString inserted;
        inserted.reserve(size + size / 8); // room for CR before LF
        inserted.append(QStringView(paste.text).first(paste.taken));
        paste.edit.inserted = std::move(inserted);
    }
    // Once the record builds its own text, every later slice, changed or not, is appended to it.
    if (!paste.edit.inserted.isNull())
        paste.edit.inserted += piece;
    paste.at += piece.size();
    paste.taken = end;
    caret_ = anchor_ = paste.at;
    caret_at_line_end_ = false;
    goal_x_ = -1;
    // On the last slice the paste is recorded as one step of kind Other, and paste_ is emptied so
    // that finish_paste's loop ends.
    if (paste.taken == size) {
        if (paste.edit.inserted.isNull())
            paste.edit.inserted = paste.text;
        history_.record(std::move(paste.edit), EditHistory::Kind::Other);
        paste_.reset();
        paste_timer_.stop();
    }
    settle(true);
}

void ReceiveBox::finish_paste() const
{
    auto *self = const_cast<ReceiveBox *>(this);
    // Slices land one after another until the paste is done; after this, positions and the history
    // no longer depend on a paste in progress.
    while (self->paste_)
        self->land_paste_slice();
}

void ReceiveBox::delete_selection()
{
    // Replacing the selection with nothing removes it as one Other step; with no selection
    // user_edit returns without a record.
    insert_typed({}, EditHistory::Kind::Other);
}

void ReceiveBox::select_all()
{
    finish_paste();
    anchor_ = 0;
    // The anchor is set to 0 first, and the caret moves to the end keeping it, so the whole text
    // is selected.
    move_caret(text_->size(), true);
    publish_selection();
}

void ReceiveBox::publish_selection() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Only on platforms with a selection clipboard (X11's primary selection) is the selected text
    // offered there.
    if (anchor_ != caret_ && clipboard->supportsSelection())
        clipboard->setText(without_raw_byte_marks(selected_text()), QClipboard::Selection);
}

// ---- keys ----

bool ReceiveBox::event(QEvent *event)
{
    // The tooltip shows the amount held in memory as it is now.
    if (event->type() == QEvent::ToolTip)
        show_storage(true);
    // Keys the box handles itself are not window shortcuts while it has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        // The key is taken from the window's shortcuts when it is one of these standard editing
        // keys, Home, End, Backspace, or it types text.
        auto *key = static_cast<QKeyEvent *>(event);
        const bool ours = key == QKeySequence::Copy || key == QKeySequence::Cut || key == QKeySequence::Paste
                          || key == QKeySequence::Undo || key == QKeySequence::Redo
                          || key == QKeySequence::SelectAll || key == QKeySequence::Delete
                          || key == QKeySequence::Find
                          || key == QKeySequence::DeleteStartOfWord || key == QKeySequence::DeleteEndOfWord
                          || key->key() == Qt::Key_Home || key->key() == Qt::Key_End
                          || key->key() == Qt::Key_Backspace || acceptable_typed(key->text());
        // A combination with Alt that types nothing stays a window shortcut, such as a menu
        // mnemonic, even if it matches a key above.
        if (ours && !(key->modifiers() & Qt::AltModifier && !acceptable_typed(key->text()))) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void ReceiveBox::keyPressEvent(QKeyEvent *event)
{
    finish_paste(); // what the user does next comes after a paste still landing
    // The table is checked in order, and the first standard key the event matches decides the
    // motion; the platform decides which key presses match.
    static const MotionKey motions[] = {
        {QKeySequence::MoveToNextChar, int(Motion::NextChar), false},
        {QKeySequence::MoveToPreviousChar, int(Motion::PreviousChar), false},
        {QKeySequence::MoveToNextWord, int(Motion::NextWord), false},
        {QKeySequence::MoveToPreviousWord, int(Motion::PreviousWord), false},
        {QKeySequence::MoveToNextLine, int(Motion::NextLine), false},
        {QKeySequence::MoveToPreviousLine, int(Motion::PreviousLine), false},
        {QKeySequence::MoveToStartOfLine, int(Motion::StartOfLine), false},
        {QKeySequence::MoveToEndOfLine, int(Motion::EndOfLine), false},
        {QKeySequence::MoveToNextPage, int(Motion::NextPage), false},
        {QKeySequence::MoveToPreviousPage, int(Motion::PreviousPage), false},
        {QKeySequence::MoveToStartOfDocument, int(Motion::StartOfDocument), false},
        {QKeySequence::MoveToEndOfDocument, int(Motion::EndOfDocument), false},
        {QKeySequence::SelectNextChar, int(Motion::NextChar), true},
        {QKeySequence::SelectPreviousChar, int(Motion::PreviousChar), true},
        {QKeySequence::SelectNextWord, int(Motion::NextWord), true},
        {QKeySequence::SelectPreviousWord, int(Motion::PreviousWord), true},
        {QKeySequence::SelectNextLine, int(Motion::NextLine), true},
        {QKeySequence::SelectPreviousLine, int(Motion::PreviousLine), true},
        {QKeySequence::SelectStartOfLine, int(Motion::StartOfLine), true},
        {QKeySequence::SelectEndOfLine, int(Motion::EndOfLine), true},
        {QKeySequence::SelectNextPage, int(Motion::NextPage), true},
        {QKeySequence::SelectPreviousPage, int(Motion::PreviousPage), true},
        {QKeySequence::SelectStartOfDocument, int(Motion::StartOfDocument), true},
        {QKeySequence::SelectEndOfDocument, int(Motion::EndOfDocument), true},
    };
    // The window's Tab moves the focus; Esc belongs to the window as well.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab || event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    for (const MotionKey &m : motions) {
        if (event->matches(m.key)) {
            apply_motion(Motion(m.motion), m.select);
            // A selecting motion also offers the new selection to the selection clipboard.
            if (m.select)
                publish_selection();
            return;
        }
    }
    // The selection's edges in text order, computed once for the deleting keys below.
    const qint64 from = std::min(anchor_, caret_);
    const qint64 to = std::max(anchor_, caret_);
    if (event == QKeySequence::Find) {
        open_find();
    } else if (event == QKeySequence::SelectAll) {
        select_all();
    } else if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::Cut) {
        cut();
    } else if (event == QKeySequence::Paste) {
        paste();
    } else if (event == QKeySequence::Undo) {
        undo();
    } else if (event == QKeySequence::Redo) {
        redo();
    } else if (event == QKeySequence::InsertParagraphSeparator || event == QKeySequence::InsertLineSeparator) {
        // Enter always types CR LF, also outside a send box, as one Typing step.
        insert_typed(u"\r\n"_s, EditHistory::Kind::Typing);
    } else if (event == QKeySequence::DeleteStartOfWord) {
        // With a selection, Ctrl+Backspace removes just the selection; otherwise it removes back
        // to where Ctrl+Left would go.
        if (from != to)
            delete_selection();
        else
            user_edit(word_start(caret_), caret_ - word_start(caret_), {}, EditHistory::Kind::Other);
    } else if (event == QKeySequence::DeleteEndOfWord) {
        if (from != to)
            delete_selection();
        else
            user_edit(caret_, word_end(caret_) - caret_, {}, EditHistory::Kind::Other);
    } else if (event == QKeySequence::Delete) {
        if (from != to)
            delete_selection();
        else
            user_edit(caret_, unit_after(caret_), {}, EditHistory::Kind::Delete);
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
        // Backspace counts only without modifiers or with Shift alone; with no selection it
        // removes one whole unit, so CR LF or a surrogate pair goes at once.
        if (from != to)
            delete_selection();
        else
            user_edit(caret_ - unit_before(caret_), unit_before(caret_), {}, EditHistory::Kind::Backspace);
    } else if (acceptable_typed(event->text())
               && (!(event->modifiers() & Qt::ControlModifier) || (event->modifiers() & Qt::AltModifier))) {
        // Text is typed when Ctrl is not held, or when Ctrl and Alt are held together.
        insert_typed(event->text());
    } else {
        event->ignore();
        return;
    }
    event->accept();
}

// ---- input method ----

void ReceiveBox::inputMethodEvent(QInputMethodEvent *event)
{
    finish_paste();
    // Committed text, or a replacement the input method asks for, is one Typing edit; a preedit
    // change alone edits nothing.
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        qint64 from = std::min(anchor_, caret_);
        qint64 to = std::max(anchor_, caret_);
        // The replacement range is given relative to the caret and is clamped into the text, so a
        // bad start or length cannot reach outside it.
        if (event->replacementLength() > 0) {
            from = std::clamp<qint64>(caret_ + event->replacementStart(), 0, text_->size());
            to = std::clamp<qint64>(from + event->replacementLength(), from, text_->size());
        }
        user_edit(from, to - from, event->commitString(), EditHistory::Kind::Typing);
    }
    // The preedit string is not part of the text: it is only kept for drawing, with its cursor at
    // its end unless a Cursor attribute says otherwise.
    preedit_ = event->preeditString();
    preedit_cursor_ = int(preedit_.size());
    for (const QInputMethodEvent::Attribute &a : event->attributes())
        if (a.type == QInputMethodEvent::Cursor)
            preedit_cursor_ = std::clamp(a.start, 0, int(preedit_.size()));
    restart_blink();
    viewport()->update();
    event->accept();
}

QVariant ReceiveBox::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The input method sees at most surrounding_reach characters on each side of the caret, and
    // positions are given relative to around: with the caret at 1000, around is 744 and the cursor
    // position is 256.
    const qint64 around = std::max<qint64>(caret_ - surrounding_reach, 0);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle:
        return caret_rect().translated(viewport()->pos());
    case Qt::ImFont:
        return text_font_;
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImMaximumTextLength:
        return QVariant();
    case Qt::ImAbsolutePosition:
        return caret_;
    case Qt::ImCursorPosition:
        return int(caret_ - around);
    case Qt::ImAnchorPosition:
        // An anchor outside the 512 characters around the caret is clamped into them, so the
        // reported position stays inside the surrounding text.
        return int(std::clamp<qint64>(anchor_ - around, 0, 2 * surrounding_reach));
    case Qt::ImSurroundingText:
        return text_->mid(around, 2 * surrounding_reach);
    case Qt::ImTextBeforeCursor:
        return text_->mid(around, caret_ - around);
    case Qt::ImTextAfterCursor:
        return text_->mid(caret_, surrounding_reach);
    case Qt::ImCurrentSelection:
        return selected_text().left(4 * surrounding_reach);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- mouse ----

qint64 ReceiveBox::hit(QPoint point, bool &at_line_end) const
{
    // Rows are counted from the top margin; a point above the margin counts as row 0.
    const int row = point.y() < margin_y ? 0 : (point.y() - margin_y) / line_height_;
    // A point above the viewport, while dragging, maps to the line before the top one, so the
    // selection can grow upward.
    const qint64 start = point.y() < 0 ? layout_.lines_before(top_, 1) : layout_.lines_after(top_, row);
    return layout_.pos_in_line(layout_.span(start), point.x() - margin_x, at_line_end);
}

void ReceiveBox::mousePressEvent(QMouseEvent *event)
{
    finish_paste();
    bool at_end = false;
    const qint64 pos = hit(event->position().toPoint(), at_end);
    if (event->button() == Qt::LeftButton) {
        // A left press starts a drag; with Shift held the anchor stays and the selection extends
        // to the point.
        dragging_ = true;
        drag_point_ = event->position().toPoint();
        move_caret(pos, event->modifiers() & Qt::ShiftModifier, at_end);
    } else if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        move_caret(pos, false, at_end);
        if (!text.isEmpty())
            insert_typed(text, EditHistory::Kind::Other);
    }
}

void ReceiveBox::mouseMoveEvent(QMouseEvent *event)
{
    finish_paste();
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    drag_point_ = event->position().toPoint();
    // While the pointer is above or below the viewport, a 50 ms timer runs; inside it the timer
    // stops.
    const bool outside = drag_point_.y() < 0 || drag_point_.y() >= viewport()->height();
    if (outside && !drag_timer_.isActive())
        drag_timer_.start(50, this);
    else if (!outside)
        drag_timer_.stop();
    bool at_end = false;
    const qint64 pos = hit(drag_point_, at_end);
    // The anchor stays where the press put it, so the selection follows the pointer.
    move_caret(pos, true, at_end);
}

void ReceiveBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    drag_timer_.stop();
    // Only the release of the left button ends a drag and offers its selection.
    publish_selection();
}

void ReceiveBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    finish_paste();
    if (event->button() != Qt::LeftButton)
        return;
    bool at_end = false;
    qint64 pos = hit(event->position().toPoint(), at_end);
    // The word under the pointer, the run of blanks, or the one other character.
    if (pos >= text_->size() || class_of(text_->at(pos)) == CharClass::Break)
        pos = std::max<qint64>(pos - unit_before(pos), 0);
    if (pos >= text_->size())
        return;
    const CharClass kind = class_of(text_->at(pos));
    qint64 from = pos;
    qint64 to = pos + unit_after(pos);
    // Words and runs of blanks are followed both ways, but at most word_reach characters; any
    // other character is selected alone.
    if (kind == CharClass::Word || kind == CharClass::Blank) {
        const qint64 low = std::max<qint64>(0, pos - word_reach);
        const qint64 high = std::min(text_->size(), pos + word_reach);
        while (from > low && class_of(text_->at(from - 1)) == kind)
            --from;
        while (to < high && class_of(text_->at(to)) == kind)
            ++to;
    }
    // Stopping the drag keeps the following move events from changing the selection just made.
    dragging_ = false;
    anchor_ = from;
    move_caret(to, true);
    publish_selection();
}

// ---- context menu ----

void ReceiveBox::contextMenuEvent(QContextMenuEvent *event)
{
    finish_paste();
    // The menu belongs to the box and deletes itself when closed; popup() returns at once, so
    // nothing here waits for a choice.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool selection = anchor_ != caret_;
    // Paste is enabled only when the clipboard currently offers text; all the other states are
    // read once, when the menu opens.
    const bool can_paste = QGuiApplication::clipboard()->mimeData()
                           && QGuiApplication::clipboard()->mimeData()->hasText();
    menu->addAction(u"撤消(&U)"_s, this, &ReceiveBox::undo)->setEnabled(can_undo());
    menu->addAction(u"重做(&R)"_s, this, &ReceiveBox::redo)->setEnabled(can_redo());
    menu->addSeparator();
    menu->addAction(u"剪切(&T)"_s, this, &ReceiveBox::cut)->setEnabled(selection);
    menu->addAction(u"复制(&C)"_s, this, &ReceiveBox::copy)->setEnabled(selection);
    menu->addAction(u"粘贴(&P)"_s, this, &ReceiveBox::paste)->setEnabled(can_paste);
    menu->addAction(u"删除(&D)"_s, this, &ReceiveBox::delete_selection)->setEnabled(selection);
    menu->addSeparator();
    menu->addAction(u"全选(&A)"_s, this, &ReceiveBox::select_all)->setEnabled(!text_->is_empty());
    menu->popup(event->globalPos());
}

// ---- focus ----

void ReceiveBox::focusInEvent(QFocusEvent *event)
{
    // Taking the focus restarts the caret blink and repaints, so the caret shows at once.
    QAbstractScrollArea::focusInEvent(event);
    restart_blink();
    viewport()->update();
}

void ReceiveBox::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Losing the focus stops the blink, and the repaint draws the box without the caret's current
    // phase.
    blink_timer_.stop();
    viewport()->update();
}

} // namespace kestrune
