// SPDX-License-Identifier: MIT
#include "receive/receive_box.h"

#include "history/locked_history.h"
#include "history/text_store.h"
#include "receive/find_bar.h"
#include "receive/font_widths.h"
#include "receive/receive_box_accessible.h"
#include "text/gbk.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace kestrune {

namespace {

// Characters wrapped within one change before the rest goes to the background.
constexpr qint64 settle_budget = 1 << 20;
// Appended data is painted at most this often, and moves the scroll bar at most
// every scroll_ms: at a few thousand chunks a second, painting would otherwise
// cost more than all the rest.
constexpr int frame_ms = 40;
// With data arriving continuously, the viewport repaints every 40 ms and the scroll bar and input
// method update every 100 ms.
constexpr int scroll_ms = 100;
// Characters per background slice, and the time a burst of slices may take.
constexpr qint64 slice_chars = 1 << 18;
// wrap_some wraps slices of 2^18 characters until the index is complete or 8 ms have passed, so
// one timer event holds the window thread about 8 ms plus one slice.
constexpr qint64 slice_ms = 8;

// The default font as the box draws it: advances add up, so that what the wrap
// index measures per character is what the painter draws.
QFont text_font_of(const QFont &font)
{
    // With kerning and shaping off, each character's advance is independent of its neighbours, so
    // per-character widths add up to the drawn width.
    QFont f = font;
    f.setKerning(false);
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// An amount of memory as the tooltip gives it.
QString size_text(qint64 bytes)
{
    constexpr double mb = 1 << 20;
    // 1 GiB and up shows in GB with two decimals, e.g. "3.00 GB"; below that MB with one, e.g. 512
    // KiB gives "0.5 MB".
    if (bytes >= qint64(1) << 30)
        return u"%1 GB"_s.arg(double(bytes) / (mb * 1024), 0, 'f', 2);
    return u"%1 MB"_s.arg(double(bytes) / mb, 0, 'f', 1);
}

// Why the history is in memory and how much of it is there, as the tooltip of
// the box says it.
QString storage_note(StorageFault fault, BoxRole role, qint64 heap_bytes)
{
    QString why;
    switch (fault) {
    // No fault gives an empty note, which clears the tooltip.
    case StorageFault::none:
        return {};
    case StorageFault::no_folder:
        why = u"无法创建缓存文件夹"_s;
        break;
    case StorageFault::no_file:
        why = u"无法在缓存文件夹中创建临时文件"_s;
        break;
    case StorageFault::disk_full:
        why = u"缓存文件所在的磁盘已满"_s;
        break;
    case StorageFault::disk_reserve:
        why = u"缓存文件所在的磁盘只剩留给系统的空间"_s;
        break;
    case StorageFault::quota:
        why = u"已超出磁盘配额"_s;
        break;
    case StorageFault::too_large:
        why = u"缓存文件已达到允许的最大长度"_s;
        break;
    case StorageFault::write_failed:
        why = u"无法写入缓存文件"_s;
        break;
    }
    const QString held = size_text(heap_bytes);
    // The same reason and amount, worded for the send box or the receive box.
    return role == BoxRole::send ? u"发送区的文字暂存在内存中：%1。内存中已有 %2。"_s.arg(why, held)
                                 : u"接收的数据暂存在内存中：%1。内存中已有 %2。"_s.arg(why, held);
}

bool is_line_break(char16_t c)
{
    // CR and LF, or U+2028 and U+2029, the one pair that differs in the last bit only.
    return c == u'\r' || c == u'\n' || (c & 0xFFFE) == 0x2028;
}

} // namespace

QString with_crlf_line_breaks(QString text)
{
    // A first pass looks for a break that is not already CR LF; if none, the text returns as it
    // came, without copying. Otherwise each lone CR, lone LF, U+2028 or U+2029 becomes CR LF:
    // "a\nb\r\nc\r" gives "a\r\nb\r\nc\r\n".
    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = p[i];
        // One comparison skips every character between CR and U+2028; those below CR still go
        // through is_line_break, which passes only LF and CR.
        if ((c > u'\r' && c < 0x2028) || !is_line_break(c))
            continue;
        // CR LF is already right: its LF is stepped over; any other break ends the scan at i, the
        // first break to rewrite.
        if (c == u'\r' && i + 1 < n && p[i + 1] == u'\n')
            ++i;
        else
            break;
    }
    if (i == n)
        return text;
    QString out;
    // Room for the text plus a guess of one added LF per eight characters after the first break.
    out.reserve(n + (n - i) / 8 + 2);
    out.append(QStringView(p, i));
    qsizetype run = i; // start of the characters not copied yet
    for (; i < n; ++i) {
        const char16_t c = p[i];
        if ((c > u'\r' && c < 0x2028) || !is_line_break(c))
            continue;
        out.append(QStringView(p + run, i - run));
        if (c == u'\r' && i + 1 < n && p[i + 1] == u'\n')
            ++i;
        // Each break goes out as CR LF; run then starts after the CR, or after the LF of a pair.
        out.append(u"\r\n");
        run = i + 1;
    }
    out.append(QStringView(p + run, n - run));
    return out;
}

