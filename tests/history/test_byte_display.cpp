// SPDX-License-Identifier: MIT
#include "history/byte_display.h"
#include "text/gbk.h"

#include <QRandomGenerator>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrune;

namespace {

// Runs a script of chunks and switches as the receive handler meets them: "hex" /
// "text" pick the mode, "click" is a click on 接收文本单选框, "renew" makes the
// lead-byte store afresh (as a click on 串口按钮 does), anything else is one chunk
// of bytes written in hex digits.
struct Run {
    // Text the receive box would hold after the script, built up by every show and append in step
    // order.
    QString shown;
    // Count of lead bytes held back while waiting for a trail; the rows here expect only 0 or 1.
    int pending = 0;
    // Starts holding two zero bytes, so has_value() is true before any byte arrives, unlike a
    // default-built LeadByteStore.
    LeadByteStore store = std::array<quint8, 2>{0, 0};
    // One entry per chunk of bytes: true for every HEX chunk, and for text chunks whatever
    // append_text_display returned.
    QList<bool> touched;
};

// Steps are taken left to right on single spaces, and a mode holds until the next "hex" or "text".
// Text mode is the start, so "41" alone reads as the letter A.
Run run_script(const QString &script)
{
    Run run;
    bool hex = false;
    for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
        if (step == u"hex"_s) {
            hex = true;
        } else if (step == u"text"_s) {
            hex = false;
        } else if (step == u"click"_s) {
            // A click shows the held lead as its mark and lets it go, so "B0 click 41" gives
            // U+EFB0 then A with nothing pending.
            show_held_lead_byte(run.pending, run.store, run.shown);
        } else if (step == u"renew"_s) {
            // Renewal goes through ProgramState, so pending and the store are copied in and read
            // back out; "B0 renew 41" still pairs into one character.
            ProgramState state{.lead_byte_pending = run.pending, .lead_byte_store = run.store};
            state.renew_lead_byte_store();
            run.pending = state.lead_byte_pending;
            run.store = state.lead_byte_store;
        } else {
            // Odd or non-hex digits are not checked here; rows must give whole bytes.
            const QByteArray bytes = QByteArray::fromHex(step.toLatin1());
            if (hex) {
                // A lead held from text mode is shown before the digits, so "B0 hex 41" gives
                // U+EFB0 followed by "41 ".
                show_held_lead_byte(run.pending, run.store, run.shown);
                append_hex_display(bytes, run.shown);
                run.touched.append(true);
            } else {
                // The return value is kept as given: a chunk that only holds a lead reports false.
                run.touched.append(append_text_display(bytes, run.pending, run.store, run.shown));
            }
        }
    }
    return run;
}

} // namespace

