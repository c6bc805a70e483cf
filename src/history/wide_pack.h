// SPDX-License-Identifier: MIT
#pragma once
// A chunk held as UTF-16 (text mode with Chinese in it, line noise) kept on file
// in about the room its GBK bytes take: one byte per ASCII character, two per
// Chinese character, CJK or full-width punctuation, Latin-1 character or mark of
// a stray byte, three for anything else. Every UTF-16 unit comes back as it was.

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

namespace kestrune {

QByteArray pack_wide(QStringView chars);

// The length characters packed stands for, written to out; false (and out
// untouched) when packed does not spell that many.
bool unpack_wide(QByteArrayView packed, qsizetype length, char16_t *out);

} // namespace kestrune