ReceiveBox::ReceiveBox(QWidget *parent, BoxRole role)
    : ReceiveBox(std::make_unique<FileHistory>(history_folders()), parent, role)
{
}

// text_ wraps the history in a LockedHistory; widths_ come from text_font_, and layout_ reads
// text_ and widths_.
ReceiveBox::ReceiveBox(std::unique_ptr<History> text, QWidget *parent, BoxRole role)
    : QAbstractScrollArea(parent),
      role_(role),
      text_(std::make_unique<LockedHistory>(std::move(text))),
      text_font_(text_font_of(font())),
      widths_(font_widths(text_font_, measure_ahead(text_font_))),
      layout_(*text_, widths_),
      announcer_(new ReceiveBoxAnnouncer(*this))
{
    install_receive_box_accessible();
    // Lines wrap to the viewport's width, so there is never a horizontal bar.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Lets the input method compose text here; the composed text, preedit_, is painted at the
    // caret.
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    // Frame, scroll and storage timings are measured from construction until the first of each.
    last_frame_.start();
    last_scroll_.start();
    last_storage_note_.start();
    // Line height, ascent and wrap width are set before any paint.
    take_font();
    show_storage();
}

// The find field's search reads the history, so it stops before the history goes.
ReceiveBox::~ReceiveBox()
{
    // Qt deletes child widgets only in ~QWidget, after this class's members, text_ among them, are
    // gone: deleting the field here runs first.
    delete find_bar_;
}

void ReceiveBox::open_find()
{
    // Made on first use only.
    if (!find_bar_)
        find_bar_ = new FindBar(*this, *text_);
    find_bar_->open();
}

void ReceiveBox::take_font()
{
    text_font_ = text_font_of(font());
    // Fonts with one key share one measuring; widths_ keeps the new one in use.
    widths_ = font_widths(text_font_, measure_ahead(text_font_));
    const QFontMetrics metrics(text_font_);
    // At least 1, so visible_lines never divides by zero.
    line_height_ = std::max(metrics.lineSpacing(), 1);
    ascent_ = metrics.ascent();
    layout_.index().set_width(wrap_width());
}

// ---- public operations ----

