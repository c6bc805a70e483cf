// SPDX-License-Identifier: MIT
#pragma once
// What a screen reader is told about the window: its role, and for every
// control the caption the window shows for it.

namespace kestrune {

class MainWindow;

// Names the controls after their labels and group boxes (the lists and count
// boxes are also their labels' buddies), and makes the window announce itself
// as a window.
void name_controls_for_readers(MainWindow &window);

} // namespace kestrune
