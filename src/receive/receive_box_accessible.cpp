// SPDX-License-Identifier: MIT
#include "receive/receive_box_accessible.h"

#include "receive/receive_box.h"

#include <QAccessible>
#include <QTextBoundaryFinder>
#include <QTimerEvent>

namespace kestrune {

namespace {

QAccessibleInterface *receive_box_factory(const QString &class_name, QObject *object)
{
    if (object && object->isWidgetType()
        && class_name == QLatin1StringView(ReceiveBox::staticMetaObject.className()))
        return new ReceiveBoxAccessible(static_cast<ReceiveBox *>(object));
    return nullptr;
}

// Set through ReceiveBoxAnnouncer::set_sink, this one pointer is shared by every announcer; while
// it is non-null, events go to it instead of to QAccessible.
ReceiveBoxAnnouncer::Sink event_sink = nullptr;

// Only LF and CR count here, so paragraphs found below are split at CR LF, LF or CR and not at
// U+2028 or U+2029.
bool is_break(char16_t c)
{
    return c == u'\n' || c == u'\r';
}

} // namespace

// The static local is initialised once, so the factory is installed on the first call only,
// however often this is called.
void install_receive_box_accessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(&receive_box_factory);
        return true;
    }();
    Q_UNUSED(installed);
}

// ---- ReceiveBoxAnnouncer ----

void ReceiveBoxAnnouncer::set_sink(Sink sink)
{
    event_sink = sink;
}

bool ReceiveBoxAnnouncer::listening()
{
    // True when a sink is set or an assistive client is active; either way events would reach
    // someone.
    return event_sink || QAccessible::isActive();
}

void ReceiveBoxAnnouncer::send(QAccessibleEvent &event)
{
    if (event_sink)
        event_sink(&event);
    else
        QAccessible::updateAccessibility(&event);
}

// The box is the QObject parent, so the announcer is deleted with it; starting last_told_ here
// makes the first burst of appends wait up to interval_ms.
ReceiveBoxAnnouncer::ReceiveBoxAnnouncer(ReceiveBox &box) : QObject(&box), box_(box)
{
    last_told_.start();
}

// Screen readers see a window of at most window_chars_ characters, and every offset they use is
// relative to its start. The start is cached and moves only when the caret leaves the window or
// the text shrinks below it. With a window of 100 and the caret at 530 while the start is 0, the
// start becomes 480.
qint64 ReceiveBoxAnnouncer::window_start() const
{
    const qint64 size = box_.text_length();
    const qint64 caret = box_.caret_position();
    if (size <= window_chars_)
        window_start_ = 0;
    else if (caret < window_start_ || caret > window_start_ + window_chars_ || window_start_ > size)
        // The caret in the middle, so that it may move a long way before the window has to.
        window_start_ = std::max<qint64>(caret - window_chars_ / 2, 0);
    return window_start_;
}

qint64 ReceiveBoxAnnouncer::window_length() const
{
    const qint64 start = window_start();
    // Shorter than window_chars_ when the window reaches the end of the text.
    return std::min(box_.text_length() - start, window_chars_);
}

// Appends are gathered into one pending range, from the first pending position to the end of the
// latest append. The timer fires interval_ms after the last report, or at once if that much time
// has passed. If interval_ms were 100 and the last report was 30 ms ago, it fires in 70 ms.
void ReceiveBoxAnnouncer::appended(qint64 pos, qint64 count)
{
    if (count <= 0)
        return;
    if (pending_count_ == 0)
        pending_from_ = pos;
    // Measured from pending_from_, so each append is taken to lie at or after the earlier ones.
    pending_count_ = pos + count - pending_from_;
    if (!timer_.isActive())
        timer_.start(int(std::clamp<qint64>(interval_ms - last_told_.elapsed(), 0, interval_ms)), this);
}

QString ReceiveBoxAnnouncer::before_replace(qint64 pos, qint64 removed)
{
    // Pending appends are reported first so that a reader sees them before the edit. The returned
    // text, at most event_chars long, is the removed part to pass to replaced() once the change is
    // made.
    flush();
    return box_.history().mid(pos, std::min<qint64>(removed, event_chars));
}