void ReceiveBox::append_to_receive_box(QStringView text)
{
    finish_paste();
    const qint64 old = text_->size();
    if (!text.isEmpty()) {
        text_->append(text);
        // The index learns that text.size() characters were inserted at the old end.
        layout_.index().text_replaced(old, 0, text.size());
        if (ReceiveBoxAnnouncer::listening())
            announcer_->appended(old, text.size());
    }
    // The caret goes to the end with the selection dropped, so the view follows the data.
    caret_ = anchor_ = text_->size();
    caret_at_line_end_ = false;
    goal_x_ = -1;
    // Up to settle_budget characters wrap now; if wrap reports the index incomplete, a 0 ms timer
    // wraps the rest in slices.
    if (!layout_.index().wrap(settle_budget) && !wrap_timer_.isActive())
        wrap_timer_.start(0, this);
    // Rewrapping can leave top_ inside a line; it moves back to that line's start.
    top_ = line_start_of(top_);
    ensure_caret_visible();
    // Data may arrive in thousands of small chunks a second: the view follows
    // once a frame, the scroll bar and the input method a few times a second.
    if (!frame_timer_.isActive())
        frame_timer_.start(int(std::clamp<qint64>(frame_ms - last_frame_.elapsed(), 0, frame_ms)), this);
    show_storage();
}

void ReceiveBox::set_text(QStringView text)
{
    // A paste still landing is dropped with the old text.
    paste_.reset(); // a paste still landing goes with the rest
    paste_timer_.stop();
    // Read once, so before_replace and replaced are called as a pair or not at all.
    const bool telling = ReceiveBoxAnnouncer::listening();
    const QString removed = telling ? announcer_->before_replace(0, text_->size()) : QString();
    text_->clear();
    // The send box keeps CR LF breaks only; the receive box keeps the data as given.
    if (role_ == BoxRole::send)
        text_->append(with_crlf_line_breaks(text.toString()));
    else
        text_->append(text);
    // The index starts over for the whole new text, and history_ is cleared with it.
    layout_.index().reset(text_->size());
    history_.clear();
    top_ = caret_ = anchor_ = 0;
    caret_at_line_end_ = false;
    goal_x_ = -1;
    if (telling)
        announcer_->replaced(0, removed, text);
    settle(true);
}

void ReceiveBox::clear()
{
    set_text({});
}

QString ReceiveBox::text() const
{
    finish_paste();
    return text_->text();
}

qint64 ReceiveBox::text_length() const
{
    return text_->size();
}

void ReceiveBox::write_gbk(QIODevice &out) const
{
    finish_paste();
    text_->write_gbk(out);
}

std::function<void(QIODevice &)> ReceiveBox::gbk_writer() const
{
    finish_paste();
    // Captures the size now and a hold on the history; mutable lets the lambda release the hold
    // after its last piece.
    return [history = text_.get(), hold = text_->hold(), size = text_->size()](QIODevice &out) mutable {
        // In pieces, so that the lock is never held long; the hold keeps them one text.
        constexpr qint64 piece = 256 * 1024;
        for (qint64 at = 0; at < size;) {
            qint64 count = std::min(piece, size - at);
            // A piece ending on a high surrogate takes one more character: with piece 262144 and a
            // high surrogate at at + 262143, count becomes 262145.
            if (at + count < size && QChar::isHighSurrogate(history->at(at + count - 1)))
                ++count; // a surrogate pair is encoded whole
            kestrune::write_gbk(history->mid(at, count), out);
            at += count;
        }
        hold.reset();
    };
}

QString ReceiveBox::selected_text() const
{
    finish_paste();
    // Anchor and caret may stand in either order.
    const qint64 from = std::min(anchor_, caret_);
    return text_->mid(from, std::max(anchor_, caret_) - from);
}

void ReceiveBox::set_selection(qint64 anchor, qint64 caret)
{
    finish_paste();
    // An anchor outside the text is clamped to 0 or its length.
    anchor_ = std::clamp<qint64>(anchor, 0, text_->size());
    move_caret(caret, true);
}

// ---- layout ----

qreal ReceiveBox::wrap_width() const
{
    // At least 1, so wrapping never gets a zero or negative width in a tiny viewport.
    return std::max(viewport()->width() - 2 * margin_x, 1);
}

int ReceiveBox::visible_lines() const
{
    // Only whole rows count, at least one: 100 px below margin_y with 16 px lines gives 6.
    return std::max((viewport()->height() - margin_y) / line_height_, 1);
}

