// SPDX-License-Identifier: MIT
#include "app/window_system_start.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace kestrune {

namespace {

// One Qt message other than a fatal one, kept until the guard ends and then passed on with its
// type and category.
struct HeldMessage
{
    QtMsgType type;
    const char *category; // a logging category's name has static storage
    QString text;
};

// Exists only while a WindowSystemStart lives; hold_message and failure_line write and read
// through it without checking it.
QList<HeldMessage> *held = nullptr;

// The one line the user sees, from what the platform plugin said before giving up.
QString failure_line(const QString &fatal)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    bool display_refused = false;
    // Any held message saying the X11 or Wayland connection failed marks the display as refused.
    for (const HeldMessage &message : *held)
        display_refused = display_refused || message.text.contains(u"could not connect to display"_s)
                          || message.text.contains(u"Failed to create wl_display"_s);
    if (display_refused || (display.isEmpty() && wayland.isEmpty())) {
        // With DISPLAY set it is named even when Wayland is set too, because DISPLAY is tested
        // first.
        const QString which = !display.isEmpty() ? display
                              : !wayland.isEmpty() ? u"wayland:"_s + wayland
                                                   : u"(neither DISPLAY nor WAYLAND_DISPLAY is set)"_s;
        return u"kestrune: cannot connect to display "_s + which;
    }
    return u"kestrune: cannot start the window system: "_s + fatal.section(u'\n', 0, 0);
}

void hold_message(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Only a fatal message ends the program; the rest are queued in arrival order.
    if (type != QtFatalMsg) {
        held->append({type, context.category, text});
        return;
    }
    const QByteArray line = (failure_line(text) + u'\n').toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    std::_Exit(1); // nothing of the program exists yet that would need tearing down
}

} // namespace

WindowSystemStart::WindowSystemStart()
{
    // Made before the handler is installed, since the first message may arrive at once.
    held = new QList<HeldMessage>;
    previous_ = qInstallMessageHandler(hold_message);
}

WindowSystemStart::~WindowSystemStart()
{
    // Restored before the replay, so replayed messages reach the previous handler instead of a
    // deleted list.
    qInstallMessageHandler(previous_);
    const QList<HeldMessage> messages = std::move(*held);
    delete held;
    held = nullptr;
    for (const HeldMessage &message : messages)
        qt_message_output(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category), message.text);
}

} // namespace kestrune
