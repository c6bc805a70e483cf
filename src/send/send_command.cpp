// SPDX-License-Identifier: MIT
#include "send/send_command.h"

#include "send/hex_text.h"
#include "text/decimal.h"

#include <QBuffer>
#include <QIODevice>
#include <QMetaObject>

#include <utility>

namespace kestrune {

namespace {

// The send box's pieces turned into bytes as they come: no copy of the HEX text.
class HexBytesDevice : public QIODevice
{
public:
    HexBytesDevice() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    QByteArray take() { return builder_.take(); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        builder_.add(QByteArrayView(data, size));
        return size;
    }

private:
    HexBytesBuilder builder_;
};

// The bytes of one send from the box's text as it was at the click.
QByteArray bytes_to_send(const SendControls::SendText &text, bool hex)
{
    if (hex) {
        HexBytesDevice device;
        text(device);
        return device.take();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    text(buffer);
    buffer.close();
    return bytes;
}

} // namespace

SendCommand::SendCommand(SendControls &controls, LineWriter &line, ProgramState &state)
    : controls_(controls)
    , line_(line)
    , state_(state)
{
    builder_.setMaxThreadCount(1);
}

// The builder is waited for before results_ goes: no result is posted to it after.
SendCommand::~SendCommand() = default;

void SendCommand::send_once()
{
    ++building_;
    builder_.start([this, text = controls_.send_text(), hex = controls_.send_hex_checked(),
                    session = line_.line_session()] {
        QByteArray bytes = bytes_to_send(text, hex);
        QMetaObject::invokeMethod(&results_, [this, bytes = std::move(bytes), session]() mutable {
            --building_;
            if (line_.line_session() != session)
                return; // the line was closed while the bytes were made up: the send goes with it
            if (bytes.isEmpty()) {
                controls_.show_sent_count(state_.sent_count); // nothing to send: the box is rewritten all the same
                return;
            }
            // Counted as the line takes the bytes (on_bytes_written), not here.
            line_.send(std::move(bytes));
        }, Qt::QueuedConnection);
    });
}

void SendCommand::toggle_auto_send()
{
    if (!controls_.send_button_disabled()) {
        controls_.show_auto_send(true);
        controls_.set_send_timer_period(leading_integer(controls_.period_text()));
    } else {
        controls_.show_auto_send(false);
        controls_.set_send_timer_period(0);
    }
}

void SendCommand::on_send_timer_tick()
{
    if (building_ == 0 && line_.sends_waiting() == 0)
        send_once();
}

void SendCommand::on_bytes_written(qint64 count)
{
    state_.sent_count += count;
    controls_.show_sent_count(state_.sent_count);
}

} // namespace kestrune