qint64 ReceiveBox::caret_line_start() const
{
    const qint64 s = line_start_of(caret_);
    // A caret after a wrapped line's last character, with caret_at_line_end_ set, is drawn at the
    // end of that line rather than at the start of the next; after CR or LF it stays on the next
    // line.
    if (caret_at_line_end_ && s == caret_ && caret_ > 0) {
        const char16_t before = text_->at(caret_ - 1);
        if (before != u'\n' && before != u'\r')
            return line_start_of(caret_ - 1);
    }
    return s;
}

// The visible row of a line, or -1 when it is not on screen.
int ReceiveBox::row_of(qint64 line_start) const
{
    if (line_start < top_)
        return -1;
    qint64 s = top_;
    // The extra row covers the partly shown line at the bottom; a negative next_line means there
    // are no more lines.
    const int rows = visible_lines() + 1;
    for (int row = 0; row < rows && s >= 0; ++row) {
        if (s == line_start)
            return row;
        if (s > line_start)
            return -1;
        s = layout_.next_line(s);
    }
    return -1;
}

QRect ReceiveBox::character_rect(qint64 pos) const
{
    // A position at or past the end has no character, so the rectangle is empty.
    if (pos < 0 || pos >= text_->size())
        return {};
    const qint64 start = line_start_of(pos);
    const int row = row_of(start);
    if (row < 0)
        return {};
    const int x = margin_x + int(layout_.x_in_line(start, pos));
    // At least 1 px wide, so a zero-width character still gets a rectangle.
    const int width = std::max(int(widths_.advance(text_->at(pos))), 1);
    return QRect(x, margin_y + row * line_height_, width, line_height_);
}

qint64 ReceiveBox::position_at(QPoint point) const
{
    bool at_line_end = false;
    // hit also says whether the point is past a line's end; that is not needed here.
    return hit(point, at_line_end);
}

void ReceiveBox::show_position(qint64 pos)
{
    const qint64 start = line_start_of(std::clamp<qint64>(pos, 0, text_->size()));
    // A line on a whole visible row needs no scrolling.
    if (row_of(start) >= 0 && row_of(start) < visible_lines())
        return;
    top_ = start;
    if (layout_.index().complete()) {
        const qint64 last_top = std::max<qint64>(layout_.index().line_count() - visible_lines(), 0);
        top_ = layout_.index().line_start(std::min(layout_.index().line_of(start), last_top));
    }
    viewport()->update();
    sync_view();
}

QRect ReceiveBox::caret_rect() const
{
    const qint64 start = caret_line_start();
    const int row = row_of(start);
    if (row < 0)
        return {};
    const int x = margin_x + int(layout_.x_in_line(start, caret_));
    // Clamped inside the viewport, so a caret past the right edge still shows.
    return QRect(std::min(x, viewport()->width() - 1), margin_y + row * line_height_, 1, line_height_);
}

// ---- painting ----

