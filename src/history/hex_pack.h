// SPDX-License-Identifier: MIT
#pragma once
// Received bytes shown as HEX ("0D 0A " etc.) kept on file as the bytes
// themselves: three characters become one byte, and are made again when read.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace kestrune {

// The packed form of a run of Latin-1 characters that is HEX display from its
// third character at most to its last two at most; nothing when it is not, or
// when packing would not save room. The characters before and after the whole
// triples (a triple parted by a chunk boundary) are kept as they stand.
std::optional<QByteArray> pack_hex(QByteArrayView chars);

// The length characters a packed run stands for, written to out; false (and out
// untouched) when packed does not spell that many.
bool unpack_hex(QByteArrayView packed, qsizetype length, char *out);

} // namespace kestrune
