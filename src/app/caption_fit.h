// SPDX-License-Identifier: MIT
#pragma once
// Whether a control's caption shows whole at a given size, under the control's
// own font and style: what the layout widens or heightens a control by.

#include <QSize>

class QWidget;

namespace kestrune {

// How much wider and taller the control must be than `size` for its caption (a
// button's, radio button's, label's or group box's text, a list's widest item, a
// one-line box's text height) to be drawn without being cut; zero where it fits.
QSize caption_shortfall(const QWidget &control, QSize size);

// Where a radio button's caption ends, counted from its left edge, at `size`: the
// table lets a radio button's frame reach under its neighbour, but not its caption.
// 0 for other controls, whose captions stay within their frames.
int caption_end(const QWidget &control, QSize size);

} // namespace kestrune
