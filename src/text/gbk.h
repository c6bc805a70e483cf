// SPDX-License-Identifier: MIT
#pragma once
// GBK, the code page of every byte the program sends, receives and saves.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

class QIODevice;

namespace kestrune {

// A received byte that spells no GBK character is kept in the text as its raw-byte
// mark: U+EF80..U+EFFF for the bytes 0x80..0xFF, private-use characters GBK has no
// code for. It is drawn and copied as U+FFFD and written back as the byte itself.
constexpr char16_t raw_byte_mark(quint8 byte)
{
    return char16_t(0xEF00 + byte);
}
constexpr bool is_raw_byte_mark(char16_t c)
{
    return c >= 0xEF80 && c <= 0xEFFF;
}
// The text with every raw-byte mark turned into U+FFFD, for the clipboard.
QString without_raw_byte_marks(QString text);

// The GBK bytes of a text; a raw-byte mark gives its byte, any other character
// GBK has no code for becomes "?".
QByteArray to_gbk(QStringView text);

// The same bytes written into `out` in pieces, with no GBK copy of the whole text.
void write_gbk(QStringView text, QIODevice &out);

// The text of GBK bytes; bytes that spell no character become U+FFFD.
QString from_gbk(QByteArrayView bytes);

// The one character that a lead byte (0x80 or more) and the byte after it spell
// in GBK, or 0 when the two bytes are not one GBK character. Table lookup: cheap
// enough for the receive path.
char16_t gbk_pair(quint8 lead, quint8 trail);

// The bytes of an edit box's text as the line gets them: GBK, with each line
// break of Qt's text widgets ("\n", U+2029 or U+2028) written as CR LF.
QByteArray edit_text_bytes(QStringView plain_text);

} // namespace kestrune