class TestByteDisplay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row gives a script, the exact text expected and the pending count expected at the end.
    void display_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("pending");

        // U+EFxx is the raw-byte mark of the byte xx.
        QTest::newRow("hex digits and a space per byte") << u"hex 000AABFF"_s << u"00 0A AB FF "_s << 0;
        QTest::newRow("hex in separate chunks, no line break") << u"hex 0D 0A 00"_s << u"0D 0A 00 "_s << 0;
        QTest::newRow("letter") << u"41"_s << u"A"_s << 0;
        QTest::newRow("zero shows nothing") << u"00"_s << QString() << 0;
        QTest::newRow("controls as they are") << u"090D0A1B7F"_s << u"\t\r\n\x1b\x7f"_s << 0;
        QTest::newRow("lead alone is held") << u"D6"_s << QString() << 1;
        QTest::newRow("pair") << u"D6D0"_s << u"中"_s << 0;
        QTest::newRow("pair across chunks") << u"D6 D0"_s << u"中"_s << 0;
        QTest::newRow("pair with trail below 0x80") << u"8140"_s << u"丂"_s << 0;
        QTest::newRow("pair B0 41") << u"B041"_s << u"癆"_s << 0;
        QTest::newRow("lead before a control: its mark, CR LF kept") << u"B00D0A"_s << u"\uEFB0\r\n"_s << 0;
        QTest::newRow("lead before ASCII that pairs with nothing") << u"B020"_s << u"\uEFB0 "_s << 0;
        QTest::newRow("zero after a lead") << u"B000 41"_s << u"\uEFB0A"_s << 0;
        // The expected text shows each FF as a mark and 41 as A.
        QTest::newRow("FF FF: the next byte becomes the lead") << u"FFFF41"_s << u"\uEFFF\uEFFFA"_s << 0;
        QTest::newRow("FF before a character") << u"FFD6D041"_s << u"\uEFFF中A"_s << 0;
        QTest::newRow("80 before a character") << u"80D6D00D0A"_s << u"\uEF80中\r\n"_s << 0;
        // The first 80 shows as a mark and the second stays held, hence pending 1 and a single
        // mark.
        QTest::newRow("80 80") << u"8080"_s << u"\uEF80"_s << 1;
        QTest::newRow("no pair across chunks, lead held at the end") << u"FF FF"_s << u"\uEFFF"_s << 1;
        QTest::newRow("lead held at the end of a chunk") << u"41B0"_s << u"A"_s << 1;
        // B0 appears as a mark before "41 ", then A1 arrives in text mode and is held, which is
        // why pending ends at 1.
        QTest::newRow("lead held when HEX mode begins shows before the HEX") << u"B0 hex 41 text A1"_s
                                                                           << u"\uEFB041 "_s << 1;
        QTest::newRow("lead held across HEX mode and the click") << u"B0 hex 41 click text A1"_s
                                                                  << u"\uEFB041 "_s << 1;
        QTest::newRow("click shows the held lead") << u"B0 click 41"_s << u"\uEFB0A"_s << 0;
        QTest::newRow("click with nothing held") << u"41 click 42"_s << u"AB"_s << 0;
        QTest::newRow("lead kept across a renewed store") << u"B0 renew 41"_s << u"癆"_s << 0;
        QTest::newRow("renewed store, then a new lead") << u"renew D6D0"_s << u"中"_s << 0;
    }
    // Checks both the text and the held count, since a held lead is not yet in the text.
    void display()
    {
        QFETCH(QString, script);
        QFETCH(QString, shown);
        QFETCH(int, pending);
        const Run run = run_script(script);
        QCOMPARE(run.shown, shown);
        QCOMPARE(run.pending, pending);
    }

    // What a save writes (the text as GBK, then a lead still held) is every byte
    // received in text mode but the NULs; HEX chunks give their digits.
    void saved_bytes_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("lead before ASCII") << u"B00D0A"_s << QByteArray("\xB0\r\n");
        QTest::newRow("80 and FF") << u"80 FF 41"_s << QByteArray("\x80\xFF" "A");
        QTest::newRow("80 80") << u"8080"_s << QByteArray("\x80\x80");
        QTest::newRow("lead at the very end") << u"41D6D0B0"_s << QByteArray("A\xD6\xD0\xB0");
        QTest::newRow("NULs taken out") << u"00B00041 00"_s << QByteArray("\xB0" "A");
        // The mark goes back to byte B0, the HEX digits and space are saved as their ASCII bytes,
        // and the held A1 is added last.
        QTest::newRow("lead held across a mode switch") << u"B0 hex 41 text A1"_s << QByteArray("\xB0" "41 \xA1");
        QTest::newRow("lead held across a click") << u"D6 click D0"_s << QByteArray("\xD6\xD0");
        QTest::newRow("lead held across a renewed store") << u"D6 renew D0"_s << QByteArray("\xD6\xD0");
    }
    void saved_bytes()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, saved);
        const Run run = run_script(script);
        // The rows show each U+EFxx mark coming back as the single byte xx.
        QByteArray bytes = to_gbk(run.shown);
        // A zero result means nothing is held, and then nothing is appended.
        if (const quint8 lead = held_lead_byte(run.pending, run.store))
            bytes.append(char(lead));
        QCOMPARE(bytes, saved);
    }

    // Random bytes in random reads: the text as GBK and the held lead are the bytes
    // less their NULs, and the text holds one character or mark per shown byte or pair.
    void random_bytes_come_back()
    {
        // A fixed seed makes every round repeat exactly when a comparison fails.
        QRandomGenerator random(19);
        for (int round = 0; round < 200; ++round) {
            // Streams are 1 to 3999 bytes long, filled below with every byte value possible.
            QByteArray stream(random.bounded(1, 4000), Qt::Uninitialized);
            for (char &b : stream)
                b = char(random.bounded(256));
            QString shown;
            int pending = 0;
            LeadByteStore store;
            for (qsizetype at = 0; at < stream.size();) {
                // Reads are 1 to 63 bytes, clipped to what is left, so pairs and leads fall across
                // read boundaries.
                const qsizetype n = std::min<qsizetype>(random.bounded(1, 64), stream.size() - at);
                append_text_display(QByteArrayView(stream).sliced(at, n), pending, store, shown);
                at += n;
            }
            QByteArray saved = to_gbk(shown);
            if (const quint8 lead = held_lead_byte(pending, store))
                saved.append(char(lead));
            // NULs show nothing, so they are the only bytes the saved form may lack.
            stream.removeIf([](char b) { return b == 0; });
            QCOMPARE(saved, stream);
            // No replacement character may appear: every byte that formed no character must show
            // as a mark.
            QVERIFY(!shown.contains(QChar(0xFFFD)));
        }
    }

    // The pair's bytes go to the store as the program state describes.
    void store_elements()
    {
        const Run run = run_script(u"D6D0"_s);
        // The store must hold a value once a pair has been shown.
        QVERIFY(run.store.has_value());
        QCOMPARE((*run.store)[0], quint8(0xD6));
        QCOMPARE((*run.store)[1], quint8(0xD0));
    }

    // Whether a per-byte handler would have called the append at all.
    void touched_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<bool>>("touched");
        // A chunk holding only a lead shows nothing, so the append reports false.
        QTest::newRow("lead alone") << u"D6"_s << QList<bool>{false};
        // B0 completes the pair held from D6, so the second chunk reports true.
        QTest::newRow("two leads alone") << u"D6 B0"_s << QList<bool>{false, true};
        QTest::newRow("trail") << u"D6 D0"_s << QList<bool>{false, true};
        QTest::newRow("zero") << u"00"_s << QList<bool>{true};
        // A is shown, so the chunk reports true even though D6 is held at its end.
        QTest::newRow("letter then lead") << u"41D6"_s << QList<bool>{true};
        QTest::newRow("hex") << u"hex D6"_s << QList<bool>{true};
    }
    void touched()
    {
        QFETCH(QString, script);
        QFETCH(QList<bool>, touched);
        QCOMPARE(run_script(script).touched, touched);
    }

    // Reusing one buffer appends after what it holds and keeps the text exact.
    void appends_to_the_buffer()
    {
        // The buffer starts non-empty to show appends go after what it holds.
        QString out = u"x"_s;
        int pending = 0;
        LeadByteStore store;
        QVERIFY(append_text_display(QByteArray::fromHex("41D6"), pending, store, out));
        QCOMPARE(out, u"xA"_s);
        QVERIFY(store.has_value());
        // Unlike the script's HEX step, no held lead is shown here, so D6 stays held across the
        // HEX digits.
        append_hex_display(QByteArray::fromHex("FF"), out);
        QCOMPARE(out, u"xAFF "_s);
        append_text_display(QByteArray::fromHex("D0"), pending, store, out);
        // The held D6 pairs with D0 after the HEX text.
        QCOMPARE(out, u"xAFF 中"_s);
    }
};

// The tests need no application object, so none is made.
QTEST_APPLESS_MAIN(TestByteDisplay)
#include "test_byte_display.moc"