void ReceiveBoxAnnouncer::replaced(qint64 pos, const QString &removed, QStringView inserted)
{
    const qint64 start = window_start();
    // Edits outside the window are not reported; an insert exactly at the window's end still is.
    if (pos < start || pos > start + window_length() || (removed.isEmpty() && inserted.isEmpty()))
        return;
    const int at = int(pos - start);
    const QString added = inserted.left(event_chars).toString();
    // A pure insert, a pure removal or a replacement each get their own event kind.
    if (removed.isEmpty()) {
        QAccessibleTextInsertEvent event(&box_, at, added);
        send(event);
    } else if (added.isEmpty()) {
        QAccessibleTextRemoveEvent event(&box_, at, removed);
        send(event);
    } else {
        QAccessibleTextUpdateEvent event(&box_, at, removed, added);
        send(event);
    }
}

void ReceiveBoxAnnouncer::caret_moved()
{
    // flush() also reports the caret, so the caret is never reported twice.
    if (pending_count_ > 0)
        flush();
    else
        tell_caret();
}

void ReceiveBoxAnnouncer::flush()
{
    // Stopping the timer here keeps a later timer from reporting the same range again.
    timer_.stop();
    if (pending_count_ > 0) {
        // The end is clipped to the current length, since the text may have shrunk since the
        // append. Only the last event_chars characters are reported: with 500..1500 pending and
        // event_chars 256, from is 1244.
        const qint64 end = std::min(pending_from_ + pending_count_, box_.text_length());
        const qint64 from = std::max(pending_from_, end - qint64(event_chars));
        pending_count_ = 0;
        last_told_.start();
        // Data the reader's window has moved past (or not reached) is not told.
        const qint64 start = window_start();
        // The whole reported range must lie inside the window, or nothing is reported.
        if (from >= start && end > from && end <= start + window_length()) {
            QAccessibleTextInsertEvent event(&box_, int(from - start), box_.history().mid(from, end - from));
            send(event);
        }
    }
    tell_caret();
}

// Only changes since the last report are sent. A selection event goes out while a selection
// exists, and also when one has just been cleared, so the reader learns it is gone. Offsets
// outside the window are pinned to its edges.
void ReceiveBoxAnnouncer::tell_caret()
{
    const qint64 caret = box_.caret_position();
    const qint64 anchor = box_.anchor_position();
    if (caret == told_caret_ && anchor == told_anchor_)
        return;
    const bool had_selection = told_caret_ != told_anchor_;
    const bool caret_moved = caret != told_caret_;
    told_caret_ = caret;
    told_anchor_ = anchor;
    const qint64 start = window_start();
    const qint64 end = start + window_length();
    const auto offset = [start, end](qint64 pos) { return int(std::clamp(pos, start, end) - start); };
    if (caret_moved) {
        QAccessibleTextCursorEvent event(&box_, offset(caret));
        send(event);
    }
    if (had_selection || anchor != caret) {
        QAccessibleTextSelectionEvent event(&box_, offset(std::min(anchor, caret)), offset(std::max(anchor, caret)));
        event.setCursorPosition(offset(caret));
        send(event);
    }
}

void ReceiveBoxAnnouncer::timerEvent(QTimerEvent *event)
{
    // Any other timer is passed on to QObject.
    if (event->timerId() == timer_.timerId())
        flush();
    else
        QObject::timerEvent(event);
}

// ---- ReceiveBoxAccessible ----

ReceiveBoxAccessible::ReceiveBoxAccessible(ReceiveBox *box) : QAccessibleWidget(box, QAccessible::EditableText) {}

ReceiveBox *ReceiveBoxAccessible::box() const
{
    // widget() is the ReceiveBox given to the constructor, which the factory creates only for
    // ReceiveBox objects.
    return static_cast<ReceiveBox *>(widget());
}

void *ReceiveBoxAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Exposing the text interface is what lets readers call the text, caret and selection methods
    // below.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State ReceiveBoxAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    state.readOnly = false;
    return state;
}

// Offsets are clamped to [0, window_length], so an offset past the end maps to the window's end.
qint64 ReceiveBoxAccessible::position(int offset) const
{
    const ReceiveBoxAnnouncer &window = box()->announcer();
    return window.window_start() + std::clamp<qint64>(offset, 0, window.window_length());
}

// The inverse of position(): a position outside the window is pinned to the nearest edge.
int ReceiveBoxAccessible::offset(qint64 position) const
{
    const ReceiveBoxAnnouncer &window = box()->announcer();
    const qint64 start = window.window_start();
    return int(std::clamp<qint64>(position - start, 0, window.window_length()));
}

