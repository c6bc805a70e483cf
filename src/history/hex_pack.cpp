// SPDX-License-Identifier: MIT
#include "history/hex_pack.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kestrune {

namespace {

// Packed: one byte saying how many characters stand before (bits 0-1) and after
// (bits 2-3) the triples, those characters, then one byte per triple.
constexpr qsizetype most_loose = 2;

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

// Packs the triples of chars from head on, or returns false at the first that
// is not two digits and a space.
bool pack_triples(QByteArrayView chars, qsizetype head, qsizetype count, char *out)
{
    const auto *p = reinterpret_cast<const quint8 *>(chars.data()) + head;
    for (qsizetype i = 0; i < count; ++i, p += 3) {
        const int high = digit_values[p[0]];
        const int low = digit_values[p[1]];
        if ((high | low) < 0 || p[2] != ' ')
            return false;
        out[i] = char(high << 4 | low);
    }
    return true;
}

} // namespace

std::optional<QByteArray> pack_hex(QByteArrayView chars)
{
    for (qsizetype head = 0; head <= most_loose; ++head) {
        const qsizetype count = (chars.size() - head) / 3;
        const qsizetype tail = chars.size() - head - 3 * count;
        if (count <= 0 || tail > most_loose)
            continue;
        const qsizetype loose = 1 + head + tail;
        if (loose + count >= chars.size())
            return std::nullopt;
        QByteArray packed(loose + count, Qt::Uninitialized);
        if (!pack_triples(chars, head, count, packed.data() + loose))
            continue;
        packed[0] = char(head | tail << 2);
        std::copy_n(chars.data(), head, packed.data() + 1);
        std::copy_n(chars.data() + chars.size() - tail, tail, packed.data() + 1 + head);
        return packed;
    }
    return std::nullopt;
}

bool unpack_hex(QByteArrayView packed, qsizetype length, char *out)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    if (packed.isEmpty())
        return false;
    const auto head = qsizetype(quint8(packed[0]) & 3);
    const auto tail = qsizetype(quint8(packed[0]) >> 2);
    const qsizetype count = packed.size() - 1 - head - tail;
    if (head > most_loose || tail > most_loose || count < 0 || head + 3 * count + tail != length)
        return false;
    std::copy_n(packed.data() + 1, head, out);
    // Each byte's triple from a table, stored four bytes at a time (the fourth is
    // overwritten by the next triple); the last one is stored as three.
    static const std::array<std::array<char, 4>, 256> triples = [] {
        std::array<std::array<char, 4>, 256> table{};
        for (std::size_t b = 0; b < table.size(); ++b)
            table[b] = {digits[b >> 4], digits[b & 0x0F], ' ', ' '};
        return table;
    }();
    const auto *bytes = reinterpret_cast<const quint8 *>(packed.data()) + 1 + head + tail;
    char *d = out + head;
    for (qsizetype i = 0; i + 1 < count; ++i, d += 3)
        std::memcpy(d, triples[bytes[i]].data(), 4);
    if (count > 0) {
        std::memcpy(d, triples[bytes[count - 1]].data(), 3);
        d += 3;
    }
    std::copy_n(packed.data() + 1 + head, tail, d);
    return true;
}

} // namespace kestrune
