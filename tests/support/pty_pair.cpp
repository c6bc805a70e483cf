// SPDX-License-Identifier: MIT
#include "pty_pair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace kestrune::test {

PtyPair::PtyPair()
{
    // openpty fills name with the slave's device path; on failure both descriptors become -1, so
    // is_valid() reports false and the destructor closes nothing.
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    // The slave starts raw so bytes cross unchanged. O_NONBLOCK on the master lets read(),
    // arrived() and drain() get EAGAIN instead of blocking when nothing is waiting.
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Programs the test starts must not hold the line's ends: a copy of the
    // master would keep the line up after close_master().
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slave_path_ = QFile::decodeName(name);
}

PtyPair::~PtyPair()
{
    close_master();
    if (slave_ >= 0)
        ::close(slave_);
}

// Loops until every byte is taken. A short write advances done. EAGAIN, EINTR or a zero-length
// write waits up to 30 seconds for room through poll. Any other error or a poll timeout returns
// false, possibly after part of the bytes went out.
bool PtyPair::write(QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd fd{master_, POLLOUT, 0};
        if (::poll(&fd, 1, 30000) <= 0)
            return false;
    }
    return true;
}

// Each read asks for no more than is still missing, so the result never exceeds count. A poll
// timeout, end of file or error ends the loop early, so a short result means the line stayed quiet
// for patience_ms.
QByteArray PtyPair::read(qsizetype count, int patience_ms)
{
    QByteArray got;
    char buffer[4096];
    while (got.size() < count) {
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, patience_ms) <= 0)
            break;
        const ssize_t n = ::read(master_, buffer, size_t(qMin<qsizetype>(count - got.size(), sizeof buffer)));
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

// Works in two phases. Below at_least it polls in steps of at most 100 ms until the five-second
// cap. Once enough has come, each poll waits quiet_ms and the first silence ends it. Example:
// at_least 10 with 6 bytes then 6 more keeps polling after 6, then returns 12 after 100 quiet ms.
// With at_least 0 only the quiet wait applies.
QByteArray PtyPair::arrived(qsizetype at_least, int quiet_ms)
{
    QByteArray bytes;
    const QDeadlineTimer cap(5000);
    for (;;) {
        const bool enough = bytes.size() >= at_least;
        if (!enough && cap.hasExpired())
            break;
        pollfd fd{master_, POLLIN, 0};
        const int wait = enough ? quiet_ms : int(qMin<qint64>(cap.remainingTime(), 100));
        const int ready = ::poll(&fd, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            if (enough)
                break;
            continue;
        }
        char chunk[4096];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n > 0)
            bytes.append(chunk, n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return bytes;
}

// Ends because the master is non-blocking: read returns -1 with EAGAIN once nothing is left.
void PtyPair::drain()
{
    char buffer[4096];
    while (::read(master_, buffer, sizeof buffer) > 0) {
    }
}

// FIONREAD counts bytes the master wrote that nobody has read from the slave yet. It stays 0 if
// the ioctl fails.
int PtyPair::slave_unread() const
{
    int unread = 0;
    ::ioctl(slave_, FIONREAD, &unread);
    return unread;
}

void PtyPair::close_master()
{
    if (master_ >= 0)
        ::close(master_);
    // Resetting to -1 makes a second call, or the destructor after close_master(), a no-op.
    master_ = -1;
}

void PtyPair::close_slave()
{
    if (slave_ >= 0)
        ::close(slave_);
    slave_ = -1;
}

PortLinks::PortLinks()
{
    // Records "set" separately from the value, so the destructor can tell an unset variable from
    // one set to an empty value and restore either exactly.
    had_value_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    saved_ = qgetenv("XDG_CONFIG_HOME");
    QDir(dir_.path()).mkpath(u"kestrune/ports"_s);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path()));
}

PortLinks::~PortLinks()
{
    if (had_value_)
        qputenv("XDG_CONFIG_HOME", saved_);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

bool PortLinks::bind(int n, const QString &device)
{
    // Any existing link is removed first because QFile::link does not replace an existing path; n
    // = 3 links kestrune/ports/COM3 to device.
    unbind(n);
    return QFile::link(device, dir_.path() + "/kestrune/ports/COM"_L1 + QString::number(n));
}

void PortLinks::unbind(int n)
{
    QFile::remove(dir_.path() + "/kestrune/ports/COM"_L1 + QString::number(n));
}

QString PortLinks::missing_device() const
{
    // This is a path inside the temporary directory that nothing creates.
    return dir_.path() + "/no-such-tty"_L1;
}

int thread_count()
{
    // Each thread of the process has one directory under /proc/self/task, so the entry count is
    // the thread count.
    return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace kestrune::test
