// SPDX-License-Identifier: MIT
#include "history/wide_pack.h"

#include <array>

namespace kestrune {

namespace {

// Below 0x80 a byte is its character. A lead byte from 0x80 on starts a two-byte
// code: (lead - 0x80) << 8 | next, an index into the ranges below, in order.
// 0xFF starts a UTF-16 unit as it is, high byte first.
struct Range {
    char16_t first;
    char16_t count;
};
constexpr std::array<Range, 6> ranges{{
    {0x4E00, 0x5200}, // CJK ideographs
    {0x0080, 0x0080}, // Latin-1
    {0x3000, 0x0040}, // CJK punctuation
    {0xFF00, 0x00F0}, // full-width forms
    {0xEF80, 0x0080}, // the marks of stray bytes
    {0x2000, 0x0070}, // general punctuation
}};
constexpr quint8 raw_lead = 0xFF;

constexpr int total_codes()
{
    int n = 0;
    for (const Range &r : ranges)
        n += r.count;
    return n;
}
static_assert(total_codes() <= (raw_lead - 0x80) << 8, "two-byte codes must stay below the raw lead");

// The two-byte code of c, or -1 when it has none.
int code_of(char16_t c)
{
    int base = 0;
    for (const Range &r : ranges) {
        if (c >= r.first && c - r.first < r.count)
            return base + (c - r.first);
        base += r.count;
    }
    return -1;
}

// The character of a two-byte code, or -1 past the last range.
int char_of(int code)
{
    for (const Range &r : ranges) {
        if (code < r.count)
            return r.first + code;
        code -= r.count;
    }
    return -1;
}

// Decodes packed, calling put(unit) for each; false when it is malformed.
template <typename Put>
bool decode(QByteArrayView packed, Put &&put)
{
    const auto *p = reinterpret_cast<const quint8 *>(packed.data());
    const auto *end = p + packed.size();
    while (p < end) {
        const quint8 lead = *p++;
        if (lead < 0x80) {
            put(char16_t(lead));
        } else if (lead == raw_lead) {
            if (end - p < 2)
                return false;
            put(char16_t(p[0] << 8 | p[1]));
            p += 2;
        } else {
            if (p == end)
                return false;
            const int c = char_of((lead - 0x80) << 8 | *p++);
            if (c < 0)
                return false;
            put(char16_t(c));
        }
    }
    return true;
}

} // namespace

QByteArray pack_wide(QStringView chars)
{
    QByteArray packed(chars.size() * 3, Qt::Uninitialized);
    auto *d = reinterpret_cast<quint8 *>(packed.data());
    for (const QChar qc : chars) {
        const char16_t c = qc.unicode();
        if (c < 0x80) {
            *d++ = quint8(c);
            continue;
        }
        const int code = code_of(c);
        if (code >= 0) {
            *d++ = quint8(0x80 + (code >> 8));
            *d++ = quint8(code);
        } else {
            *d++ = raw_lead;
            *d++ = quint8(c >> 8);
            *d++ = quint8(c);
        }
    }
    packed.truncate(reinterpret_cast<char *>(d) - packed.data());
    packed.squeeze();
    return packed;
}

bool unpack_wide(QByteArrayView packed, qsizetype length, char16_t *out)
{
    qsizetype count = 0;
    if (!decode(packed, [&count](char16_t) { ++count; }) || count != length)
        return false;
    decode(packed, [&out](char16_t c) { *out++ = c; });
    return true;
}

} // namespace kestrune
