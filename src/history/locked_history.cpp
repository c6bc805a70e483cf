// SPDX-License-Identifier: MIT
#include "history/locked_history.h"

namespace kestrune {

qint64 LockedHistory::size() const
{
    const Guard guard(mutex_);
    return inner_->size();
}

void LockedHistory::append(QStringView text)
{
    const Guard guard(mutex_);
    inner_->append(text);
}

void LockedHistory::insert(qint64 pos, QStringView text)
{
    const Guard guard(mutex_);
    inner_->insert(pos, text);
}

void LockedHistory::remove(qint64 pos, qint64 count)
{
    const Guard guard(mutex_);
    inner_->remove(pos, count);
}

void LockedHistory::clear()
{
    const Guard guard(mutex_);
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
