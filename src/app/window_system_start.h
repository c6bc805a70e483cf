// SPDX-License-Identifier: MIT
#pragma once
// Starting the window toolkit without a display: Qt ends the process through
// qFatal (abort, a core file). While this guard lives, that fatal message ends the
// program with one line on stderr and exit status 1 instead.

#include <QtGlobal>

namespace kestrune {

class WindowSystemStart
{
public:
    // Holds back Qt's messages until the application is made; at most one at a time.
    WindowSystemStart();
    // Passes on what was held back (nothing went wrong) and restores the handler.
    ~WindowSystemStart();
    WindowSystemStart(const WindowSystemStart &) = delete;
    WindowSystemStart &operator=(const WindowSystemStart &) = delete;

private:
    QtMessageHandler previous_;
};

} // namespace kestrune
