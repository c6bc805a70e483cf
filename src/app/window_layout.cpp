// SPDX-License-Identifier: MIT
#include "app/window_layout.h"

#include "app/caption_fit.h"

#include <QWidget>

#include <algorithm>
#include <limits>
#include <numeric>

namespace kestrune {

namespace {

using Row = WindowLayout::Row;

bool under_boxes(Row row)
{
    return row == Row::receive_upper || row == Row::receive_lower || row == Row::send_upper || row == Row::send_lower;
}

// How far a radio button's caption may reach under the control right of it: the
// table's send-side radio captions do by 2 px at Qt's default font, which must not move.
constexpr int caption_tuck = 2;

// Whether `control` lies right of `group`, level with some part of it.
bool beside(QRect group, QRect control)
{
    return control.left() > group.right() && control.top() <= group.bottom() && control.bottom() >= group.top();
}

bool upper(Row row)
{
    return row == Row::receive_upper || row == Row::send_upper;
}

} // namespace

void WindowLayout::add(QWidget *control, QRect in_window, Across across, Down down, Row row)
{
    // A control lies in the group box whose frame holds its table place.
    qsizetype holder = -1;
    for (qsizetype g = 0; g < entries_.size(); ++g) {
        if (entries_[g].down == Down::frame && down != Down::frame && entries_[g].in_window.contains(in_window))
            holder = g;
    }
    entries_.append({control, in_window, across, down, row, holder});
}

QList<QRect> WindowLayout::arrange(QSize extra, const QList<QSize> &grow) const
{
    int receive_box_width = 0;
    int send_box_width = 0;
    for (const Entry &e : entries_) {
        if (e.down == Down::box)
            (e.across == Across::receive_area ? receive_box_width : send_box_width) += e.in_window.width();
    }
    const int receive_share = extra.width() * receive_box_width / std::max(1, receive_box_width + send_box_width);
    const int send_share = extra.width() - receive_share;

    // What the two rows under the boxes need upwards, together taken from the boxes.
    int upper_rise = 0;
    int lower_rise = 0;
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (upper(entries_[i].row))
            upper_rise = std::max(upper_rise, grow[i].height());
        else if (under_boxes(entries_[i].row))
            lower_rise = std::max(lower_rise, grow[i].height());
    }

