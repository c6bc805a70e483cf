// SPDX-License-Identifier: MIT
#include "history/text_layout.h"
#include "history/text_store.h"
#include "history/wrap_index.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace kestrune;

namespace {

// Widths that differ per character, so that breaks fall in different places.
qreal test_width(char16_t c)
{
    // Spaces cost 1, the narrowest advance, so runs of spaces fit almost any width.
    if (c == u' ')
        return 1;
    // Lower-case letters cycle through three widths by code: 'a' (97) gives 1 + 1 * 0.5 = 1.5, 'b'
    // gives 2 and 'c' gives 1, so words of equal length differ in width.
    if (c >= u'a' && c <= u'z')
        return 1 + (c % 3) * 0.5;
    // The U+2400 to U+243F block costs 2.
    if (c >= 0x2400 && c < 0x2440)
        return 2;
    // Ideographs cost 3, more than any letter, so at widths 0.5 and 2.5 each one needs a line of
    // its own.
    if (c >= 0x4E00 && c < 0xA000)
        return 3;
    // Everything else, including digits, upper-case letters, punctuation and controls, costs 1.25.
    return 1.25;
}

// Wraps test_width in the CharWidths that both the index and the reference measure with.
CharWidths test_widths()
{
    return CharWidths(test_width, 4);
}

// The characters the reference may break before and after without a space: the CJK ranges, Hangul
// syllables, compatibility ideographs and full-width forms.
bool is_ideograph(char16_t c)
{
    return (c >= 0x2E80 && c < 0xA000) || (c >= 0xAC00 && c < 0xD7A4) || (c >= 0xF900 && c < 0xFB00)
           || (c >= 0xFF00 && c < 0xFFF0);
}

// Greedy word wrap written the plain way: measure each line from its start and
// pick its end.
QList<qint64> reference_wrap(const QString &text, const CharWidths &widths, qreal width)
{
    QList<qint64> starts{0};
    const qint64 n = text.size();
    qint64 s = 0;
    for (;;) {
        qreal x = 0;
        // The position a word wrap would go back to: after a space or tab, or before or after an
        // ideograph; -1 while there is none.
        qint64 last_break = -1;
        qint64 next = -1;
        for (qint64 p = s; p < n && next < 0; ++p) {
            const char16_t c = text.at(p).unicode();
            // A low surrogate finishes a pair, so no line may start on it and a pair is never
            // split.
            const bool joins = c >= 0xDC00 && c < 0xE000;
            // The character cap ends a line whatever the width, but not on CR, LF or a low
            // surrogate; those are handled by the branches below, so the capped line can still
            // take its break or finish its pair.
            if (p - s >= LineBreaker::max_line_chars && c != u'\r' && c != u'\n' && !joins) {
                next = p;
            } else if (c == u'\r') {
                // CR LF ends the line as one break; a lone CR ends it as well.
                next = (p + 1 < n && text.at(p + 1) == u'\n') ? p + 2 : p + 1;
            } else if (c == u'\n') {
                next = p + 1;
            } else if (c == u' ') {
                // A space is added even past the width and never wraps itself, so spaces hang at
                // the end of the line they follow.
                x += widths.advance(c);
                last_break = p + 1;
            } else if (c == u'\t') {
                // A tab moves to the next multiple of the tab distance, always forward: with a
                // distance of 4, x = 5 gives (1 + 1) * 4 = 8, and x = 4 also gives 8.
                x = (std::floor(x / widths.tab_distance()) + 1) * widths.tab_distance();
                last_break = p + 1;
            } else {
                // An ideograph allows a break before it, except as the first character of the
                // line.
                if (is_ideograph(c) && p > s)
                    last_break = p;
                const qreal w = widths.advance(c);
                // Only a character after the line's first one can overflow, so one wider than the
                // width still gets a line of its own; at width 0.5 every character does.
                if (x + w > width && p > s && !joins) {
                    // Goes back to the last break inside the line; without one, the word is cut at
                    // the overflowing character.
                    next = last_break > s ? last_break : p;
                } else {
                    x += w;
                    if (is_ideograph(c))
                        last_break = p + 1;
                }
            }
        }
        // No break before the end: the last line runs to the text end. "abc def\r" gives starts
        // {0, 8}, the 8 being the empty line after the final CR.
        if (next < 0)
            return starts;
        starts.append(next);
        s = next;
    }
}

QList<qint64> index_lines(const WrapIndex &index)
{
    QList<qint64> starts;
    for (qint64 i = 0; i < index.line_count(); ++i)
        starts.append(index.line_start(i));
    return starts;
}

// Calls wrap until it reports done. The guard fails the test after a million slices instead of
// hanging; the QVERIFY only returns from this helper.
void wrap_all(WrapIndex &index, qint64 budget)
{
    for (int guard = 0; !index.wrap(budget); ++guard)
        QVERIFY(guard < 1000000);
}

// Bytes as "00 01 ... FF 00 ", three characters each: many short words separated by single spaces.
QString hex_stream(int bytes)
{
    QString s;
    for (int i = 0; i < bytes; ++i)
        s += QString::number(i % 256, 16).toUpper().rightJustified(2, u'0') + u' ';
    return s;
}

} // namespace

