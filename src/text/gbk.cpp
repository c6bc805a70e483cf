// SPDX-License-Identifier: MIT
#include "text/gbk.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace kestrune {

namespace {

bool is_ascii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// gbk_pair's table: for every lead byte 0x80..0xFF and every second byte, the
// character the two spell, or 0. Built once from Qt's own GBK decoder.
using PairTable = std::array<char16_t, 128 * 256>;

// A pair is a character only when both bytes are in GBK's ranges and the
// character encodes back to them: Qt's decoder reads 0x80 and 0xFF as single
// characters and drops a lead byte left at the end, so "one character" alone
// would take 0xFF followed by a lead as a pair.
bool is_pair_byte_range(int lead, int trail)
{
    return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

std::unique_ptr<PairTable> build_pair_table()
{
    auto table = std::make_unique<PairTable>();
    QStringDecoder decoder("GBK", QStringDecoder::Flag::Stateless);
    QStringEncoder encoder("GBK", QStringEncoder::Flag::Stateless);
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int trail = 0; trail <= 0xFF; ++trail) {
            char16_t character = 0;
            if (is_pair_byte_range(lead, trail)) {
                const char pair[2] = {char(lead), char(trail)};
                decoder.resetState();
                const QString text = decoder.decode(QByteArrayView(pair, 2));
                encoder.resetState();
                if (text.size() == 1 && QByteArray(encoder.encode(text)) == QByteArrayView(pair, 2))
                    character = text.at(0).unicode();
            }
            (*table)[std::size_t((lead - 0x80) * 256 + trail)] = character;
        }
    }
    return table;
}

// to_gbk's table: the two bytes (lead << 8 | trail) of every character that a
// GBK pair spells, or 0; made from gbk_pair's table, so both agree.
using ReverseTable = std::array<quint16, 0x10000>;

std::unique_ptr<ReverseTable> build_reverse_table()
{
    auto table = std::make_unique<ReverseTable>();
    table->fill(0);
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (const char16_t c = gbk_pair(quint8(lead), quint8(trail)))
                (*table)[c] = quint16(lead << 8 | trail);
        }
    }
    return table;
}

} // namespace

QString without_raw_byte_marks(QString text)
{
    for (QChar &c : text) {
        if (is_raw_byte_mark(c.unicode()))
            c = QChar(0xFFFD);
    }
    return text;
}

QByteArray to_gbk(QStringView text)
{
    if (is_ascii(text))
        return text.toLatin1();
    // Characters of a GBK pair come from the table; the rest (a character GBK
    // lacks, a surrogate pair) go to Qt's encoder in runs.
    static const std::unique_ptr<ReverseTable> pairs = build_reverse_table();
    std::optional<QStringEncoder> encoder;
    QByteArray out(2 * text.size(), Qt::Uninitialized); // no character takes more, but those of the encoder
    qsizetype used = 0;
    qsizetype run = -1; // start of the characters waiting for the encoder
    const auto flush = [&](qsizetype end) {
        if (run < 0)
            return;
        if (!encoder)
            encoder.emplace("GBK");
        const QByteArray encoded(encoder->encode(text.sliced(run, end - run)));
        out.resize(std::max(out.size(), used + encoded.size() + 2 * (text.size() - end)));
        std::memcpy(out.data() + used, encoded.constData(), std::size_t(encoded.size()));
        used += encoded.size();
        run = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            flush(i);
            out.data()[used++] = char(c);
        } else if (is_raw_byte_mark(c)) {
            flush(i);
            out.data()[used++] = char(c - 0xEF00);
        } else if (const quint16 pair = (*pairs)[c]) {
            flush(i);
            char *d = out.data() + used;
            d[0] = char(pair >> 8);
            d[1] = char(pair & 0xFF);
            used += 2;
        } else if (run < 0) {
            run = i;
        }
    }
    flush(text.size());
    out.truncate(used);
    return out;
}

void write_gbk(QStringView text, QIODevice &out)
{
    constexpr qsizetype piece = 64 * 1024;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = std::min(at + piece, text.size());
        if (end < text.size() && text[end - 1].isHighSurrogate())
            --end; // a surrogate pair is encoded whole
        out.write(to_gbk(text.sliced(at, end - at)));
        at = end;
    }
}

QString from_gbk(QByteArrayView bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

char16_t gbk_pair(quint8 lead, quint8 trail)
{
    if (lead < 0x80)
        return 0;
    static const std::unique_ptr<PairTable> table = build_pair_table();
    return (*table)[std::size_t((lead - 0x80) * 256 + trail)];
}

QByteArray edit_text_bytes(QStringView plain_text)
{
    QString text;
    text.reserve(plain_text.size());
    for (QChar c : plain_text) {
        if (c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            text += u"\r\n"_s;
        else
            text += c;
    }
    return to_gbk(text);
}

} // namespace kestrune
