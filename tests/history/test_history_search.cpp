// SPDX-License-Identifier: MIT
// Finding text in a history read in pieces: matches that straddle chunk and
// piece boundaries, HEX and Chinese text on either side of a mode switch, both
// directions with wrap-around, no match, data arriving during a search, cancel.

#include "history/history_search.h"
#include "history/locked_history.h"
#include "history/text_store.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrune;

namespace {

// A HEX capture of bytes 0x20 to 0x7F only, so that "0D" never occurs in it.
QString hex_filler(qint64 chars)
{
    QString text;
    text.reserve(chars + 3);
    for (qint64 i = 0; text.size() < chars; ++i)
        text += QString::number(0x20 + (i * 7 + i / 97) % 0x60, 16).toUpper() + u' ';
    text.truncate(chars);
    return text;
}

const QString log_line = u"T=23.5C 状态:正常 count=000123\r\n"_s;

QString text_log(qint64 chars)
{
    QString text;
    while (text.size() < chars)
        text += log_line;
    return text;
}

void put(QString &text, qint64 at, const QString &what)
{
    text.replace(at, what.size(), what);
}

// The history of one capture: HEX first, then a switch to text mode.
struct Capture {
    static constexpr qint64 hex_chars = 12 * search_piece_chars; // well past what stays in memory
    static constexpr qint64 chunk_straddle = 5 * TextStore::chunk_capacity - 3;
    // Just past a piece, where only the overlap between pieces finds it.
    static constexpr qint64 piece_straddle = 6 * search_piece_chars + 1;
    static constexpr qint64 late_hex = 8 * search_piece_chars + 3000;
    static_assert(chunk_straddle + 6 < piece_straddle && piece_straddle < late_hex && late_hex < hex_chars);
    qint64 chinese = 0; // where 状态:异常 stands
    QString text;

    Capture()
    {
        text = hex_filler(hex_chars);
        for (const qint64 at : {chunk_straddle, piece_straddle, late_hex})
            put(text, at, u"0D 0A "_s);
        put(text, piece_straddle + 6, u"0D "_s);
        put(text, hex_chars - 3, u"0A "_s); // the last byte shown in HEX mode
        QString log = text_log(200000);
        const qint64 line = 3000 * log_line.size();
        chinese = hex_chars + line + 8;
        put(log, line + 8, u"状态:异常"_s);
        text += log + u"END"_s;
    }
};

// Appends more data the first time the search reads past half of the history,
// as the line does while a search runs.
class ArrivingHistory final : public History
{
public:
    ArrivingHistory(History &inner, QString arriving) : inner_(inner), arriving_(std::move(arriving)) {}
    qint64 size() const override { return inner_.size(); }
    void append(QStringView text) override { inner_.append(text); }
    void insert(qint64 pos, QStringView text) override { inner_.insert(pos, text); }
    void remove(qint64 pos, qint64 count) override { inner_.remove(pos, count); }
    void clear() override { inner_.clear(); }
    char16_t at(qint64 pos) const override { return inner_.at(pos); }
    void visit_segments(qint64 from, qint64 to, Visit visit) const override
    {
        if (!arrived_ && from > inner_.size() / 2) {
            arrived_ = true;
            inner_.append(arriving_);
        }
        inner_.visit_segments(from, to, visit);
    }
    void write_gbk(QIODevice &out) const override { inner_.write_gbk(out); }
    qint64 heap_bytes() const override { return inner_.heap_bytes(); }

private:
    History &inner_;
    QString arriving_;
    mutable bool arrived_ = false;
};

} // namespace

class TestHistorySearch : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir folder_;
    Capture capture_;
    std::unique_ptr<LockedHistory> history_;