// ---- selection and caret ----

void ReceiveBoxAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    const qint64 caret = box()->caret_position();
    const qint64 anchor = box()->anchor_position();
    *startOffset = *endOffset = 0;
    // The box has at most one selection, index 0; any other index gets an empty range.
    if (selectionIndex == 0 && caret != anchor) {
        *startOffset = offset(std::min(caret, anchor));
        *endOffset = offset(std::max(caret, anchor));
    }
}

int ReceiveBoxAccessible::selectionCount() const
{
    return box()->caret_position() != box()->anchor_position() ? 1 : 0;
}

// The box holds a single selection, so adding one replaces it.
void ReceiveBoxAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void ReceiveBoxAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto the caret and keeps the caret where it is.
    if (selectionIndex == 0)
        box()->set_selection(box()->caret_position(), box()->caret_position());
}

void ReceiveBoxAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        box()->set_selection(position(startOffset), position(endOffset));
}

int ReceiveBoxAccessible::cursorPosition() const
{
    return offset(box()->caret_position());
}

// The anchor is set to the caret, so any selection is dropped.
void ReceiveBoxAccessible::setCursorPosition(int position)
{
    const qint64 pos = this->position(position);
    box()->set_selection(pos, pos);
}

// ---- text ----

int ReceiveBoxAccessible::characterCount() const
{
    // The window's length, not the length of the whole text.
    return int(box()->announcer().window_length());
}

QString ReceiveBoxAccessible::text(int startOffset, int endOffset) const
{
    // A negative end means the end of the window. Reversed offsets are swapped, and at most
    // read_chars characters are returned.
    if (endOffset < 0)
        endOffset = characterCount();
    const qint64 from = position(std::min(startOffset, endOffset));
    const qint64 to = position(std::max(startOffset, endOffset));
    return box()->history().mid(from, std::min(to - from, read_chars));
}

// The unit of the given kind that holds pos, within the window.
ReceiveBoxAccessible::Span ReceiveBoxAccessible::unit_at(qint64 pos, QAccessible::TextBoundaryType type) const
{
    const History &text = box()->history();
    const ReceiveBoxAnnouncer &window = box()->announcer();
    const qint64 first = window.window_start();
    const qint64 last = first + window.window_length();
    // Units are sought only inside the window; a position outside it is moved to the nearest edge.
    pos = std::clamp(pos, first, last);
    switch (type) {
    case QAccessible::CharBoundary: {
        if (pos >= last)
            return {last, last};
        const char16_t c = text.at(pos);
        // A CR LF pair and a surrogate pair are one character, as the caret moves over them.
        if (pos > first && ((c == u'\n' && text.at(pos - 1) == u'\r')
                            || (QChar::isLowSurrogate(c) && QChar::isHighSurrogate(text.at(pos - 1)))))
            return {pos - 1, pos + 1};
        // Past the window the next character is taken as 0, so a pair cut by the window's end is
        // reported one half at a time.
        const char16_t next = pos + 1 < last ? text.at(pos + 1) : char16_t(0);
        const bool pair = (c == u'\r' && next == u'\n') || (QChar::isHighSurrogate(c) && QChar::isLowSurrogate(next));
        return {pos, pos + (pair ? 2 : 1)};
    }
    case QAccessible::LineBoundary: {
        const TextLayout::LineSpan line = box()->line_at(pos);
        // A negative next marks the last visual line, which runs to the window's end.
        return {std::max(line.start, first), line.next < 0 ? last : std::min(line.next, last)};
    }
    case QAccessible::NoBoundary:
        return {first, last};
    case QAccessible::ParagraphBoundary:
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary:
        break;
    }
    // A paragraph is still looked up at the window's end, so the last paragraph is found from
    // there.
    if (type != QAccessible::ParagraphBoundary && pos >= last)
        return {last, last};
    // The rest is found in a piece of text around pos.
    const qint64 lo = std::max(first, pos - unit_reach);
    const qint64 hi = std::min(last, pos + unit_reach);
    const QString piece = text.mid(lo, hi - lo);
    const qsizetype i = qsizetype(pos - lo);
    const qsizetype n = piece.size();
    if (type == QAccessible::ParagraphBoundary) {
        // A line as the text has it, with its line break: CR LF, LF or CR.
        const auto break_ends_at = [&piece, n](qsizetype at) {
            const QChar before = piece.at(at - 1);
            return before == u'\n' || (before == u'\r' && (at == n || piece.at(at) != u'\n'));
        };
        qsizetype from = i;
        while (from > 0 && !break_ends_at(from))
            --from;
        qsizetype to = i;
        while (to < n && !is_break(piece.at(to).unicode()))
            ++to;
        // The break itself belongs to the paragraph, and CR LF counts as two characters.
        if (to < n)
            to += (piece.at(to) == u'\r' && to + 1 < n && piece.at(to + 1) == u'\n') ? 2 : 1;
        return {lo + from, lo + to};
    }
    // A word (or sentence) with what follows it up to the next one.
    QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                  : QTextBoundaryFinder::Sentence,
                               piece);
    // Chinese characters make no word of their own to the finder; each one counts as a word here.
    const auto starts_item = [&finder, &piece] {
        const qsizetype at = finder.position();
        return finder.boundaryReasons().testFlag(QTextBoundaryFinder::StartOfItem)
               || (at < piece.size() && piece.at(at).isLetterOrNumber());
    };
    qsizetype from = 0;
    finder.setPosition(i);
    // If pos itself starts an item the unit begins there; otherwise the search walks back to the
    // nearest start. With none found, the unit begins at the start of the piece.
    if (finder.isAtBoundary() && starts_item()) {
        from = i;
    } else {
        while (finder.toPreviousBoundary() > 0) {
            if (starts_item()) {
                from = finder.position();
                break;
            }
        }
    }
    qsizetype to = n;
    finder.setPosition(i);
    // The unit ends where the next item starts, or at the end of the piece, so the spaces and
    // punctuation after a word belong to it.
    while (finder.toNextBoundary() > 0 && finder.position() < n) {
        if (starts_item()) {
            to = finder.position();
            break;
        }
    }
    return {lo + from, lo + to};
}

