// SPDX-License-Identifier: MIT
#pragma once
// 接收编辑框, the receive box: a multi-line edit box built on our own text store
// and wrap index, so that appending to a text of any length costs the same and
// painting touches only the visible lines. 发送编辑框, the send box, is the same
// view in the send role.

#include "history/char_widths.h"
#include "history/edit_history.h"
#include "history/history.h"
#include "history/locked_history.h"
#include "history/text_layout.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QPainter;

namespace kestrune {

class ReceiveBoxAnnouncer;
class FindBar;

// What a box is for. The receive box shows what arrives, line breaks as they
// came. The send box holds only what the user puts in, every line break as the
// CR LF it is sent as: pasted LF, CR, U+2028 and U+2029 become CR LF, and no edit
// lands between the two.
enum class BoxRole { receive, send };

// The text with each line break (CR LF, LF, CR, U+2028, U+2029) written as CR LF;
// the same string, not a copy, when it has no other break.
QString with_crlf_line_breaks(QString text);

class ReceiveBox : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // The history goes to a temporary file in the first of history_folders()
    // where one can be made; without one it is kept in memory, and the tooltip says why.
    explicit ReceiveBox(QWidget *parent = nullptr, BoxRole role = BoxRole::receive);
    ReceiveBox(std::unique_ptr<History> text, QWidget *parent, BoxRole role = BoxRole::receive);
    ~ReceiveBox() override;

    // Caret to the end, scrolled into view, text inserted there with no undo
    // record; the user's caret or selection is lost, what the user typed stays
    // where it was. The only way received data enters the box. An empty text
    // still moves the caret and scrolls.
    void append_to_receive_box(QStringView text);

    // Replace the whole text, caret at 0; the undo history is dropped.
    void set_text(QStringView text);
    void clear();

    // A paste of more than paste_slice characters lands over several turns of the
    // event loop; what reads or changes the box for the user lands the rest first.
    static constexpr qsizetype paste_slice = 256 * 1024;
    bool paste_landing() const { return paste_.has_value(); }

    QString text() const; // exactly what was appended or typed, CR and LF as they came
    qint64 text_length() const; // so far, while a paste lands
    // Streams the text as GBK in pieces; a character GBK lacks becomes "?".
    void write_gbk(QIODevice &out) const;
    // The same bytes of the text as it is now, written later in pieces, on any
    // thread: a change to the box waits until the writer has run or is dropped.
    std::function<void(QIODevice &)> gbk_writer() const;

    // Caret and selection, in positions of text(); the anchor is where a selection began.
    qint64 caret_position() const { return caret_; }
    qint64 anchor_position() const { return anchor_; }
    QString selected_text() const;
    void set_selection(qint64 anchor, qint64 caret);

    // The edit commands of the context menu and their keys.
    bool can_undo() const { return history_.can_undo(); }
    bool can_redo() const { return history_.can_redo(); }
    void undo();
    void redo();
    void cut();
    void copy() const;
    void paste();
    void delete_selection();
    void select_all();

    // False while lines are being wrapped again in the background after a new
    // width or a large change; the view shows the visible part meanwhile.
    bool wrapping_done() const { return layout_.index().complete(); }
    // Visual lines once wrapping_done(); the first visible one.
    qint64 line_count() const { return layout_.index().line_count(); }
    qint64 top_line_start() const { return top_; }
    // Memory the text and its line index take, and the room the text takes on disk.
    qint64 heap_bytes() const { return text_->heap_bytes() + layout_.index().heap_bytes(); }
    qint64 disk_bytes() const { return text_->disk_bytes(); }

    // For screen readers (receive_box_accessible.h): the text read in pieces, the
    // visual line holding a position, where a character is on screen (viewport
    // coordinates, empty when it is not shown) and which one is under a point.
    const History &history() const { return *text_; }
    TextLayout::LineSpan line_at(qint64 pos) const { return layout_.span(line_start_of(pos)); }
    QRect character_rect(qint64 pos) const;
    qint64 position_at(QPoint point) const;
    // Scrolls so that pos is on screen; the caret stays.
    void show_position(qint64 pos);
    ReceiveBoxAnnouncer &announcer() const { return *announcer_; }
    // Ctrl+F: the find field over the box, made when first wanted.
    void open_find();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    using LineSpan = TextLayout::LineSpan;
    static constexpr int margin_x = 4; // between the frame and the text
    static constexpr int margin_y = 2;
    enum class Motion {
        NextChar, PreviousChar, NextWord, PreviousWord, NextLine, PreviousLine,
        StartOfLine, EndOfLine, NextPage, PreviousPage, StartOfDocument, EndOfDocument
    };

