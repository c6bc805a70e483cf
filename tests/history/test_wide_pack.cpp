// SPDX-License-Identifier: MIT
#include "history/wide_pack.h"

#include <QTest>

using namespace kestrune;
using namespace Qt::StringLiterals;

class TestWidePack : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // What each kind of character costs on file, and that it comes back.
    void sizes_data()
    {
        QTest::addColumn<QString>("chars");
        QTest::addColumn<qsizetype>("packed_size");
        QTest::newRow("ASCII, CR LF") << u"T=23.5C count=000123\r\n"_s << qsizetype(22);
        QTest::newRow("Chinese and CJK punctuation") << u"状态：正常。"_s << qsizetype(12);
        QTest::newRow("first and last ideograph") << u"\u4E00\u9FFF"_s << qsizetype(4);
        QTest::newRow("Latin-1") << u"é\u00A0ÿ\u0080"_s << qsizetype(8);
        QTest::newRow("marks of stray bytes") << u"\uEF80\uEFFF"_s << qsizetype(4);
        QTest::newRow("full-width and general punctuation") << u"\uFF01\uFFEF“”…"_s << qsizetype(10);
        QTest::newRow("outside every range") << u"\u0100\u4DFF\uA000\uFFF0"_s << qsizetype(12);
        QTest::newRow("a pair of surrogates") << u"😀"_s << qsizetype(6);
        QTest::newRow("empty") << QString() << qsizetype(0);
    }
    void sizes()
    {
        QFETCH(QString, chars);
        QFETCH(qsizetype, packed_size);
        const QByteArray packed = pack_wide(chars);
        QCOMPARE(packed.size(), packed_size);
        QString back(chars.size(), u'#');
        QVERIFY(unpack_wide(packed, chars.size(), reinterpret_cast<char16_t *>(back.data())));
        QCOMPARE(back, chars);
    }

    // Every UTF-16 unit, lone surrogates too, comes back as it was.
    void every_unit()
    {
        QString chars(0x10000, Qt::Uninitialized);
        for (int u = 0; u < 0x10000; ++u)
            chars[u] = QChar(char16_t(u));
        const QByteArray packed = pack_wide(chars);
        QString back(chars.size(), u'#');
        QVERIFY(unpack_wide(packed, chars.size(), reinterpret_cast<char16_t *>(back.data())));
        QVERIFY(back == chars);
    }

    // Packed bytes that do not spell the length asked for, or are cut short or
    // name no character, are refused, and the output is left alone.
    void refuses_what_it_did_not_make()
    {
        const QString chars = u"状态 OK"_s;
        const QByteArray packed = pack_wide(chars);
        QString out(16, u'#');
        auto *o = reinterpret_cast<char16_t *>(out.data());
        QVERIFY(!unpack_wide(packed, chars.size() - 1, o));
        QVERIFY(!unpack_wide(packed, chars.size() + 1, o));
        QVERIFY(!unpack_wide(packed.left(1), 1, o));             // a two-byte code cut short
        QVERIFY(!unpack_wide(QByteArray("\xFF\x41", 2), 1, o));  // a raw unit cut short
        QVERIFY(!unpack_wide(QByteArray("\xFE\x00", 2), 1, o));  // a code past the last range
        QCOMPARE(out, QString(16, u'#'));
    }
};

QTEST_APPLESS_MAIN(TestWidePack)
#include "test_wide_pack.moc"
