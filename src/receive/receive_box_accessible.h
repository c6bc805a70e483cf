// SPDX-License-Identifier: MIT
#pragma once
// What a screen reader sees of a receive box: an editable multi-line text read
// in pieces from the history (never all of it at once), its caret and
// selection, and the changes told as they happen, received data at most a few
// times a second.

#include <QAccessibleWidget>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <climits>

namespace kestrune {

class ReceiveBox;

// Makes every ReceiveBox answer with ReceiveBoxAccessible; installed once, by the box.
void install_receive_box_accessible();

// Keeps a reader informed about one box. Offsets in the accessible text are
// ints, so a history longer than window_chars() is seen through a window of that
// many characters that holds the caret; window_start() is where it begins.
class ReceiveBoxAnnouncer : public QObject
{
    Q_OBJECT
public:
    // Appended data is told at most once per interval; an event carries at most
    // event_chars characters (of a longer insertion, its end).
    static constexpr int interval_ms = 250;
    static constexpr qsizetype event_chars = 1 << 14;

    explicit ReceiveBoxAnnouncer(ReceiveBox &box);

    // Events go to the platform's screen-reader bridge while one is active, or
    // to the sink a test sets (the offscreen platform has no bridge).
    using Sink = void (*)(QAccessibleEvent *event);
    static void set_sink(Sink sink);
    static bool listening();

    qint64 window_start() const;
    qint64 window_length() const;
    qint64 window_chars() const { return window_chars_; }
    void set_window_chars(qint64 chars) { window_chars_ = std::clamp<qint64>(chars, 2, INT_MAX - 1); }

    // Hooks of the box, called only while accessibility is active.
    void appended(qint64 pos, qint64 count);
    // Before [pos, pos + removed) is replaced: what is pending goes out first, and
    // the removed text (as much as an event carries) is returned for replaced().
    QString before_replace(qint64 pos, qint64 removed);
    void replaced(qint64 pos, const QString &removed, QStringView inserted);
    // The caret or the selection may have moved.
    void caret_moved();
    // Tells what is pending now.
    void flush();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void tell_caret();
    static void send(QAccessibleEvent &event);

    ReceiveBox &box_;
    QBasicTimer timer_;
    QElapsedTimer last_told_;
    qint64 pending_from_ = 0;
    qint64 pending_count_ = 0;
    qint64 told_caret_ = 0;
    qint64 told_anchor_ = 0;
    qint64 window_chars_ = INT_MAX - 1;
    mutable qint64 window_start_ = 0;
};

class ReceiveBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    // Characters one text() call returns at most, so that no query holds the window.
    static constexpr qint64 read_chars = 1 << 18;
    // How far words, sentences and paragraphs are looked for around an offset.
    static constexpr qint64 unit_reach = 1 << 12;

    explicit ReceiveBoxAccessible(ReceiveBox *box);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    using QAccessibleWidget::text;

private:
    struct Span {
        qint64 from;
        qint64 to;
    };
    ReceiveBox *box() const;
    qint64 position(int offset) const; // of the window, clamped into it
    int offset(qint64 position) const;
    Span unit_at(qint64 pos, QAccessible::TextBoundaryType type) const;
    QString told(Span span, int *startOffset, int *endOffset) const;
};

} // namespace kestrune