void ReceiveBox::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setFont(text_font_);
    const qint64 sel_from = std::min(anchor_, caret_);
    const qint64 sel_to = std::max(anchor_, caret_);
    // While composing, the caret shows even in the blink's off phase.
    const bool show_caret = hasFocus() && (caret_shown_ || !preedit_.isEmpty());
    // -2 matches no line start, because the loop runs only while s is at least 0.
    const qint64 caret_start = show_caret ? caret_line_start() : -2;
    const QRect dirty = event->rect();
    const int bottom = viewport()->height();
    qint64 s = top_;
    for (int y = margin_y; s >= 0 && y < bottom; y += line_height_) {
        const LineSpan line = layout_.span(s);
        // Lines outside the update rectangle are skipped, but the walk goes on so the caret's line
        // is still found.
        if (y + line_height_ > dirty.top() && y <= dirty.bottom())
            draw_line(painter, line, y, sel_from, sel_to);
        if (s == caret_start) {
            qreal x = margin_x + layout_.x_in_line(s, caret_);
            if (!preedit_.isEmpty()) {
                // The text being composed sits at the caret, underlined, over what follows.
                const QFontMetricsF metrics(text_font_);
                const QRectF box(x, y, metrics.horizontalAdvance(preedit_), line_height_);
                painter.fillRect(box, palette().brush(QPalette::Base));
                QFont underlined = text_font_;
                underlined.setUnderline(true);
                painter.setFont(underlined);
                painter.setPen(palette().color(QPalette::Text));
                painter.drawText(QPointF(x, y + ascent_), preedit_);
                painter.setFont(text_font_);
                // The caret moves to the input method's cursor within the composed text.
                x += metrics.horizontalAdvance(preedit_.left(preedit_cursor_));
            }
            painter.fillRect(QRectF(std::min<qreal>(x, viewport()->width() - 1), y, 1, line_height_),
                             palette().brush(QPalette::Text));
        }
        s = line.next;
    }
}