class TestWrapIndex : public QObject
{
    Q_OBJECT
private:
    // Ten texts crossed with six widths give 60 rows. Width 0.5 is narrower than every character,
    // and 1000 is wider than every text.
    static void add_texts()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("width");
        const QList<std::pair<const char *, QString>> texts = {
            {"words", u"the quick brown fox jumps over the lazy dog and then some more words"_s},
            {"long word", u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz end"_s},
            {"hex stream", hex_stream(120)},
            {"line breaks", u"ab\r\ncd\ref\ngh\r\r\n\n\rx\n\r"_s},
            {"trailing CR", u"abc def\r"_s},
            {"tabs", u"a\tbb\tccc\tdddd\tee ff\t\tgg"_s},
            {"space runs", u"   a      b        c   dd  "_s},
            {"chinese", u"中文字符测试 mixed 中文English单词，再来一段很长的中文没有空格的文字"_s},
            {"surrogate pairs", u"a😀b😀😀c 😀😀😀😀😀😀"_s},
            {"controls", u"\x01\x02abc\x1b[0m\x7f zz"_s},
        };
        const QList<qreal> widths = {0.5, 3, 7.5, 12, 40, 1000};
        for (const auto &[name, text] : texts)
            for (const qreal width : widths)
                QTest::addRow("%s, width %g", name, width) << text << width;
    }

private Q_SLOTS:
    // Characters of no width (controls drawn as nothing) still end lines, so an
    // append never re-wraps more than one bounded line.
    void zero_width_runs_end_lines()
    {
        // The third argument makes controls take no width, as the next check confirms.
        const CharWidths widths(test_width, 4, false); // a font without control pictures
        QCOMPARE(widths.advance(u'\x05'), 0.0);
        // 64 zero-width characters per append never reach any width, so only max_line_chars can
        // end a line.
        const QString piece(64, QChar(0x05));
        MemoryHistory store;
        WrapIndex index(store, widths);
        index.set_width(12);
        QString text;
        for (int i = 0; i < 300; ++i) {
            const qint64 old = store.size();
            store.append(piece);
            // An append is reported as a replacement at the old end that removes nothing.
            index.text_replaced(old, 0, piece.size());
            text += piece;
            wrap_all(index, 1 << 20);
        }
        QCOMPARE(index_lines(index), reference_wrap(text, widths, 12));
        // One line per max_line_chars characters, plus the partial last one.
        QCOMPARE(index.line_count(), text.size() / LineBreaker::max_line_chars + 1);
    }

    void at_once_data() { add_texts(); }
    void at_once()
    {
        QFETCH(QString, text);
        QFETCH(qreal, width);
        const CharWidths widths = test_widths();
        MemoryHistory store;
        WrapIndex index(store, widths);
        index.set_width(width);
        store.append(text);
        // The whole text is reported as one insertion at 0 and wrapped in one go.
        index.text_replaced(0, 0, text.size());
        wrap_all(index, 1 << 20);
        QCOMPARE(index_lines(index), reference_wrap(text, widths, width));
    }

