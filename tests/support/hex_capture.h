// SPDX-License-Identifier: MIT
#pragma once
// A receive box's text after a long capture in HEX mode, no shorter than `chars`:
// bytes that do not repeat with the chunk size, so a misplaced piece shows.

#include <QString>

namespace kestrune::test {

inline QString hex_capture(qint64 chars)
{
    QString text;
    text.reserve(chars + 3);
    for (qint64 i = 0; text.size() < chars; ++i)
        text += QString::number((i * 7 + i / 251) & 0xFF, 16).toUpper().rightJustified(2, u'0') + u' ';
    return text;
}

} // namespace kestrune::test
