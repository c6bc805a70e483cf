// SPDX-License-Identifier: MIT
#pragma once
// Finding text in a history of any length: the history is read in pieces, on a
// thread of the search's own, so that the window thread stays free; ASCII
// letters match in either case, every other character as it is.

#include "history/history.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace kestrune {

enum class SearchDirection { forward, backward };

// Characters read from the history at a time (the lock of a LockedHistory is
// held for as long as one piece takes to copy).
inline constexpr qint64 search_piece_chars = qint64(1) << 18;

// Where needle is found, going round the history once from `from`: forward, the
// first match starting at or after from, then from the top; backward, the last
// match starting before from, then back from the end. Characters appended
// meanwhile are searched when the search reaches the end. Nothing when there is
// no match, the needle is empty or cancelled became true.
std::optional<qint64> find_in_history(const History &history, QStringView needle, qint64 from,
                                      SearchDirection direction, const std::atomic<bool> &cancelled);

// The same in the background, one search at a time; results arrive as signals
// on the thread of this object. The history must allow reading from another
// thread (a LockedHistory).
class HistorySearch : public QObject
{
    Q_OBJECT
public:
    explicit HistorySearch(const History &history, QObject *parent = nullptr);
    ~HistorySearch() override;

    // Starts a search; one still running is cancelled first and says nothing more.
    void start(const QString &needle, qint64 from, SearchDirection direction);
    // Stops the search; no signal follows.
    void cancel();
    bool running() const { return running_; }

Q_SIGNALS:
    void found(qint64 pos, qint64 length);
    void not_found();

private:
    const History &history_;
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    quint64 generation_ = 0; // results of earlier searches are dropped
    bool running_ = false;
};

} // namespace kestrune