private Q_SLOTS:
    void initTestCase()
    {
        history_ = std::make_unique<LockedHistory>(std::make_unique<FileHistory>(QStringList{folder_.path()}));
        for (qsizetype at = 0; at < capture_.text.size(); at += 12288)
            history_->append(QStringView(capture_.text).sliced(at, std::min<qsizetype>(12288, capture_.text.size() - at)));
        QCOMPARE(history_->size(), capture_.text.size());
        // Most of it is read back from the file, where HEX display is kept as its bytes.
        QVERIFY(history_->disk_bytes() > Capture::hex_chars / 12);
    }

    void finds_as_shown_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<qint64>("expected"); // -1: no match
        const qint64 end = capture_.text.size();
        const qint64 switch_at = Capture::hex_chars - 3;
        QTest::newRow("HEX across a chunk boundary") << u"0D 0A"_s << qint64(0) << true << Capture::chunk_straddle;
        QTest::newRow("lower case, in the second piece")
            << u"0d 0a"_s << Capture::chunk_straddle + 1 << true << Capture::piece_straddle;
        QTest::newRow("next wraps to the top") << u"0D 0A"_s << Capture::late_hex + 1 << true << Capture::chunk_straddle;
        QTest::newRow("previous") << u"0D 0A"_s << Capture::late_hex << false << Capture::piece_straddle;
        QTest::newRow("previous wraps to the end") << u"0D 0A"_s << Capture::chunk_straddle << false << Capture::late_hex;
        QTest::newRow("Chinese in text mode") << u"状态:异常"_s << qint64(0) << true << capture_.chinese;
        QTest::newRow("Chinese, previous from the top") << u"状态:异常"_s << qint64(0) << false << capture_.chinese;
        QTest::newRow("across the mode switch") << u"0a t=23.5c 状态"_s << qint64(0) << true << switch_at;
        QTest::newRow("across the mode switch, previous") << u"0A T=23"_s << end << false << switch_at;
        QTest::newRow("at the very end") << u"END"_s << qint64(0) << true << end - 3;
        QTest::newRow("at the very end, previous") << u"end"_s << end << false << end - 3;
        QTest::newRow("just past a piece") << u"0d 0a 0d"_s << qint64(0) << true << Capture::piece_straddle;
        QTest::newRow("two characters") << u"0d"_s << qint64(0) << true << Capture::chunk_straddle;
        QTest::newRow("no match") << u"0D 0B"_s << qint64(12345) << true << qint64(-1);
        QTest::newRow("no match, Chinese") << u"状态:故障"_s << qint64(12345) << false << qint64(-1);
        QTest::newRow("longer than the history's end") << u"END!"_s << qint64(0) << true << qint64(-1);
    }
    void finds_as_shown()
    {
        QFETCH(QString, needle);
        QFETCH(qint64, from);
        QFETCH(bool, forward);
        QFETCH(qint64, expected);
        const std::atomic<bool> cancelled = false;
        const std::optional<qint64> at = find_in_history(
            *history_, needle, from, forward ? SearchDirection::forward : SearchDirection::backward, cancelled);
        QCOMPARE(at.value_or(-1), expected);
        if (at)
            QCOMPARE(history_->mid(*at, needle.size()).toLower(), needle.toLower());
    }

    // Data that arrives while a search runs is searched when it reaches the end.
    void searches_what_arrives_meanwhile()
    {
        QTemporaryDir folder;
        LockedHistory inner(std::make_unique<FileHistory>(QStringList{folder.path()}));
        const QString hex = hex_filler(2 * search_piece_chars + 999);
        inner.append(hex);
        ArrivingHistory history(inner, u"0D 0A "_s);
        const std::atomic<bool> cancelled = false;
        QCOMPARE(find_in_history(history, u"0D 0A"_s, 10, SearchDirection::forward, cancelled).value_or(-1),
                 hex.size());
    }

    // In the background: the result comes as a signal; a cancelled search says nothing.
    void background_search_and_cancel()
    {
        HistorySearch search(*history_);
        QSignalSpy found(&search, &HistorySearch::found);
        QSignalSpy not_found(&search, &HistorySearch::not_found);
        search.start(u"状态:异常"_s, 0, SearchDirection::forward);
        QVERIFY(search.running());
        QTRY_COMPARE(found.size(), 1);
        QCOMPARE(found.at(0).at(0).toLongLong(), capture_.chinese);
        QCOMPARE(found.at(0).at(1).toLongLong(), 5);
        QVERIFY(!search.running());

        search.start(u"0D 0B"_s, 0, SearchDirection::forward);
        search.cancel();
        QVERIFY(!search.running());
        QTest::qWait(300);
        QCOMPARE(not_found.size(), 0);
        QCOMPARE(found.size(), 1);

        // A new search replaces one still running, whose result never shows.
        search.start(u"0D 0B"_s, 0, SearchDirection::forward);
        search.start(u"END"_s, 0, SearchDirection::backward);
        QTRY_COMPARE(found.size(), 2);
        QTest::qWait(100);
        QCOMPARE(not_found.size(), 0);
        QCOMPARE(found.at(1).at(0).toLongLong(), capture_.text.size() - 3);

        search.start(u"0D 0B"_s, 0, SearchDirection::backward);
        QTRY_COMPARE(not_found.size(), 1);
    }

    void cancelled_search_finds_nothing()
    {
        const std::atomic<bool> cancelled = true;
        QVERIFY(!find_in_history(*history_, u"END"_s, 0, SearchDirection::forward, cancelled));
    }
};

QTEST_MAIN(TestHistorySearch)
#include "test_history_search.moc"
