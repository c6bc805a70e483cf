// SPDX-License-Identifier: MIT
#include "history/locked_history.h"

namespace kestrune {

// Waits until every hold is released, because each token's deleter locks mutex_ and counts down
// holds_ on this object.
LockedHistory::~LockedHistory()
{
    std::unique_lock lock(mutex_);
    wait_for_holds(lock);
}

std::shared_ptr<void> LockedHistory::hold()
{
    {
        const Guard guard(mutex_);
        ++holds_;
    }
    // The token points at nothing; only its deleter matters, which runs once the last copy is
    // destroyed, on whatever thread drops it, and wakes any edit waiting for holds_ to reach zero.
    return std::shared_ptr<void>(nullptr, [this](void *) {
        const Guard guard(mutex_);
        --holds_;
        released_.notify_all();
    });
}

void LockedHistory::wait_for_holds(std::unique_lock<std::recursive_mutex> &lock)
{
    // The wait releases the lock while asleep and checks holds_ again after each wake, so a hold
    // taken in the meantime keeps the edit waiting.
    released_.wait(lock, [this] { return holds_ == 0; });
}

qint64 LockedHistory::size() const
{
    // Reads take the lock but do not wait for holds, since a hold keeps the text from changing,
    // not from being read.
    const Guard guard(mutex_);
    return inner_->size();
}

void LockedHistory::append(QStringView text)
{
    std::unique_lock lock(mutex_);
    // Edits keep the lock and wait until no hold remains, so a held reader never sees the text
    // change; insert, remove and clear do the same.
    wait_for_holds(lock);
    inner_->append(text);
}

void LockedHistory::insert(qint64 pos, QStringView text)
{
    std::unique_lock lock(mutex_);
    wait_for_holds(lock);
    inner_->insert(pos, text);
}

void LockedHistory::remove(qint64 pos, qint64 count)
{
    std::unique_lock lock(mutex_);
    wait_for_holds(lock);
    inner_->remove(pos, count);
}

void LockedHistory::clear()
{
    std::unique_lock lock(mutex_);
    wait_for_holds(lock);
    inner_->clear();
}

char16_t LockedHistory::at(qint64 pos) const
{
    const Guard guard(mutex_);
    return inner_->at(pos);
}

void LockedHistory::visit_segments(qint64 from, qint64 to, Visit visit) const
{
    const Guard guard(mutex_);
    inner_->visit_segments(from, to, visit);
}

void LockedHistory::write_gbk(QIODevice &out) const
{
    const Guard guard(mutex_);
    inner_->write_gbk(out);
}

qint64 LockedHistory::heap_bytes() const
{
    const Guard guard(mutex_);
    return inner_->heap_bytes();
}

qint64 LockedHistory::disk_bytes() const
{
    const Guard guard(mutex_);
    return inner_->disk_bytes();
}

StorageFault LockedHistory::fault() const
{
    const Guard guard(mutex_);
    return inner_->fault();
}

} // namespace kestrune
