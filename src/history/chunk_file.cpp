// SPDX-License-Identifier: MIT
#include "history/chunk_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <limits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace kestrune {

namespace {

// Written bytes after which their writeback to disk is started.
constexpr qint64 flush_bytes = 8 << 20;
// Growth of the file after which the free space is measured again, so that what
// other programs take is seen too.
constexpr qint64 measure_bytes = 16 << 20;
constexpr qint64 largest_reserve = qint64(1) << 30;

StorageFault fault_of(int error)
{
    switch (error) {
    case ENOSPC:
        return StorageFault::disk_full;
#ifdef EDQUOT
    case EDQUOT:
        return StorageFault::quota;
#endif
    case EFBIG:
        return StorageFault::too_large;
    default:
        return StorageFault::write_failed;
    }
}

#ifdef Q_OS_UNIX
// A file with a name no other program guesses, made in dir and unlinked at once.
int open_named_and_unlink(int dir, int &error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = "history-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        const int fd = ::openat(dir, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlinkat(dir, name.constData(), 0);
            return fd;
        }
        if (errno != EEXIST) {
            error = errno;
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

int open_tmpfile(int dir)
{
#ifdef O_TMPFILE
    return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    Q_UNUSED(dir);
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Who may put things into an open folder: this user alone, or also others in a
// shared temporary folder (sticky and owned by root or us, as /tmp is).
enum class FolderKind { ours, shared, foreign };

// A folder of ours that others may write to (made under a lax umask) is first
// closed to them; a sticky one is left as it is.
FolderKind kind_of(int dir)
{
    struct stat st{};
    if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return FolderKind::foreign;
    const bool owned = st.st_uid == ::geteuid();
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    const mode_t others_write = S_IWGRP | S_IWOTH;
    if (owned && !sticky && (st.st_mode & others_write) != 0
        && ::fchmod(dir, st.st_mode & 07777 & ~others_write) == 0)
        st.st_mode &= ~others_write;
    if (owned && (st.st_mode & others_write) == 0)
        return FolderKind::ours;
    if (sticky && (owned || st.st_uid == 0))
        return FolderKind::shared;
    return FolderKind::foreign;
}

// An unlinked file in folder, never through a link or a folder another user
// controls: our own folder is made with mode 0700 and opened without following
// a link; in a shared temporary folder the file has no name from the start
// (O_TMPFILE), or lives for a moment in a private folder made there.
int open_unlinked(const QString &folder, int &error)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        error = errno;
        return -1;
    }
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        error = errno;
        return -1;
    }
    int fd = -1;
    switch (kind_of(dir)) {
    case FolderKind::ours:
        fd = open_tmpfile(dir);
        if (fd < 0)
            fd = open_named_and_unlink(dir, error);
        break;
    case FolderKind::shared:
        fd = open_tmpfile(dir);
        if (fd < 0) {
            QByteArray made = path + "/kestrune-XXXXXX";
            if (::mkdtemp(made.data())) {
                const int inner = ::open(made.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner >= 0 && kind_of(inner) == FolderKind::ours)
                    fd = open_named_and_unlink(inner, error);
                if (inner >= 0)
                    ::close(inner);
                ::rmdir(made.constData());
            } else {
                error = errno;
            }
        }
        break;
    case FolderKind::foreign:
        error = EPERM;
        break;
    }
    ::close(dir);
    return fd;
}

std::optional<ChunkFile::DiskSpace> file_system_space(int fd)
{
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0)
        return std::nullopt;
    return ChunkFile::DiskSpace{qint64(info.f_blocks) * qint64(info.f_frsize),
                                qint64(info.f_bavail) * qint64(info.f_frsize)};
}
#endif

} // namespace

qint64 ChunkFile::reserve_for(qint64 total)
{
    return std::min(largest_reserve, total / 20);
}

ChunkFile::ChunkFile(const QStringList &folders, SpaceProbe probe) : probe_(std::move(probe))
{
#ifdef Q_OS_UNIX
    if (!probe_)
        probe_ = file_system_space;
#endif
    fault_ = StorageFault::no_folder;
#ifdef Q_OS_UNIX
    for (const QString &folder : folders) {
        // The folders above it may be missing; the folder itself is made private.
        if (folder.isEmpty() || !QDir().mkpath(QFileInfo(folder).absolutePath()))
            continue;
        int error = 0;
        fd_ = open_unlinked(folder, error);
        if (fd_ >= 0) {
            fault_ = StorageFault::none;
            return;
        }
        fault_ = error == ENOSPC || error == EDQUOT ? fault_of(error) : StorageFault::no_file;
    }
#else
    Q_UNUSED(folders);
#endif
}

