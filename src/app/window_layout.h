// SPDX-License-Identifier: MIT
#pragma once
// The window's fixed layout made to grow: at the layout's own size every control is
// exactly where the table puts it; a larger window gives its extra width and height
// to the two boxes, and the controls around them follow the edges they belong to.
// A caption that does not fit its control widens or heightens it toward free space.

#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

namespace kestrune {

class WindowLayout
{
public:
    // Across: what a control does with extra width.
    enum class Across {
        stays,        // the settings row and the receive area's buttons
        receive_area, // the receive box and its group box: wider by the receive share
        send_area,    // the send box and its group box: moved by the receive share, wider by the send share
        send_left,    // controls under the send box's left half: moved by the receive share
        right,        // controls right of or under the send box's right end: moved by all of it
    };
    // Down: what a control does with extra height.
    enum class Down {
        stays,  // the settings row and the hint
        frame,  // the group boxes: taller by all of it
        box,    // the boxes: taller by it, less what the rows under them need
        bottom, // everything under the boxes, and the counters
    };
    // Rows whose controls push each other rightwards, within their group box, when a
    // caption widens one of them; a group box widens to hold its pushed rows and moves
    // what lies right of it. The two rows under the boxes rise by what their captions
    // need upwards, taking the height from the boxes.
    enum class Row { none, settings, receive_upper, receive_lower, send_upper, send_lower };

    // The extra width is split between the two boxes (Down::box) in the proportion
    // of their widths. Entries are placed in the order added: a group box before its children, and
    // a row's controls from left to right. `in_window` is in window coordinates.
    void add(QWidget *control, QRect in_window, Across across, Down down, Row row = Row::none);

    // Places every control for a window of `client` size, `layout_size` being the
    // size at which the table holds as it stands. Returns the smallest client size
    // at which every control fits.
    QSize place(QSize client, QSize layout_size) const;

private:
    struct Entry
    {
        QWidget *control;
        QRect in_window;
        Across across;
        Down down;
        Row row;
        qsizetype holder; // the group box entry whose frame holds it, or -1
    };
    struct Plan
    {
        QList<QRect> rects;
        QSize minimum;
    };
    Plan plan(QSize client, QSize layout_size) const;
    QList<QRect> arrange(QSize extra, const QList<QSize> &grow) const;

    QList<Entry> entries_;
};

} // namespace kestrune