    // Appends in pieces, and slices of wrapping that stop anywhere, give the same lines.
    void in_pieces_data() { add_texts(); }
    void in_pieces()
    {
        QFETCH(QString, text);
        QFETCH(qreal, width);
        const CharWidths widths = test_widths();
        const QList<qint64> expected = reference_wrap(text, widths, width);
        for (const int piece : {1, 2, 3, 7}) {
            // Budgets from 1 up to 2^20 make the wrapping stop at many different points.
            for (const qint64 budget : {qint64(1), qint64(5), qint64(1) << 20}) {
                MemoryHistory store;
                // The last two arguments are the mark spacing and tail (see edits_data);
                // single-character pieces get small values so that marks are crossed often.
                WrapIndex index(store, widths, piece == 1 ? 4 : 8192, piece == 1 ? 10 : 1 << 16);
                index.set_width(width);
                for (qsizetype at = 0; at < text.size(); at += piece) {
                    const QStringView part = QStringView(text).mid(at, piece);
                    const qint64 old = store.size();
                    store.append(part);
                    index.text_replaced(old, 0, part.size());
                    // Wraps only after every third piece, so later pieces land on text that is not
                    // yet wrapped.
                    if (at % (3 * piece) == 0)
                        index.wrap(budget); // leave some wrapping for later appends
                }
                wrap_all(index, budget);
                QCOMPARE(index_lines(index), expected);
            }
        }
    }

    // A new width wraps everything again.
    void width_change()
    {
        const CharWidths widths = test_widths();
        // 900 characters of hex words, then breaks and plain words.
        const QString text = hex_stream(300) + u"\r\nwords after the stream\r\n"_s;
        MemoryHistory store;
        store.append(text);
        // The index is created after the text is in the store, and text_replaced then reports all
        // of it.
        WrapIndex index(store, widths);
        index.set_width(9);
        index.text_replaced(0, 0, text.size());
        wrap_all(index, 1 << 20);
        for (const qreal width : {30.0, 2.0, 17.5}) {
            index.set_width(width);
            // A new width leaves the index incomplete even though the text is unchanged, so all of
            // it must be wrapped again; here in slices of 100.
            QVERIFY(!index.complete());
            wrap_all(index, 100);
            QCOMPARE(index_lines(index), reference_wrap(text, widths, width));
        }
    }

