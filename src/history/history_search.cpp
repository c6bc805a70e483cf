// SPDX-License-Identifier: MIT
#include "history/history_search.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune {

namespace {

// ASCII upper case to lower case, all else as it is; written so that the
// compiler can fold whole vectors at a time.
inline char fold(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return char(u + (static_cast<unsigned char>(u - 'A') < 26 ? 32 : 0));
}

inline char16_t fold(char16_t c)
{
    return char16_t(c + (char16_t(c - u'A') < 26 ? 32 : 0));
}

// Copies n bytes folded; sixteen at a time where the compiler has vector types.
void fold_copy(char *out, const char *in, qsizetype n)
{
    qsizetype i = 0;
#if defined(__GNUC__)
    using Bytes = unsigned char __attribute__((vector_size(16)));
    for (; i + 16 <= n; i += 16) {
        Bytes v;
        std::memcpy(&v, in + i, 16);
        const Bytes upper = (v - 'A') < 26; // all ones where a letter is upper case
        v += upper & 32;
        std::memcpy(out + i, &v, 16);
    }
#endif
    for (; i < n; ++i)
        out[i] = fold(in[i]);
}

// Where needle starts in hay, or -1. With SSE2 it tests sixteen places at a time
// for the needle's first and last byte and compares only where both are there,
// which in HEX text and logs is seldom.
qint64 find_bytes(const char *hay, qint64 n, const char *needle, qint64 m)
{
    if (m > n)
        return -1;
    qint64 i = 0;
#if defined(__SSE2__)
    if (m >= 2) {
        const __m128i first = _mm_set1_epi8(needle[0]);
        const __m128i last = _mm_set1_epi8(needle[m - 1]);
        for (; i + m - 1 + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i + m - 1));
            auto mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            for (; mask != 0; mask &= mask - 1) {
                const qint64 at = i + __builtin_ctz(mask);
                if (std::memcmp(hay + at + 1, needle + 1, std::size_t(m - 2)) == 0)
                    return at;
            }
        }
    }
#endif
    const void *at = ::memmem(hay + i, std::size_t(n - i), needle, std::size_t(m));
    return at ? qint64(static_cast<const char *>(at) - hay) : -1;
}

template <typename Char>
void fold_widen(char16_t *out, const Char *in, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        out[i] = fold(char16_t(static_cast<std::make_unsigned_t<Char>>(in[i])));
}

struct Needle {
    std::u16string wide;    // folded
    std::string narrow;     // the same in Latin-1, when every character has one
    bool latin1 = true;
    qint64 size() const { return qint64(wide.size()); }
};

Needle needle_of(QStringView text)
{
    Needle needle;
    for (const QChar c : text) {
        const char16_t f = fold(char16_t(c.unicode()));
        needle.wide.push_back(f);
        needle.latin1 = needle.latin1 && f < 0x100;
        needle.narrow.push_back(char(f));
    }
    return needle;
}

// One piece of the history, folded: bytes while all of it is Latin-1, else UTF-16.
class Piece
{
public:
    void read(const History &history, qint64 from, qint64 to)
    {
        const auto n = std::size_t(to - from);
        narrow_.resize(n);
        size_ = 0;
        wide_mode_ = false;
        history.visit_segments(from, to, [this](const History::Segment &s) {
            if (s.latin1 && !wide_mode_) {
                fold_copy(narrow_.data() + size_, s.latin1, s.size);
            } else {
                widen();
                if (s.latin1)
                    fold_widen(wide_.data() + size_, s.latin1, s.size);
                else
                    fold_widen(wide_.data() + size_, s.utf16, s.size);
            }
            size_ += std::size_t(s.size);
            return true;
        });
    }

    // Where needle starts in the piece, the first or the last place; -1 for none.
    qint64 first(const Needle &needle) const
    {
        if (!wide_mode_) {
            if (!needle.latin1)
                return -1;
            return find_bytes(narrow_.data(), qint64(size_), needle.narrow.data(), qint64(needle.narrow.size()));
        }
        return QStringView(wide_.data(), qsizetype(size_)).indexOf(QStringView(needle.wide));
    }