void ReceiveBox::draw_line(QPainter &painter, const LineSpan &line, int y, qint64 sel_from, qint64 sel_to) const
{
    const qint64 end = line.next < 0 ? text_->size() : line.next;
    // Only the first paint_chars characters are read, which bounds the cost of a very long line.
    const QString chars = text_->mid(line.start, std::min(end, line.start + TextLayout::paint_chars) - line.start);
    const qreal right = viewport()->width();

    // Selection first, so the text goes over it; a selected line break shows as a space.
    const qint64 a = std::max(sel_from, line.start);
    const qint64 b = std::min(sel_to, end);
    if (a < b) {
        const qreal xa = margin_x + layout_.x_in_line(line.start, a);
        qreal xb = margin_x + layout_.x_in_line(line.start, std::min(b, line.content_end));
        // A selected hard break shows as one space's width; a soft wrap adds nothing.
        if (b > line.content_end && !line.soft)
            xb += widths_.advance(u' ');
        painter.fillRect(QRectF(xa, y, xb - xa, line_height_), palette().brush(QPalette::Highlight));
    }

    QString run;
    qreal run_x = margin_x;
    bool run_selected = false;
    // Characters with the same selection state are drawn in one drawText call.
    auto flush = [&] {
        if (run.isEmpty())
            return;
        painter.setPen(palette().color(run_selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(QPointF(run_x, y + ascent_), run);
        run.clear();
    };
    qreal x = 0;
    // Drawing stops at the viewport's right edge.
    for (qsizetype i = 0; i < chars.size() && margin_x + x <= right; ++i) {
        const char16_t c = chars.at(i).unicode();
        const qint64 pos = line.start + i;
        // Tab, CR and LF are never drawn: a tab moves x to the next stop, and each ends the
        // current run so the next text starts a new one at its own x.
        if (c == u'\t' || c == u'\n' || c == u'\r') {
            flush();
            x = c == u'\t' ? widths_.next_tab_stop(x) : x;
            continue;
        }
        const bool selected = pos >= sel_from && pos < sel_to;
        if (selected != run_selected)
            flush();
        if (run.isEmpty()) {
            run_x = margin_x + x;
            run_selected = selected;
        }
        // A character for which shown gives 0 is neither drawn nor advanced over.
        if (const char16_t drawn = widths_.shown(c)) {
            run.append(QChar(drawn));
            x += widths_.advance(c);
        }
    }
    flush();
}

// ---- changes ----

void ReceiveBox::replace_text(qint64 pos, qint64 removed, QStringView inserted)
{
    const bool telling = ReceiveBoxAnnouncer::listening();
    const QString removed_text = telling ? announcer_->before_replace(pos, removed) : QString();
    // Removing then inserting at pos lets the index be told once, with both counts.
    text_->remove(pos, removed);
    text_->insert(pos, inserted);
    layout_.index().text_replaced(pos, removed, inserted.size());
    if (pos < top_)
        top_ = pos + removed <= top_ ? top_ + inserted.size() - removed : pos;
    if (telling)
        announcer_->replaced(pos, removed_text, inserted);
}

// After a change by the user or the app: wrap what is cheap now and the rest in
// the background, keep the first visible line a line start, follow the caret
// when asked, show it at once.
void ReceiveBox::settle(bool follow_caret)
{
    if (!layout_.index().wrap(settle_budget) && !wrap_timer_.isActive())
        wrap_timer_.start(0, this);
    top_ = line_start_of(top_);
    if (follow_caret)
        ensure_caret_visible();
    show_now();
    show_storage();
}

// What the user or the app did shows at once, all of it.
void ReceiveBox::show_now()
{
    // A pending frame is dropped, because this repaints everything now.
    frame_timer_.stop();
    last_frame_.start();
    viewport()->update();
    sync_view();
    // The blink restarts in the on phase, so the caret shows at once after a change.
    if (hasFocus())
        restart_blink();
    if (ReceiveBoxAnnouncer::listening())
        announcer_->caret_moved();
}

// A frame of appended data: the text now, the scroll bar when it is due.
void ReceiveBox::show_frame()
{
    last_frame_.start();
    viewport()->update();
    const qint64 since = last_scroll_.elapsed();
    // The scroll bar waits until scroll_ms have passed since its last update; a timer catches up
    // the rest.
    if (since >= scroll_ms)
        sync_view();
    else if (!scroll_timer_.isActive())
        scroll_timer_.start(int(scroll_ms - since), this);
}

void ReceiveBox::sync_view()
{
    scroll_timer_.stop();
    last_scroll_.start();
    // The input method is updated only while the box has the focus.
    sync_scroll_bar();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImCursorPosition
                                               | Qt::ImAnchorPosition | Qt::ImSurroundingText);
}

void ReceiveBox::wrap_some()
{
    QElapsedTimer clock;
    clock.start();
    // The loop body is empty: each call to wrap does the work.
    while (!layout_.index().wrap(slice_chars) && clock.elapsed() < slice_ms) {
    }
    // Once complete the timer stops, top_ is realigned, and a caret that was in view before a
    // resize is brought back into view.
    if (layout_.index().complete()) {
        wrap_timer_.stop();
        top_ = line_start_of(top_);
        if (keep_caret_in_view_)
            ensure_caret_visible();
        keep_caret_in_view_ = false;
    }
    sync_scroll_bar();
    viewport()->update();
}

void ReceiveBox::ensure_caret_visible()
{
    const qint64 caret_start = caret_line_start();
    const int rows = visible_lines();
    // A caret above the view becomes the top line.
    if (caret_start < top_) {
        top_ = caret_start;
        return;
    }
    if (layout_.index().complete()) {
        const qint64 caret_line = layout_.index().line_of(caret_start);
        if (caret_line - layout_.index().line_of(top_) >= rows)
            top_ = layout_.index().line_start(caret_line - rows + 1);
        return;
    }
    // Without a complete index, the rows from top_ are walked; a caret beyond them puts top_ rows
    // - 1 lines before the caret's line.
    qint64 s = top_;
    for (int row = 0; row < rows && s >= 0 && s <= caret_start; ++row) {
        if (s == caret_start)
            return;
        s = layout_.next_line(s);
    }
    top_ = layout_.lines_before(caret_start, rows - 1);
}

void ReceiveBox::sync_scroll_bar()
{
    QScrollBar *bar = verticalScrollBar();
    const int rows = visible_lines();
    // Line counts beyond int's range are clipped to INT_MAX.
    const int maximum = int(std::clamp<qint64>(layout_.total_lines() - rows, 0, INT_MAX));
    const int value = int(std::clamp<qint64>(layout_.line_number(top_), 0, maximum));
    // QAbstractScrollArea calls scrollContentsBy when the value changes; the flag makes that call
    // ignored, so top_ is not reset from a line number.
    syncing_scroll_ = true;
    if (bar->maximum() != maximum || bar->minimum() != 0)
        bar->setRange(0, maximum);
    if (bar->pageStep() != rows)
        bar->setPageStep(rows);
    if (bar->value() != value)
        bar->setValue(value);
    syncing_scroll_ = false;
}

void ReceiveBox::scrollContentsBy(int, int)
{
    if (syncing_scroll_)
        return;
    // A user's scrolling sets top_ to the start of the line at the bar's value.
    top_ = layout_.start_of_line_number(verticalScrollBar()->value());
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void ReceiveBox::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Only a change in width rewraps; a height-only resize skips this.
    if (wrap_width() != layout_.index().width()) {
        // The lines on screen are wrapped on the fly from the first visible
        // position; the index follows in slices.
        const int row = row_of(caret_line_start());
        // Set when the caret's row was on screen before the resize, and kept until the index is
        // complete.
        keep_caret_in_view_ = keep_caret_in_view_ || (row >= 0 && row < visible_lines());
        layout_.index().set_width(wrap_width());
        if (layout_.index().wrap(slice_chars)) {
            top_ = line_start_of(top_);
            if (keep_caret_in_view_)
                ensure_caret_visible();
            keep_caret_in_view_ = false;
        } else if (!wrap_timer_.isActive()) {
            wrap_timer_.start(0, this);
        }
    }
    if (keep_caret_in_view_)
        ensure_caret_visible();
    sync_scroll_bar();
    viewport()->update();
}

void ReceiveBox::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        take_font();
        settle(false);
    }
}