    // Edits anywhere: lines kept after the change must be taken back only where they still hold.
    void edits_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qint64>("budget");
        // The constructor argument the index gets as mark spacing; the next one, the tail, is
        // three times that.
        QTest::addColumn<qint64>("spacing"); // marks every so many characters, the tail three times that
        // Three spacings times six rows give 18 rows; a spacing of 3 puts marks almost everywhere.
        for (const qint64 spacing : {qint64(8192), qint64(16), qint64(3)}) {
            const auto row = [&](const char *name, quint32 seed, qreal width, qint64 budget) {
                QTest::addRow("%s, marks every %lld", name, qlonglong(spacing))
                    << seed << width << budget << spacing;
            };
            row("narrow, whole wraps", 1, 6, qint64(1) << 20);
            row("wide, whole wraps", 2, 25, qint64(1) << 20);
            row("narrow, small slices", 3, 6, 7);
            row("wide, small slices", 4, 25, 3);
            row("very narrow", 5, 2.5, qint64(1) << 20);
            row("medium, slices", 6, 11, 20);
        }
    }
    void edits()
    {
        QFETCH(quint32, seed);
        QFETCH(qreal, width);
        QFETCH(qint64, budget);
        QFETCH(qint64, spacing);
        const CharWidths widths = test_widths();
        QRandomGenerator random(seed);
        // Holds two spaces, CR LF, a lone CR, a tab and an ideograph, so random pieces contain
        // every kind of break.
        const QString alphabet = u"abc  de\r\n\t中f\rgh"_s;
        auto piece = [&](int n) {
            QString s;
            for (int i = 0; i < n; ++i) {
                // One pick in six is a run of 4 to 15 copies of one letter (bounded's upper end is
                // exclusive), long enough to need cuts inside the word at width 6.
                if (random.bounded(6) == 0)
                    s += QString(int(random.bounded(4, 16)), QChar(char16_t(u'a' + random.bounded(26))));
                else
                    s += alphabet.at(random.bounded(int(alphabet.size())));
            }
            return s;
        };
        QString reference = hex_stream(60) + piece(200);
        MemoryHistory store;
        store.append(reference);
        WrapIndex index(store, widths, spacing, 3 * spacing);
        index.set_width(width);
        index.text_replaced(0, 0, reference.size());
        wrap_all(index, budget);
        for (int step = 0; step < 3000; ++step) {
            // pos ranges over 0..size inclusive, so edits also land at the very end.
            const qint64 pos = random.bounded(int(reference.size()) + 1);
            // One step in four removes up to 29 characters, clamped to what follows pos; other
            // steps remove nothing.
            const qint64 removed = std::min<qint64>(random.bounded(4) == 0 ? random.bounded(30) : 0,
                                                    reference.size() - pos);
            // One insertion in three is empty, so some steps only remove text and some change
            // nothing at all.
            const QString inserted = piece(random.bounded(3) == 0 ? 0 : int(random.bounded(8)));
            store.remove(pos, removed);
            store.insert(pos, inserted);
            reference.remove(pos, removed);
            reference.insert(pos, inserted);
            // The store, the reference and the index are given the same change: position, count
            // removed, count inserted.
            index.text_replaced(pos, removed, inserted.size());
            // Sometimes a second change arrives before the first is wrapped.
            if (random.bounded(4) != 0)
                wrap_all(index, budget);
            else
                index.wrap(budget);
            // The box asks for lines between changes: no answer may outlive a change.
            if (index.complete() && step % 3 == 0) {
                // Checked only on complete indexes and every third step; line_of must invert
                // line_start at four random lines.
                const QList<qint64> lines = reference_wrap(reference, widths, width);
                for (int probe = 0; probe < 4; ++probe) {
                    const auto line = qsizetype(random.bounded(int(lines.size())));
                    QCOMPARE(index.line_start(line), lines.at(line));
                    QCOMPARE(index.line_of(lines.at(line)), line);
                }
            }
        }
        wrap_all(index, budget);
        // After the last change, everything is wrapped and the whole line list is compared;
        // line_of is checked on every seventh line.
        const QList<qint64> expected = reference_wrap(reference, widths, width);
        QCOMPARE(index_lines(index), expected);
        for (qsizetype line = 0; line < expected.size(); line += 7)
            QCOMPARE(index.line_of(expected.at(line)), line);
    }

    // The layout answers which line starts where, from the index once it is
    // complete and by wrapping on the fly while it is not, the same either way.
    void layout_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qint64>("budget"); // wrapped before asking; the whole text when large
        // Budget 0 wraps nothing, so every answer comes from wrapping on the fly.
        for (const qreal width : {3.0, 11.0, 40.0})
            for (const qint64 budget : {qint64(0), qint64(700), qint64(1) << 20})
                QTest::addRow("width %g, %lld wrapped", width, qlonglong(budget)) << width << budget;
    }
    void layout()
    {
        QFETCH(qreal, width);
        QFETCH(qint64, budget);
        const CharWidths widths = test_widths();
        // Long hex runs around a middle part with CR LF, an empty line, a lone CR, a trailing LF
        // and ideographs.
        const QString text = hex_stream(400) + u"\r\nab cd\r\n\r\n中文字符 words\rend\n"_s + hex_stream(300);
        MemoryHistory store;
        store.append(text);
        TextLayout layout(store, widths);
        layout.index().set_width(width);
        // reset tells the index about the whole text, in place of text_replaced.
        layout.index().reset(store.size());
        if (budget > 0)
            layout.index().wrap(budget);
        const QList<qint64> lines = reference_wrap(text, widths, width);
        const auto last = qint64(lines.size()) - 1;
        for (qint64 i = 0; i <= last; ++i) {
            const qint64 start = lines.at(i);
            const qint64 end = i < last ? lines.at(i + 1) : text.size();
            // Every third position inside a line must map back to that line's start.
            for (qint64 pos = start; pos < end; pos += 3)
                QCOMPARE(layout.line_start_of(pos), start);
            // After the last line, next_line gives -1.
            QCOMPARE(layout.next_line(start), i < last ? lines.at(i + 1) : -1);
            QCOMPARE(layout.lines_after(start, 5), lines.at(std::min(i + 5, last)));
            QCOMPARE(layout.lines_before(start, 5), lines.at(std::max<qint64>(i - 5, 0)));
            const TextLayout::LineSpan span = layout.span(start);
            const QString line = text.mid(start, end - start);
            // A line ended by CR or LF is a hard break; a soft line is one cut by wrapping, never
            // the last line.
            const bool broken = line.endsWith(u'\n') || line.endsWith(u'\r');
            QCOMPARE(span.soft, i < last && !broken);
            // content_end leaves out the break: 2 for CR LF, 1 for a lone CR or LF, 0 when soft.
            QCOMPARE(span.content_end, end - (line.endsWith(u"\r\n"_s) ? 2 : broken ? 1 : 0));
        }
        // Totals and line numbers are only asked of a complete index; with budget 0 these checks
        // are skipped.
        if (layout.index().complete()) {
            QCOMPARE(layout.total_lines(), lines.size());
            for (qint64 i = 0; i <= last; i += 9)
                QCOMPARE(layout.start_of_line_number(i), lines.at(i));
        }
        // The pen walks a line to a position and back.
        const qint64 start = lines.at(1);
        bool at_end = false;
        const TextLayout::LineSpan span = layout.span(start);
        for (qint64 pos = start; pos < span.content_end; ++pos)
            QCOMPARE(layout.pos_in_line(span, layout.x_in_line(start, pos) + 0.01, at_end), pos);
    }

    // A line of positions holds no more than what the blocks need.
    void line_starts_blocks()
    {
        LineStarts starts;
        // Strictly increasing starts with gaps of 39 to 42.
        for (qint64 i = 0; i < 100000; ++i)
            starts.push_back(i * 40 + (i % 3));
        QCOMPARE(starts.size(), 100000);
        // 54321 is divisible by 3, so its start is exactly 54321 * 40.
        QCOMPARE(starts.at(54321), 54321 * 40 + 0);
        // The next start is 54322 * 40 + 1, past + 39, so the answer stays 54321.
        QCOMPARE(starts.last_at_or_before(54321 * 40 + 39), 54321);
        // A position before every start gives -1.
        QCOMPARE(starts.last_at_or_before(-1), -1);
        // Splits off entries 50000 onward, leaving 50000 behind.
        LineStarts tail = starts.take_from(50000);
        QCOMPARE(starts.size(), 50000);
        QCOMPARE(tail.at(0), 50000 * 40 + 50000 % 3);
        // As the checks below show, the first 10 taken entries are dropped and the rest shifted up
        // by 7: 50000 + 49990 = 99990 entries.
        starts.append_shifted(std::move(tail), 10, 7);
        QCOMPARE(starts.size(), 99990);
        QCOMPARE(starts.at(50000), 50010 * 40 + 50010 % 3 + 7);
        QCOMPARE(starts.back(), 99999 * 40 + 99999 % 3 + 7);
        // Less than five bytes an entry on the heap, well below the eight of a plain qint64.
        QVERIFY(starts.heap_bytes() < 99990 * 5);
        // An offset too far for 32 bits starts a new block.
        starts.push_back(starts.back() + (qint64(1) << 33));
        // Searches before and at the far start find both sides of the block boundary.
        QCOMPARE(starts.last_at_or_before(starts.back() - 1), 99989);
        QCOMPARE(starts.last_at_or_before(starts.back()), 99990);
    }
};

QTEST_APPLESS_MAIN(TestWrapIndex)
#include "test_wrap_index.moc"
