// SPDX-License-Identifier: MIT
#pragma once
// Received bytes shown as HEX ("0D 0A " etc.) kept on file as the bytes
// themselves: three characters become one byte, and are made again when read.

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <optional>

namespace kestrune {

// The packed form of a run of Latin-1 characters: each stretch of HEX display
// (two upper-case digits and a space, again and again) as its bytes, whatever
// stands between (typed text, a triple cut by a chunk boundary, text mode) as it
// is. Nothing when there is no such stretch or packing would not save room.
// Characters in UTF-16 the same, those between kept as two bytes each.
std::optional<QByteArray> pack_hex(QByteArrayView chars);
std::optional<QByteArray> pack_hex(QStringView chars);

// The length characters a packed run stands for, written to out; false (and out
// untouched) when packed does not spell that many.
bool unpack_hex(QByteArrayView packed, qsizetype length, char *out);
bool unpack_hex(QByteArrayView packed, qsizetype length, char16_t *out);

} // namespace kestrune