    qint64 last(const Needle &needle) const
    {
        if (!wide_mode_) {
            if (!needle.latin1)
                return -1;
            // Forward, match after match: many times faster than any backward search at hand.
            const auto m = qint64(needle.narrow.size());
            qint64 last = -1;
            for (qint64 from = 0;;) {
                const qint64 at = find_bytes(narrow_.data() + from, qint64(size_) - from, needle.narrow.data(), m);
                if (at < 0)
                    return last;
                last = from + at;
                from = last + 1;
            }
        }
        return QStringView(wide_.data(), qsizetype(size_)).lastIndexOf(QStringView(needle.wide));
    }

private:
    void widen()
    {
        if (wide_mode_)
            return;
        wide_.resize(narrow_.size());
        for (std::size_t i = 0; i < size_; ++i)
            wide_[i] = char16_t(static_cast<unsigned char>(narrow_[i]));
        wide_mode_ = true;
    }

    std::vector<char> narrow_;
    std::vector<char16_t> wide_;
    std::size_t size_ = 0;
    bool wide_mode_ = false;
};

// The first match starting in [from, limit); limit -1: up to the end, however far it has grown.
std::optional<qint64> scan_forward(const History &history, const Needle &needle, Piece &piece, qint64 from,
                                   qint64 limit, const std::atomic<bool> &cancelled)
{
    const qint64 m = needle.size();
    for (qint64 at = from; !cancelled.load(std::memory_order_relaxed);) {
        const qint64 size = history.size();
        const qint64 starts_end = limit < 0 ? size : std::min(limit, size);
        if (at >= starts_end || at + m > size)
            return std::nullopt;
        const qint64 to = std::min(size, std::min(at + search_piece_chars, starts_end) + m - 1);
        piece.read(history, at, to);
        const qint64 found = piece.first(needle);
        if (found >= 0)
            return found + at < starts_end ? std::optional(found + at) : std::nullopt;
        at = to - m + 1;
    }
    return std::nullopt;
}

// The last match starting in [low, high); high -1: up to the end as it is now.
std::optional<qint64> scan_backward(const History &history, const Needle &needle, Piece &piece, qint64 low,
                                    qint64 high, const std::atomic<bool> &cancelled)
{
    const qint64 m = needle.size();
    const qint64 size = history.size();
    qint64 end = high < 0 ? size : std::min(size, high + m - 1);
    while (!cancelled.load(std::memory_order_relaxed) && end - low >= m) {
        const qint64 start = std::max(low, end - search_piece_chars - m + 1);
        piece.read(history, start, end);
        const qint64 found = piece.last(needle);
        if (found >= 0)
            return found + start;
        end = start + m - 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<qint64> find_in_history(const History &history, QStringView needle_text, qint64 from,
                                      SearchDirection direction, const std::atomic<bool> &cancelled)
{
    if (needle_text.isEmpty())
        return std::nullopt;
    const Needle needle = needle_of(needle_text);
    Piece piece;
    from = std::clamp<qint64>(from, 0, history.size());
    std::optional<qint64> found;
    if (direction == SearchDirection::forward) {
        found = scan_forward(history, needle, piece, from, -1, cancelled);
        if (!found && from > 0)
            found = scan_forward(history, needle, piece, 0, from, cancelled);
    } else {
        found = scan_backward(history, needle, piece, 0, from, cancelled);
        if (!found)
            found = scan_backward(history, needle, piece, from, -1, cancelled);
    }
    if (cancelled.load())
        return std::nullopt;
    return found;
}

HistorySearch::HistorySearch(const History &history, QObject *parent) : QObject(parent), history_(history) {}

HistorySearch::~HistorySearch()
{
    cancel();
}

void HistorySearch::start(const QString &needle, qint64 from, SearchDirection direction)
{
    cancel();
    running_ = true;
    const quint64 generation = ++generation_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    cancelled_ = cancelled;
    worker_ = std::thread([this, needle, from, direction, generation, cancelled] {
        const std::optional<qint64> at = find_in_history(history_, needle, from, direction, *cancelled);
        if (cancelled->load())
            return;
        // Back on this object's thread; a search started or cancelled since then drops it.
        QMetaObject::invokeMethod(
            this,
            [this, generation, at, length = needle.size()] {
                if (generation != generation_)
                    return;
                running_ = false;
                if (worker_.joinable())
                    worker_.join();
                if (at)
                    Q_EMIT found(*at, length);
                else
                    Q_EMIT not_found();
            },
            Qt::QueuedConnection);
    });
}

void HistorySearch::cancel()
{
    ++generation_;
    running_ = false;
    if (cancelled_)
        cancelled_->store(true);
    if (worker_.joinable())
        worker_.join();
    cancelled_.reset();
}

} // namespace kestrune
