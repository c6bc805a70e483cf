// SPDX-License-Identifier: MIT
#include "receive/find_bar.h"

#include "receive/receive_box.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace kestrune {

namespace {

// The widest the field gets; place() narrows it when the box is narrower, e.g. a box 150 px wide
// gives min(180, 150 - 4) = 146.
constexpr int field_width = 180;
// Also the padding on each side of the status label inside the field: set_status reserves the
// label's width plus 2 * edge.
constexpr int edge = 2; // from the box's frame and scroll bar

// Whether text matches needle as a search does: ASCII letters in either case.
bool same_as_sought(const QString &text, const QString &needle)
{
    // An exact match first; otherwise the lengths must agree and only A to Z are folded, so "Ab"
    // matches "aB" while "É" and "é" stay different.
    return text.compare(needle, Qt::CaseSensitive) == 0
           || (text.size() == needle.size()
               && std::equal(text.begin(), text.end(), needle.begin(), [](QChar a, QChar b) {
                      // Adding 32 turns u'A' into u'a'; every other code unit, non-ASCII included,
                      // passes through unchanged.
                      auto fold = [](char16_t c) { return char16_t(c >= u'A' && c <= u'Z' ? c + 32 : c); };
                      return fold(a.unicode()) == fold(b.unicode());
                  }));
}

} // namespace

// A child of the box, so it is drawn over it; search_ reads the same history the box shows, and
// the event filter on the box lets place() follow its resizes.
FindBar::FindBar(ReceiveBox &box, const History &history)
    : QLineEdit(&box), box_(box), history_(history), search_(history, this), status_(new QLabel(this))
{
    setObjectName(u"查找框"_s);
    setPlaceholderText(u"查找"_s);
    setAccessibleName(u"查找"_s);
    setClearButtonEnabled(false);
    setFocusPolicy(Qt::ClickFocus);
    status_->setForegroundRole(QPalette::PlaceholderText);
    // Clicks pass through the status label to the field beneath it.
    status_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&search_, &HistorySearch::found, this, &FindBar::on_found);
    connect(&search_, &HistorySearch::not_found, this, &FindBar::on_not_found);
    // textEdited comes only from the user's typing, so a new needle cancels the search and forgets
    // match_; the next find starts from the caret again.
    connect(this, &QLineEdit::textEdited, this, &FindBar::on_text_edited);
    box_.installEventFilter(this);
    hide();
}

void FindBar::open()
{
    // Placed before it is shown, so it appears at the right size and spot the first time; raise()
    // keeps it above the box's viewport.
    place();
    show();
    raise();
    setFocus(Qt::ShortcutFocusReason);
    // Selected, so typing replaces the previous needle.
    selectAll();
}

void FindBar::close_bar()
{
    // The search is stopped before the field hides, so a search left running cannot go on behind a
    // hidden field.
    search_.cancel();
    set_status({});
    hide();
    box_.setFocus(Qt::OtherFocusReason);
}

QString FindBar::status() const
{
    return status_->text();
}

void FindBar::find(SearchDirection direction)
{
    const QString needle = text();
    // An empty needle changes nothing: status and match_ stay as they were.
    if (needle.isEmpty())
        return;
    // On from the match shown last; else from where the caret stands.
    qint64 from = std::min(box_.caret_position(), box_.anchor_position());
    // Only an unchanged needle with a shown match goes on from it: a match at 100 searches forward
    // from 101 and backward from 100; after a match the selection starts at match_, so the caret
    // is used otherwise.
    if (needle == sought_ && match_ >= 0)
        from = direction == SearchDirection::forward ? match_ + 1 : match_;
    sought_ = needle;
    direction_ = direction;
    set_status(u"正在查找…"_s);
    search_.start(needle, from, direction);
}

void FindBar::on_found(qint64 pos, qint64 length)
{
    // An edit since the search read that place may have moved the text: look again from there.
    if (!same_as_sought(history_.mid(pos, length), sought_)) {
        // Forward restarts at pos, backward at pos + length, so the stale spot is read again: a
        // match at 50 of length 3 searched backward restarts from 53.
        search_.start(sought_, direction_ == SearchDirection::forward ? pos : pos + length, direction_);
        return;
    }
    // Recorded before the selection is set, so the next find goes on from this match.
    match_ = pos;
    set_status({});
    box_.set_selection(pos, pos + length);
}

void FindBar::on_not_found()
{
    // With no match, the next find starts from the caret.
    match_ = -1;
    set_status(u"无匹配"_s);
}

void FindBar::on_text_edited()
{
    search_.cancel();
    match_ = -1;
    set_status({});
}

void FindBar::set_status(const QString &text)
{
    status_->setText(text);
    status_->adjustSize();
    // Empty text takes no margin; otherwise typed text stops short of the label: a 40 px label in
    // a 180 px field gives a 44 px right margin and the label at x = 136.
    const int room = text.isEmpty() ? 0 : status_->width() + 2 * edge;
    setTextMargins(0, 0, room, 0);
    status_->move(width() - room, (height() - status_->height()) / 2);
}

void FindBar::place()
{
    const int scroll_bar = box_.verticalScrollBar()->isVisible() ? box_.verticalScrollBar()->width() : 0;
    const int w = std::min(field_width, box_.width() - 2 * edge);
    resize(w, sizeHint().height());
    // Right-aligned inside the frame and left of the scroll bar when it shows: a box 600 wide, bar
    // 16 and frame 1 puts a 180 px field at x = 401, y = 3.
    move(box_.width() - w - scroll_bar - box_.frameWidth() - edge, box_.frameWidth() + edge);
    // Lays the current status out again for the new width.
    set_status(status());
}

bool FindBar::event(QEvent *event)
{
    // Esc and Enter are the field's own while it has the focus, not the window's.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
            || key->matches(QKeySequence::Find)) {
            // Accepting the override makes Qt deliver these keys to keyPressEvent instead of
            // firing window shortcuts; Ctrl+F included, so a second Ctrl+F reselects the needle.
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void FindBar::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Find) {
        selectAll();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        close_bar();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() & Qt::ShiftModifier)
            find_previous();
        else
            find_next();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    // Follows box resizes only while shown; open() places the field anyway before showing it.
    if (watched == &box_ && event->type() == QEvent::Resize && isVisible())
        place();
    return QLineEdit::eventFilter(watched, event);
}

} // namespace kestrune
