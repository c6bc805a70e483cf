// SPDX-License-Identifier: MIT
#pragma once

#include "port/line_writer.h"
#include "send/send_controls.h"
#include "state/program_state.h"

#include <QObject>
#include <QThreadPool>
#include <QtGlobal>

namespace kestrune {

// The click handlers of 发送按钮 and 自动按钮, the tick handler of 时钟1, and the
// handler of the line's written-bytes report. Reads and writes sent_count in the
// program state. The bytes of a send are built off the window thread, one send
// after another, so that a box of megabytes does not hold the window.
class SendCommand
{
public:
    SendCommand(SendControls &controls, LineWriter &line, ProgramState &state);

    SendCommand(const SendCommand &) = delete;
    SendCommand &operator=(const SendCommand &) = delete;
    ~SendCommand();

    // The send box as it is now, built into bytes on the builder thread and then
    // handed to the line as one send, after any send clicked before; returns at once.
    void send_once();
    // Sends whose bytes are still being built.
    int sends_building() const { return building_; }
    // Starts automatic sending when 发送按钮 is enabled, stops it when disabled.
    void toggle_auto_send();
    // A tick while a send is built or waits behind the one being written adds none:
    // automatic sending never piles up.
    void on_send_timer_tick();
    // The line took `count` more bytes: the count grows by them and is shown.
    void on_bytes_written(qint64 count);

private:
    SendControls &controls_;
    LineWriter &line_;
    ProgramState &state_;
    int building_ = 0;
    QObject results_;      // built bytes come back through it, on the window thread
    QThreadPool builder_;  // one thread: sends are built in the order clicked; goes first
};

} // namespace kestrune
