// SPDX-License-Identifier: MIT
#include "history/hex_pack.h"

#include <QTest>

using namespace kestrune;

class TestHexPack : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs of HEX display, whole or parted where a chunk boundary fell, pack to
    // their bytes and come back the same; anything else is left as characters.
    void pack_and_unpack_data()
    {
        QTest::addColumn<QByteArray>("chars");
        QTest::addColumn<QByteArray>("bytes"); // the triples' bytes; empty: not packed
        QTest::newRow("whole triples") << QByteArray("0D 0A FF 00 ") << QByteArray("\x0d\x0a\xff\x00", 4);
        QTest::newRow("one triple") << QByteArray("7E ") << QByteArray("\x7e");
        QTest::newRow("parted at both ends") << QByteArray("A 0D 0A F") << QByteArray("\x0d\x0a");
        QTest::newRow("space first, digit last") << QByteArray(" 41 42 4") << QByteArray("AB");
        QTest::newRow("Latin-1 around the triples") << QByteArray("\xe9 41 42 \xe9") << QByteArray("AB");
        QTest::newRow("lower-case digits") << QByteArray("0d 0a ") << QByteArray();
        QTest::newRow("typed text") << QByteArray("hello world") << QByteArray();
        QTest::newRow("typed inside a run") << QByteArray("0D 0A x 41 42 ") << QByteArray();
        QTest::newRow("no space after the digits") << QByteArray("0D 0A\r\n41 ") << QByteArray();
        QTest::newRow("two loose characters at the end") << QByteArray("0D 0A 41") << QByteArray("\x0d\x0a");
        QTest::newRow("typed before a run") << QByteArray("xyz0D 0A ") << QByteArray();
        QTest::newRow("too short to gain") << QByteArray("0D") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void pack_and_unpack()
    {
        QFETCH(QByteArray, chars);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> packed = pack_hex(chars);
        QCOMPARE(packed.has_value(), !bytes.isEmpty());
        if (!packed)
            return;
        QVERIFY(packed->endsWith(bytes));
        QCOMPARE(packed->size(), 1 + chars.size() - 2 * bytes.size());
        QByteArray back(chars.size(), '#');
        QVERIFY(unpack_hex(*packed, chars.size(), back.data()));
        QCOMPARE(back, chars);
    }

    // Every byte value packs and comes back as two upper-case digits and a space.
    void every_byte_value()
    {
        QByteArray chars;
        for (int b = 0; b < 256; ++b)
            chars += QByteArray::number(b, 16).toUpper().rightJustified(2, '0') + ' ';
        const std::optional<QByteArray> packed = pack_hex(chars);
        QVERIFY(packed);
        QCOMPARE(packed->size(), 1 + 256);
        QByteArray back(chars.size(), '#');
        QVERIFY(unpack_hex(*packed, chars.size(), back.data()));
        QCOMPARE(back, chars);
    }

    // A packed run that does not spell the length asked for is refused, and the
    // output is left alone.
    void unpack_refuses_a_wrong_length()
    {
        const std::optional<QByteArray> packed = pack_hex("A 0D 0A F");
        QVERIFY(packed);
        QByteArray out(12, '#');
        QVERIFY(!unpack_hex(*packed, 8, out.data()));
        QVERIFY(!unpack_hex(*packed, 10, out.data()));
        QVERIFY(!unpack_hex(QByteArray(), 0, out.data()));
        QVERIFY(!unpack_hex(QByteArray("\x0f", 1), 0, out.data())); // more loose characters than allowed
        QCOMPARE(out, QByteArray(12, '#'));
    }
};

QTEST_APPLESS_MAIN(TestHexPack)
#include "test_hex_pack.moc"