    QList<QRect> rects;
    rects.reserve(entries_.size());
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        const Entry &e = entries_[i];
        QRect r = e.in_window;
        r.setSize(r.size() + grow[i]);
        switch (e.across) {
        case Across::stays:
            break;
        case Across::receive_area:
            r.setWidth(r.width() + receive_share);
            break;
        case Across::send_area:
            r.translate(receive_share, 0);
            r.setWidth(r.width() + send_share);
            break;
        case Across::send_left:
            r.translate(receive_share, 0);
            break;
        case Across::right:
            r.translate(extra.width(), 0);
            break;
        }
        switch (e.down) {
        case Down::stays:
            break;
        case Down::frame:
            r.setHeight(r.height() + extra.height());
            break;
        case Down::box:
            r.setHeight(r.height() + extra.height() - upper_rise - lower_rise);
            break;
        case Down::bottom:
            r.translate(0, extra.height());
            if (upper(e.row))
                r.translate(0, -upper_rise - lower_rise);
            else if (under_boxes(e.row))
                r.translate(0, -lower_rise);
            else // above the rows, beside the box: rises with them, and by its own growth
                r.translate(0, -upper_rise - lower_rise - grow[i].height());
            break;
        }
        rects.append(r);
    }

    // A widened control pushes the controls right of it in its rows along, within its
    // group box, keeping the gaps between them. Controls that share a left edge in
    // the table (a column across the two rows under a box) move together.
    QList<qsizetype> order(entries_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) {
        return entries_[a].in_window.left() < entries_[b].in_window.left();
    });
    for (qsizetype first = 0; first < order.size(); ++first) {
        const Entry &lead = entries_[order[first]];
        if (lead.row == Row::none)
            continue;
        const bool lead_under = under_boxes(lead.row);
        const auto same_flow = [&](const Entry &e) {
            return e.row != Row::none && under_boxes(e.row) == lead_under && e.holder == lead.holder;
        };
        // The column of `lead`: every control of the flow with the same table left edge.
        QList<qsizetype> column;
        for (qsizetype k : order) {
            if (same_flow(entries_[k]) && entries_[k].in_window.left() == lead.in_window.left())
                column.append(k);
        }
        if (column.constFirst() != order[first])
            continue; // placed with its column already
        // The columns left of it in the same flow: the nearest one's widened right edge.
        int table_right = std::numeric_limits<int>::min();
        int placed_right = std::numeric_limits<int>::min();
        int nearest_left = std::numeric_limits<int>::min();
        for (qsizetype k = 0; k < entries_.size(); ++k) {
            if (same_flow(entries_[k]) && entries_[k].in_window.left() < lead.in_window.left())
                nearest_left = std::max(nearest_left, entries_[k].in_window.left());
        }
        int caption_right = std::numeric_limits<int>::min();
        for (qsizetype k = 0; k < entries_.size(); ++k) {
            if (same_flow(entries_[k]) && entries_[k].in_window.left() == nearest_left) {
                table_right = std::max(table_right, entries_[k].in_window.right());
                placed_right = std::max(placed_right, rects[k].right());
                if (const int end = caption_end(*entries_[k].control, rects[k].size()); end > 0)
                    caption_right = std::max(caption_right, rects[k].left() + end - caption_tuck);
            }
        }
        int left = std::numeric_limits<int>::min();
        for (qsizetype k : column)
            left = std::max(left, rects[k].left());
        if (nearest_left != std::numeric_limits<int>::min())
            left = std::max({left, placed_right + (lead.in_window.left() - table_right), caption_right});
        for (qsizetype k : column)
            rects[k].moveLeft(left);
    }

    // A group box whose rows were pushed beyond its frame widens to hold them, its
    // box with it, and moves everything right of it along.
    for (qsizetype g = 0; g < entries_.size(); ++g) {
        if (entries_[g].down != Down::frame)
            continue;
        int widen = 0;
        for (qsizetype i = 0; i < entries_.size(); ++i) {
            if (entries_[i].holder == g && entries_[i].down != Down::box) {
                const int margin = entries_[g].in_window.right() - entries_[i].in_window.right();
                widen = std::max(widen, rects[i].right() + margin - rects[g].right());
            }
        }
        if (widen == 0)
            continue;
        for (qsizetype i = 0; i < entries_.size(); ++i) {
            if (i == g || (entries_[i].holder == g && entries_[i].down == Down::box))
                rects[i].setWidth(rects[i].width() + widen);
            else if (beside(entries_[g].in_window, entries_[i].in_window))
                rects[i].translate(widen, 0);
        }
    }
    return rects;
}

WindowLayout::Plan WindowLayout::plan(QSize client, QSize layout_size) const
{
    QList<QSize> grow;
    grow.reserve(entries_.size());
    for (const Entry &e : entries_)
        grow.append(caption_shortfall(*e.control, e.in_window.size()));

    // At the layout's size: how far widened controls stick out beyond where the
    // table's controls end, which the window must be wider by.
    const QList<QRect> at_layout_size = arrange({}, grow);
    int table_right = 0;
    int widened_right = 0;
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        table_right = std::max(table_right, entries_[i].in_window.right());
        widened_right = std::max(widened_right, at_layout_size[i].right());
    }
    const QSize minimum = layout_size + QSize(std::max(0, widened_right - table_right), 0);
    return {arrange((client - minimum).expandedTo({0, 0}), grow), minimum};
}

QSize WindowLayout::place(QSize client, QSize layout_size) const
{
    const Plan p = plan(client, layout_size);
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        QWidget *control = entries_[i].control;
        const QWidget *parent = control->parentWidget();
        // Group boxes come first, so a child's parent is already where it goes.
        const QPoint origin = parent && parent != control->window() ? parent->pos() : QPoint();
        control->setGeometry(p.rects[i].translated(-origin));
    }
    return p.minimum;
}

} // namespace kestrune