ChunkFile::~ChunkFile()
{
    if (writeback_.joinable()) {
        {
            const std::lock_guard lock(writeback_mutex_);
            closing_ = true;
        }
        writeback_wake_.notify_one();
        writeback_.join();
    }
#ifdef Q_OS_UNIX
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

void ChunkFile::start_writeback()
{
    if (!writeback_.joinable())
        writeback_ = std::thread(&ChunkFile::write_back, this);
    {
        const std::lock_guard lock(writeback_mutex_);
        writeback_due_ = true;
    }
    writeback_wake_.notify_one();
}

void ChunkFile::write_back()
{
    std::unique_lock lock(writeback_mutex_);
    for (;;) {
        writeback_wake_.wait(lock, [this] { return writeback_due_ || closing_; });
        if (closing_)
            return;
        writeback_due_ = false;
        lock.unlock();
#if defined(Q_OS_LINUX)
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#elif defined(Q_OS_UNIX)
        ::fdatasync(fd_);
#endif
        lock.lock();
    }
}

quint32 ChunkFile::allocate(quint32 grains)
{
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->grains < grains)
            continue;
        const quint32 grain = it->grain;
        it->grain += grains;
        it->grains -= grains;
        if (it->grains == 0)
            free_.erase(it);
        return grain;
    }
    if (grains >= Slot::none - end_)
        return Slot::none;
    const quint32 grain = end_;
    end_ += grains;
    return grain;
}

bool ChunkFile::write(Slot &slot, const char *data, qint64 bytes)
{
#ifdef Q_OS_UNIX
    if (!usable())
        return false;
    Slot target = slot;
    if (!target.on_file() || target.bytes() < bytes) {
        const quint32 old_end = end_;
        target.grains = quint32((bytes + grain_bytes - 1) / grain_bytes);
        target.grain = allocate(target.grains);
        if (!target.on_file()) {
            fault_ = StorageFault::too_large;
            return false;
        }
        if (!has_room(qint64(end_ - old_end) * grain_bytes)) {
            fault_ = StorageFault::disk_reserve;
            release(target);
            return false;
        }
    }
    for (qint64 done = 0; done < bytes;) {
        const ssize_t n = ::pwrite(fd_, data + done, std::size_t(bytes - done), off_t(target.offset() + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fault_ = fault_of(n < 0 ? errno : ENOSPC);
            if (target.grain != slot.grain)
                release(target);
            return false;
        }
        done += n;
    }
    if (target.grain != slot.grain)
        release(slot);
    slot = target;
    // Writeback starts now rather than when the system has too many dirty pages:
    // then it would hold every writer, this window too, for up to a fifth of a second.
    unflushed_ += bytes;
    if (unflushed_ >= flush_bytes) {
        unflushed_ = 0;
        start_writeback();
    }
    return true;
#else
    Q_UNUSED(slot);
    Q_UNUSED(data);
    Q_UNUSED(bytes);
    return false;
#endif
}

// Whether the file may grow by growth bytes and still leave the reserve free.
// A file system that cannot be measured sets no bound but its own.
bool ChunkFile::has_room(qint64 growth)
{
    if (growth <= 0)
        return true;
    if (growth > room_ || unmeasured_ >= measure_bytes) {
        const std::optional<DiskSpace> space = probe_ ? probe_(fd_) : std::nullopt;
        room_ = space ? space->free - reserve_for(space->total) : std::numeric_limits<qint64>::max();
        unmeasured_ = 0;
    }
    if (growth > room_)
        return false;
    room_ -= growth;
    unmeasured_ += growth;
    return true;
}

bool ChunkFile::read(const Slot &slot, char *data, qint64 bytes) const
{
    return slot.on_file() && read_at(slot.offset(), data, bytes);
}

bool ChunkFile::read_at(qint64 offset, char *data, qint64 bytes) const
{
#ifdef Q_OS_UNIX
    if (fd_ < 0 || offset < 0)
        return false;
    for (qint64 done = 0; done < bytes;) {
        const ssize_t n = ::pread(fd_, data + done, std::size_t(bytes - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
#else
    Q_UNUSED(offset);
    Q_UNUSED(data);
    Q_UNUSED(bytes);
    return false;
#endif
}

void ChunkFile::release(Slot &slot)
{
    if (!slot.on_file())
        return;
    if (slot.grain + slot.grains == end_) {
        end_ = slot.grain;
    } else {
        const Slot freed = slot;
        const auto at = std::lower_bound(free_.begin(), free_.end(), freed,
                                         [](const Slot &a, const Slot &b) { return a.grain < b.grain; });
        const auto it = free_.insert(at, freed);
        // Neighbouring free slots become one.
        if (it + 1 != free_.end() && it->grain + it->grains == (it + 1)->grain) {
            it->grains += (it + 1)->grains;
            free_.erase(it + 1);
        }
        if (it != free_.begin() && (it - 1)->grain + (it - 1)->grains == it->grain) {
            (it - 1)->grains += it->grains;
            free_.erase(it);
        }
    }
    // Free slots at the end shorten the file's used part.
    while (!free_.empty() && free_.back().grain + free_.back().grains == end_) {
        end_ = free_.back().grain;
        free_.pop_back();
    }
    slot = Slot{};
}

void ChunkFile::clear()
{
#ifdef Q_OS_UNIX
    if (fd_ < 0)
        return;
    while (::ftruncate(fd_, 0) != 0 && errno == EINTR) {
    }
    end_ = 0;
    free_.clear();
    fault_ = StorageFault::none;
    room_ = 0; // measured afresh at the next write
#endif
}

qint64 ChunkFile::disk_bytes() const
{
#ifdef Q_OS_UNIX
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0)
        return qint64(info.st_blocks) * 512;
#endif
    return 0;
}

} // namespace kestrune
