// SPDX-License-Identifier: MIT
#pragma once
// The temporary file behind a file-backed history: unlinked from the moment it
// exists, so nothing is left behind after a crash; holds chunks of text in slots
// that are reused when they come free.

#include "history/history.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrune {

class ChunkFile
{
public:
    // Slots are whole grains of the file; a slot record takes 8 bytes, as a
    // week-long history has hundreds of thousands of them.
    static constexpr qint64 grain_bytes = 4096;
    struct Slot {
        static constexpr quint32 none = 0xFFFFFFFF;
        quint32 grain = none; // the slot's first grain; none: nothing on file
        quint32 grains = 0;   // room of the slot
        bool on_file() const { return grain != none; }
        qint64 offset() const { return qint64(grain) * grain_bytes; }
        qint64 bytes() const { return qint64(grains) * grain_bytes; }
    };

    // The file system under the file, in bytes; free is what a user may still take.
    struct DiskSpace {
        qint64 total = 0;
        qint64 free = 0;
    };
    // Measures the file system under the file descriptor; nothing when it cannot.
    using SpaceProbe = std::function<std::optional<DiskSpace>(int fd)>;

    // What the file leaves free for the rest of the system: 1 GB or 5 % of the
    // file system, whichever is smaller.
    static qint64 reserve_for(qint64 total);

    // Opens a file in the first folder where one can be made (made when missing).
    // The free space is measured by probe, the file system's own figures unless told.
    explicit ChunkFile(const QStringList &folders, SpaceProbe probe = {});
    ~ChunkFile();
    ChunkFile(const ChunkFile &) = delete;
    ChunkFile &operator=(const ChunkFile &) = delete;

    // Whether chunks may go to the file: it is open and no write has failed.
    bool usable() const { return fd_ >= 0 && fault_ == StorageFault::none; }
    StorageFault fault() const { return fault_; }

    // Writes bytes into slot, which moves when they do not fit. False (and a
    // fault) when the write failed; the slot then still holds what it held.
    bool write(Slot &slot, const char *data, qint64 bytes);
    // False when the file could not be read.
    bool read(const Slot &slot, char *data, qint64 bytes) const;
    // Reads bytes from offset, across slots that lie side by side.
    bool read_at(qint64 offset, char *data, qint64 bytes) const;
    void release(Slot &slot);
    // Empties the file, so that its room goes back to the file system; a fault
    // from a full disk is forgotten, the next write tries again.
    void clear();

    qint64 disk_bytes() const; // blocks the file takes

private:
    // The first grain of a free run of grains, or Slot::none when the file
    // cannot grow that far.
    quint32 allocate(quint32 grains);
    bool has_room(qint64 growth);
    void start_writeback();
    void write_back(); // the writeback thread


    int fd_ = -1;
    StorageFault fault_ = StorageFault::none;
    quint32 end_ = 0;        // the grains slots use, from the start of the file
    qint64 unflushed_ = 0;   // bytes written since writeback was last started
    SpaceProbe probe_;
    qint64 room_ = 0;        // growth allowed before the reserve, as last measured
    qint64 unmeasured_ = 0;  // growth since the free space was last measured

    // Starting writeback takes the kernel a while, so a thread of the file's own
    // does it, woken every so many bytes written.
    std::thread writeback_;
    std::mutex writeback_mutex_;
    std::condition_variable writeback_wake_;
    bool writeback_due_ = false; // guarded by writeback_mutex_
    bool closing_ = false;       // guarded by writeback_mutex_
    std::vector<Slot> free_; // slots come free, by offset
};

} // namespace kestrune
