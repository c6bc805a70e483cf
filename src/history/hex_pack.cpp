// SPDX-License-Identifier: MIT
#include "history/hex_pack.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kestrune {

namespace {

// Packed: pieces one after another, each the count of characters kept as they
// stand, those characters, the count of triples that follow them, and one byte
// per triple; counts are 7 bits a byte, lowest first, the top bit saying more
// follow. Only the last piece may have no triples.

// Triples in a row fewer than this stay as characters: they would save little.
constexpr qsizetype shortest_run = 8;

// The value of an upper-case hex digit, or -1 for any other character.
constexpr std::array<qint8, 256> digit_values = [] {
    std::array<qint8, 256> values{};
    values.fill(-1);
    for (int d = 0; d < 10; ++d)
        values[std::size_t('0' + d)] = qint8(d);
    for (int d = 0; d < 6; ++d)
        values[std::size_t('A' + d)] = qint8(10 + d);
    return values;
}();

int digit_value(quint8 c)
{
    return digit_values[c];
}
int digit_value(char16_t c)
{
    return c < 0x100 ? digit_values[c] : -1;
}

// The number of triples in a row from p on, before end.
template <typename Unit>
qsizetype triples_at(const Unit *p, const Unit *end)
{
    qsizetype count = 0;
    for (; end - p >= 3; p += 3, ++count)
        if ((digit_value(p[0]) | digit_value(p[1])) < 0 || p[2] != ' ')
            break;
    return count;
}

void put_count(QByteArray &out, qsizetype n)
{
    do {
        const auto low = char(n & 0x7F);
        n >>= 7;
        out.append(n > 0 ? char(low | 0x80) : low);
    } while (n > 0);
}

// Reads a count at at, moving at past it; false past the end or when too long.
bool take_count(QByteArrayView in, qsizetype &at, qsizetype &n)
{
    n = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        if (at >= in.size())
            return false;
        const auto b = quint8(in[at++]);
        n |= qsizetype(b & 0x7F) << shift;
        if ((b & 0x80) == 0)
            return true;
    }
    return false;
}

// Walks the pieces of packed, calling piece(literal, literal_count, bytes,
// triple_count) for each; false when packed is malformed.
template <typename Unit, typename Piece>
bool walk(QByteArrayView packed, Piece &&piece)
{
    qsizetype at = 0;
    while (at < packed.size()) {
        qsizetype literal = 0;
        qsizetype triples = 0;
        if (!take_count(packed, at, literal) || literal > (packed.size() - at) / qsizetype(sizeof(Unit)))
            return false;
        const char *chars = packed.data() + at;
        at += literal * qsizetype(sizeof(Unit));
        if (!take_count(packed, at, triples) || triples > packed.size() - at)
            return false;
        piece(chars, literal, packed.data() + at, triples);
        at += triples;
    }
    return true;
}

template <typename Unit>
std::optional<QByteArray> pack_units(const Unit *begin, qsizetype size)
{
    const Unit *end = begin + size;
    const auto append_units = [](QByteArray &out, const Unit *from, const Unit *to) {
        put_count(out, to - from);
        out.append(reinterpret_cast<const char *>(from), (to - from) * qsizetype(sizeof(Unit)));
    };
    QByteArray packed;
    packed.reserve(size / 3 + 16);
    const Unit *literal = begin;
    bool found = false;
    for (const Unit *p = begin; end - p >= 3 * shortest_run;) {
        const qsizetype count = triples_at(p, end);
        if (count < shortest_run) {
            // A triple can only start where the run before it ended.
            p += std::max<qsizetype>(1, 3 * count);
            continue;
        }
        append_units(packed, literal, p);
        put_count(packed, count);
        const qsizetype at = packed.size();
        packed.resize(at + count);
        char *bytes = packed.data() + at;
        for (qsizetype i = 0; i < count; ++i, p += 3)
            bytes[i] = char(digit_value(p[0]) << 4 | digit_value(p[1]));
        literal = p;
        found = true;
    }
    if (!found)
        return std::nullopt;
    if (literal != end) {
        append_units(packed, literal, end);
        put_count(packed, 0);
    }
    if (packed.size() >= size * qsizetype(sizeof(Unit)))
        return std::nullopt;
    return packed;
}

template <typename Unit>
bool unpack_units(QByteArrayView packed, qsizetype length, Unit *out)
{
    // The pieces are checked against length before anything is written.
    qsizetype total = 0;
    if (packed.isEmpty() || !walk<Unit>(packed, [&total](const char *, qsizetype literal, const char *, qsizetype triples) {
            total += literal + 3 * triples;
        }) || total != length)
        return false;
    // Each byte's triple from a table, stored four units at a time (the fourth is
    // overwritten by what follows); the last one of a piece is stored as three.
    static constexpr char digits[] = "0123456789ABCDEF";
    static const std::array<std::array<Unit, 4>, 256> table = [] {
        std::array<std::array<Unit, 4>, 256> triples{};
        for (std::size_t b = 0; b < triples.size(); ++b)
            triples[b] = {Unit(digits[b >> 4]), Unit(digits[b & 0x0F]), Unit(' '), Unit(' ')};
        return triples;
    }();
    Unit *d = out;
    walk<Unit>(packed, [&d](const char *chars, qsizetype literal, const char *bytes, qsizetype triples) {
        std::memcpy(d, chars, std::size_t(literal) * sizeof(Unit));
        d += literal;
        const auto *b = reinterpret_cast<const quint8 *>(bytes);
        for (qsizetype i = 0; i + 1 < triples; ++i, d += 3)
            std::memcpy(d, table[b[i]].data(), 4 * sizeof(Unit));
        if (triples > 0) {
            std::memcpy(d, table[b[triples - 1]].data(), 3 * sizeof(Unit));
            d += 3;
        }
    });
    return true;
}

} // namespace

std::optional<QByteArray> pack_hex(QByteArrayView chars)
{
    return pack_units(reinterpret_cast<const quint8 *>(chars.data()), chars.size());
}

std::optional<QByteArray> pack_hex(QStringView chars)
{
    return pack_units(reinterpret_cast<const char16_t *>(chars.utf16()), chars.size());
}

bool unpack_hex(QByteArrayView packed, qsizetype length, char *out)
{
    return unpack_units(packed, length, reinterpret_cast<quint8 *>(out));
}

bool unpack_hex(QByteArrayView packed, qsizetype length, char16_t *out)
{
    return unpack_units(packed, length, out);
}

} // namespace kestrune
