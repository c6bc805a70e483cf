// SPDX-License-Identifier: MIT
#pragma once

#include "port/line_controls.h"
#include "receive/receive_controls.h"
#include "send/send_controls.h"

namespace kestrune {

class MainWindow;

// The control operations: the one way the commands read and change the window.
class WindowControls final : public LineControls, public SendControls, public ReceiveControls
{
public:
    // Holds only a reference to the window. Each override reads or sets one control, or passes a
    // state to MainWindow::show_state.
    explicit WindowControls(MainWindow &window);

    // LineControls
    int port_position() const override;
    QString baud_text() const override;
    int stop_bits_position() const override;
    int parity_position() const override;
    // Position is an index into the parity list; the result is the value stored with that item.
    Parity parity_value(int position) const override;
    void stop_send_timer() override;
    // Each of the two show methods sets a whole line state at once, through the window's
    // show_state.
    void show_line_state(bool open) override;
    void show_line_trouble(const QString &why) override;

    // SendControls
    bool send_hex_checked() const override;
    SendText send_text() const override;
    void show_sent_count(qint64 count) override;
    bool send_button_disabled() const override;
    void show_auto_send(bool on) override;
    QString period_text() const override;
    // Passed straight to the automatic-send timer; stop_send_timer uses the same call with 0.
    void set_send_timer_period(int ms) override;

    // ReceiveControls
    bool receive_hex_checked() const override;
    void show_received_count(qint64 count) override;

private:
    MainWindow &window_;
};

} // namespace kestrune