    // Layout (receive_box.cpp)
    void take_font();
    qreal wrap_width() const;
    int visible_lines() const;
    qint64 line_start_of(qint64 pos) const { return layout_.line_start_of(pos, top_); }
    qint64 caret_line_start() const;
    int row_of(qint64 line_start) const;
    QRect caret_rect() const;
    void draw_line(QPainter &painter, const LineSpan &line, int y, qint64 sel_from, qint64 sel_to) const;

    // Changes (receive_box.cpp)
    void replace_text(qint64 pos, qint64 removed, QStringView inserted);
    void settle(bool follow_caret);
    void show_now();
    void show_frame();
    void wrap_some();
    void ensure_caret_visible();
    void sync_scroll_bar();
    void sync_view();
    void restart_blink();
    void show_storage(bool now = false);

    // Editing (receive_box_input.cpp)
    bool splits_line_break(qint64 pos) const;
    // The inserted text is shared with the undo record, not copied: a paste of
    // megabytes is held once.
    void user_edit(qint64 pos, qint64 removed, QString inserted, EditHistory::Kind kind);
    // In the send role an edit takes a line break whole: [pos, pos + removed) widened.
    void keep_line_breaks_whole(qint64 &pos, qint64 &removed) const;
    void land_paste_slice();
    // Lands what is left of a paste now; const readers call it too, as the box
    // already holds the paste for them.
    void finish_paste() const;
    void insert_typed(QString text, EditHistory::Kind kind = EditHistory::Kind::Typing);
    void move_caret(qint64 pos, bool keep_anchor, bool at_line_end = false);
    void apply_motion(Motion motion, bool select);
    qint64 unit_after(qint64 pos) const;
    qint64 unit_before(qint64 pos) const;
    qint64 word_end(qint64 pos) const;
    qint64 word_start(qint64 pos) const;
    qint64 hit(QPoint point, bool &at_line_end) const;
    void publish_selection() const;
    void revert(const EditHistory::Edit &edit, bool undoing);

    BoxRole role_;
    std::unique_ptr<LockedHistory> text_; // what was appended and typed, behind a lock for readers on other threads
    FindBar *find_bar_ = nullptr;   // 查找框, owned by the box as its child
    QFont text_font_;
    CharWidths widths_;
    TextLayout layout_;
    EditHistory history_;
    StorageFault shown_fault_ = StorageFault::none; // what the tooltip says
    int line_height_ = 1;
    int ascent_ = 0;

    qint64 top_ = 0;     // start of the first visible line
    qint64 caret_ = 0;
    qint64 anchor_ = 0;
    bool caret_at_line_end_ = false; // caret at a wrap drawn at the end of the upper line
    qreal goal_x_ = -1;              // x kept by Up and Down
    bool keep_caret_in_view_ = false; // while wrapping again: the caret was in view
    bool syncing_scroll_ = false;

    // A long paste landing: the text as pasted, how much of it has landed, where
    // the next slice goes, and the undo record of the whole, recorded at the end.
    struct LandingPaste {
        QString text;
        qsizetype taken = 0;
        qint64 at = 0;
        EditHistory::Edit edit;
    };
    std::optional<LandingPaste> paste_;
    QBasicTimer paste_timer_;

    QString preedit_; // input-method text being composed, drawn at the caret
    int preedit_cursor_ = 0;

    bool caret_shown_ = true;
    bool dragging_ = false;
    QPoint drag_point_;
    QBasicTimer blink_timer_;
    QBasicTimer wrap_timer_;
    QBasicTimer frame_timer_;  // appended data is painted at most once a frame
    QBasicTimer scroll_timer_; // and moves the scroll bar a few times a second
    QElapsedTimer last_frame_;
    QElapsedTimer last_scroll_;
    QElapsedTimer last_storage_note_; // when the tooltip's amount was last written
    QBasicTimer drag_timer_;
    ReceiveBoxAnnouncer *announcer_; // tells screen readers what changed; a child of the box
};

} // namespace kestrune