QString ReceiveBoxAccessible::told(Span span, int *startOffset, int *endOffset) const
{
    // At most read_chars characters are read, and the end offset follows the characters actually
    // read.
    const QString chars = box()->history().mid(span.from, std::min(span.to - span.from, read_chars));
    *startOffset = offset(span.from);
    *endOffset = int(*startOffset + chars.size());
    return chars;
}

QString ReceiveBoxAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int *startOffset, int *endOffset) const
{
    return told(unit_at(position(offset), boundaryType), startOffset, endOffset);
}

QString ReceiveBoxAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                               int *startOffset, int *endOffset) const
{
    const Span at = unit_at(position(offset), boundaryType);
    const qint64 first = box()->announcer().window_start();
    // At the window's start, or for NoBoundary, the empty span at the window's start is returned.
    if (at.from <= first || boundaryType == QAccessible::NoBoundary)
        return told({first, first}, startOffset, endOffset);
    // One character before this unit's start lies in the previous unit.
    return told(unit_at(at.from - 1, boundaryType), startOffset, endOffset);
}

QString ReceiveBoxAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                              int *startOffset, int *endOffset) const
{
    const Span at = unit_at(position(offset), boundaryType);
    const ReceiveBoxAnnouncer &window = box()->announcer();
    const qint64 last = window.window_start() + window.window_length();
    // Mirrors textBeforeOffset: at the window's end, or for NoBoundary, the empty span at the end
    // is returned.
    if (at.to >= last || boundaryType == QAccessible::NoBoundary)
        return told({last, last}, startOffset, endOffset);
    return told(unit_at(at.to, boundaryType), startOffset, endOffset);
}

// ---- geometry ----

QRect ReceiveBoxAccessible::characterRect(int offset) const
{
    // The box's rectangle is in viewport coordinates and empty when the character is not shown; an
    // empty rectangle is returned then.
    const QRect r = box()->character_rect(position(offset));
    if (r.isEmpty())
        return {};
    return QRect(box()->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int ReceiveBoxAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = box()->viewport()->mapFromGlobal(point);
    // A point outside the viewport has no character, and -1 says so.
    if (!box()->viewport()->rect().contains(local))
        return -1;
    return offset(box()->position_at(local));
}

void ReceiveBoxAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // Only the start is brought into view.
    Q_UNUSED(endIndex);
    box()->show_position(position(startIndex));
}

// Plain text: one run without attributes.
QString ReceiveBoxAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // Every offset lies in the same single run, which covers the whole window.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

} // namespace kestrune
