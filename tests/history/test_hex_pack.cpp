// SPDX-License-Identifier: MIT
#include "history/hex_pack.h"

#include <QTest>

using namespace kestrune;
using namespace Qt::StringLiterals;

class TestHexPack : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Stretches of HEX display pack to their bytes, whatever stands between them
    // (typed text, a triple parted by a chunk boundary) is kept as it is, and all
    // of it comes back the same.
    void pack_and_unpack_data()
    {
        QTest::addColumn<QByteArray>("chars");
        QTest::addColumn<qsizetype>("packed_size"); // -1: left as characters
        const QByteArray run = triples(0x30, 8);
        QTest::newRow("one run") << run << qsizetype(1 + 1 + 8);
        QTest::newRow("too short to gain") << triples(0x30, 7) << qsizetype(-1);
        QTest::newRow("parted at both ends") << "A " + run + "F" << qsizetype(1 + 2 + 1 + 8 + 1 + 1 + 1);
        QTest::newRow("Latin-1 around the run") << "\xe9" + run + "\xe9" << qsizetype(1 + 1 + 1 + 8 + 1 + 1 + 1);
        QTest::newRow("typed inside a run") << run + "x" + run << qsizetype(1 + 1 + 8 + 1 + 1 + 1 + 8);
        QTest::newRow("line break inside a run")
            << run + "0D 0A\r\n" + run << qsizetype(1 + 1 + 9 + 1 + 4 + 1 + 8);
        QTest::newRow("a run past 127 triples") << triples(0, 200) << qsizetype(1 + 2 + 200);
        QTest::newRow("lower-case digits") << triples(0xA0, 8).toLower() << qsizetype(-1);
        QTest::newRow("typed text") << QByteArray("hello world, 12 34 56 78 90") << qsizetype(-1);
        QTest::newRow("empty") << QByteArray() << qsizetype(-1);
    }
    void pack_and_unpack()
    {
        QFETCH(QByteArray, chars);
        QFETCH(qsizetype, packed_size);
        const std::optional<QByteArray> packed = pack_hex(chars);
        QCOMPARE(packed ? packed->size() : -1, packed_size);
        if (!packed)
            return;
        QByteArray back(chars.size(), '#');
        QVERIFY(unpack_hex(*packed, chars.size(), back.data()));
        QCOMPARE(back, chars);
    }

    // Every byte value packs and comes back as two upper-case digits and a space.
    void every_byte_value()
    {
        const QByteArray chars = triples(0, 256);
        QCOMPARE(chars.left(6), QByteArray("00 01 "));
        QCOMPARE(chars.right(3), QByteArray("FF "));
        const std::optional<QByteArray> packed = pack_hex(chars);
        QVERIFY(packed);
        QCOMPARE(packed->size(), 1 + 2 + 256);
        QByteArray back(chars.size(), '#');
        QVERIFY(unpack_hex(*packed, chars.size(), back.data()));
        QCOMPARE(back, chars);
    }

    // In a chunk held as UTF-16 (Chinese typed into HEX display) the runs pack
    // the same, and what stands between them keeps its two bytes a character.
    void utf16_around_the_runs()
    {
        const QString chars = u"状态 "_s + QString::fromLatin1(triples(0x10, 8)) + u"复位\r\n"_s
                              + QString::fromLatin1(triples(0xF0, 9));
        const std::optional<QByteArray> packed = pack_hex(QStringView(chars));
        QVERIFY(packed);
        QCOMPARE(packed->size(), (1 + 2 * 3 + 1 + 8) + (1 + 2 * 4 + 1 + 9));
        QString back(chars.size(), u'#');
        QVERIFY(unpack_hex(*packed, chars.size(), reinterpret_cast<char16_t *>(back.data())));
        QCOMPARE(back, chars);
        QVERIFY(!pack_hex(QStringView(u"状态:正常 0D 0A"_s)));
    }

    // Packed data that does not spell the length asked for, or is cut short, is
    // refused, and the output is left alone.
    void unpack_refuses_a_wrong_length()
    {
        const QByteArray chars = "A " + triples(0x41, 8) + "F";
        const std::optional<QByteArray> packed = pack_hex(chars);
        QVERIFY(packed);
        QByteArray out(64, '#');
        QVERIFY(!unpack_hex(*packed, chars.size() - 1, out.data()));
        QVERIFY(!unpack_hex(*packed, chars.size() + 1, out.data()));
        QVERIFY(!unpack_hex(packed->chopped(1), chars.size(), out.data()));
        QVERIFY(!unpack_hex(QByteArray(), 0, out.data()));
        QVERIFY(!unpack_hex(QByteArray("\x05" "ab", 3), 2, out.data()));   // fewer characters than counted
        QVERIFY(!unpack_hex(QByteArray("\x00\x80", 2), 0, out.data())); // a count cut short
        QCOMPARE(out, QByteArray(64, '#'));
    }

private:
    // count byte values from first on, shown as HEX.
    static QByteArray triples(int first, int count)
    {
        QByteArray chars;
        for (int b = first; b < first + count; ++b)
            chars += QByteArray::number(b % 256, 16).toUpper().rightJustified(2, '0') + ' ';
        return chars;
    }
};

QTEST_APPLESS_MAIN(TestHexPack)
#include "test_hex_pack.moc"
