// SPDX-License-Identifier: MIT
#pragma once
// A history that another thread may read while this one edits it: every call
// goes to the history inside under one lock, so a search can read pieces of it
// in the background.

#include "history/history.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrune {

class LockedHistory final : public History
{
public:
    explicit LockedHistory(std::unique_ptr<History> inner) : inner_(std::move(inner)) {}
    ~LockedHistory() override; // waits for every hold to be released

    // Keeps the text as it is for a reader on another thread: a change waits
    // until the last copy of the returned token is gone.
    std::shared_ptr<void> hold();

    qint64 size() const override;
    void append(QStringView text) override;
    void insert(qint64 pos, QStringView text) override;
    void remove(qint64 pos, qint64 count) override;
    void clear() override;

    char16_t at(qint64 pos) const override;
    // The lock is held while visit runs: it should copy, not linger.
    void visit_segments(qint64 from, qint64 to, Visit visit) const override;
    void write_gbk(QIODevice &out) const override;

    qint64 heap_bytes() const override;
    qint64 disk_bytes() const override;
    StorageFault fault() const override;

private:
    using Guard = std::lock_guard<std::recursive_mutex>;
    void wait_for_holds(std::unique_lock<std::recursive_mutex> &lock);
    std::unique_ptr<History> inner_;
    // Recursive: a visitor on this thread may read the history again.
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any released_;
    int holds_ = 0;
};

} // namespace kestrune