void ReceiveBox::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == wrap_timer_.timerId()) {
        wrap_some();
    } else if (event->timerId() == paste_timer_.timerId()) {
        // The paste timer stops itself once no paste is left.
        if (paste_)
            land_paste_slice();
        else
            paste_timer_.stop();
    } else if (event->timerId() == frame_timer_.timerId()) {
        // Stopping it makes the frame timer fire once.
        frame_timer_.stop();
        show_frame();
    } else if (event->timerId() == scroll_timer_.timerId()) {
        sync_view();
    } else if (event->timerId() == blink_timer_.timerId()) {
        caret_shown_ = !caret_shown_;
        // Only the caret's rectangle, 1 px wider on each side, is repainted.
        viewport()->update(caret_rect().adjusted(-1, 0, 1, 0));
    } else if (event->timerId() == drag_timer_.timerId()) {
        QScrollBar *bar = verticalScrollBar();
        // While a drag is above or below the viewport, each tick scrolls one line, then the caret
        // moves to the point under the mouse.
        if (drag_point_.y() < 0)
            bar->setValue(bar->value() - 1);
        else if (drag_point_.y() >= viewport()->height())
            bar->setValue(bar->value() + 1);
        bool at_end = false;
        const qint64 pos = hit(drag_point_, at_end);
        move_caret(pos, true, at_end);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

// The tooltip says why the history is in memory while it is, and how much it
// holds there: at once when that changes, the amount at most once a second.
void ReceiveBox::show_storage(bool now)
{
    const StorageFault fault = text_->fault();
    // Returns when the fault is unchanged and either none or last shown less than a second ago;
    // with disk_full staying, the amount refreshes at most once a second, while a new fault shows
    // at once.
    if (fault == shown_fault_ && (fault == StorageFault::none || (!now && last_storage_note_.elapsed() < 1000)))
        return;
    shown_fault_ = fault;
    last_storage_note_.start();
    setToolTip(storage_note(fault, role_, text_->heap_bytes()));
}

void ReceiveBox::restart_blink()
{
    caret_shown_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // cursorFlashTime is a whole on-off period, so each toggle takes half of it; below 2 ms the
    // timer stops and the caret stays shown.
    if (flash >= 2)
        blink_timer_.start(flash / 2, this);
    else
        blink_timer_.stop();
}

} // namespace kestrune
