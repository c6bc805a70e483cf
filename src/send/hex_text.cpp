// SPDX-License-Identifier: MIT
#include "send/hex_text.h"

#include <array>
#include <utility>

namespace kestrune {

namespace {

constexpr bool is_lead_byte(char byte)
{
    return quint8(byte) >= 0x80;
}

constexpr bool is_hex_digit(char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F');
}

constexpr int digit_value(char byte)
{
    return byte >= 'A' ? byte - 55 : byte - 48;
}

// Lower-case ASCII letters raised, unit by unit: a lead byte and the byte after
// it are passed over together, and a lead byte with nothing after it ends the scan.
QByteArray upper_case_units(QByteArrayView gbk)
{
    QByteArray text = gbk.toByteArray();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (is_lead_byte(text[i])) {
            ++i;
            continue;
        }
        if (text[i] >= 'a' && text[i] <= 'z')
            text[i] = char(text[i] - 0x20);
    }
    return text;
}

} // namespace

QByteArray clean_hex_text(QByteArrayView gbk)
{
    const QByteArray upper = upper_case_units(gbk);
    // Each byte on its own, so a trail byte in A..F counts as a digit.
    QByteArray digits;
    digits.reserve(upper.size() + 1);
    for (char byte : upper)
        if (is_hex_digit(byte))
            digits.append(byte);
    if (digits.size() % 2 != 0)
        digits.insert(digits.size() - 1, '0');
    return digits;
}

QByteArray hex_pairs_to_bytes(QByteArrayView digits)
{
    const QByteArray upper = upper_case_units(digits);
    QByteArray bytes(upper.size() / 2, Qt::Uninitialized);
    for (qsizetype k = 0; k < bytes.size(); ++k)
        bytes[k] = char(digit_value(upper[2 * k]) * 16 + digit_value(upper[2 * k + 1]));
    return bytes;
}

QByteArray hex_text_to_bytes(QByteArrayView gbk)
{
    HexBytesBuilder builder;
    builder.add(gbk);
    return builder.take();
}

namespace {

// The digit value of each byte, -1 for no digit: as a byte of its own (lower
// case raised) and as the trail of a double-byte unit (not raised).
struct DigitTables {
    std::array<qint8, 256> single{};
    std::array<qint8, 256> trail{};
    constexpr DigitTables()
    {
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            const char raised = byte >= 'a' && byte <= 'z' ? char(byte - 0x20) : byte;
            single[std::size_t(b)] = qint8(is_hex_digit(raised) ? digit_value(raised) : -1);
            trail[std::size_t(b)] = qint8(is_hex_digit(byte) ? digit_value(byte) : -1);
        }
    }
};
constexpr DigitTables digit_tables;

} // namespace

void HexBytesBuilder::add(QByteArrayView gbk)
{
    // Room for every byte the piece can spell, written in place; the rest cut off after.
    const qsizetype kept = bytes_.size();
    bytes_.resize(kept + gbk.size() / 2 + 1);
    char *out = bytes_.data() + kept;
    const auto *p = reinterpret_cast<const quint8 *>(gbk.data());
    const auto *end = p + gbk.size();
    int high = high_digit_;
    bool trail = trail_next_;
    for (; p != end; ++p) {
        int value;
        if (trail) {
            trail = false;
            value = digit_tables.trail[*p];
        } else if (*p >= 0x80) {
            trail = true;
            continue;
        } else {
            value = digit_tables.single[*p];
        }
        if (value < 0)
            continue;
        if (high < 0) {
            high = value;
        } else {
            *out++ = char(high * 16 + value);
            high = -1;
        }
    }
    bytes_.truncate(out - bytes_.constData());
    high_digit_ = high;
    trail_next_ = trail;
}

QByteArray HexBytesBuilder::take()
{
    if (high_digit_ >= 0)
        bytes_.append(char(high_digit_));
    high_digit_ = -1;
    trail_next_ = false;
    return std::exchange(bytes_, {});
}

} // namespace kestrune
