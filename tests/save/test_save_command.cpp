// SPDX-License-Identifier: MIT
#include "save/save_command.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace kestrune;

namespace {

// Answers the dialog from a queue; `while_shown` stands for what the window thread
// handles while the real dialog is open.
class QueuedDialog : public SaveDialog
{
public:
    // Answers are handed out front first, one per call. std::nullopt stands for a cancelled
    // dialog, and an empty queue also answers nullopt, so an unplanned extra call looks like a
    // cancel.
    std::deque<std::optional<QString>> answers;
    // Runs inside each ask_save_path call before the answer is taken, so a test can change state
    // while the dialog counts as open.
    std::function<void()> while_shown;
    // Counts calls to ask_save_path, so a test can check that the dialog was shown exactly once.
    int shown = 0;

    std::optional<QString> ask_save_path() override
    {
        ++shown;
        if (while_shown)
            while_shown();
        if (answers.empty())
            return std::nullopt;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Records every replace question and failure report the save command makes, and answers replace
// questions from a queue.
class QueuedQuestions : public SaveQuestions
{
public:
    // Answers for confirm_replace, in order; once the queue is empty, every further question is
    // answered false, meaning no replacement.
    std::deque<bool> replace_answers;
    // Runs during each confirm_replace before the answer, so a test can act while the question is
    // open.
    std::function<void()> while_asked;
    // Every path the command asked about replacing, in order; tests compare the whole list, so a
    // repeated or extra question fails them.
    QStringList asked_replace;
    // Filled together with failure_reasons by report_save_failure, so index i in both lists
    // describes the same failure.
    QStringList failed_paths;
    QStringList failure_reasons;

    bool confirm_replace(const QString &path) override
    {
        // The path is logged before anything else, so a question is recorded even when the queue
        // has no answer for it.
        asked_replace << path;
        if (while_asked)
            while_asked();
        if (replace_answers.empty())
            return false;
        const bool answer = replace_answers.front();
        replace_answers.pop_front();
        return answer;
    }
    void report_save_failure(const QString &path, const QString &reason) override
    {
        failed_paths << path;
        failure_reasons << reason;
    }
    // Only the save dialog reports a missing folder, and the dialog here is a queue.
    void report_missing_folder(const QString &, const QString &) override {}
};

// Returns a marker rather than empty bytes when the file cannot be opened, so a missing file never
// equals an expected empty content.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>"_ba;
    return file.readAll();
}

// True only if the file opened and one write call took every byte.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Writes the bytes in pieces, as a box streaming its text would.
BoxContent streamed(const QByteArray &bytes)
{
    // The bytes are captured by value, so the content stays valid after streamed returns. For
    // example, 8000 bytes go out as 4096 and then 3904, because mid clips the last piece.
    return [bytes](QIODevice &out) {
        constexpr qsizetype piece = 4096;
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            out.write(bytes.mid(at, piece));
    };
}

// Lowers this process's file-size limit, which holds for root as well, so that a
// write beyond it fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    // If getrlimit fails, nothing is changed and active() stays false.
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (getrlimit(RLIMIT_FSIZE, &old_) != 0)
            return;
        // SIGXFSZ is ignored before the limit is lowered, so a write past the limit returns an
        // error instead of ending the test process.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = old_;
        // Only the soft limit is lowered; the hard limit is copied from the old value.
        lowered.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Restores the limit only if it was lowered, and the handler only if it was swapped
    // (old_handler_ stays SIG_ERR otherwise).
    ~FileSizeLimit()
    {
        if (active_)
            setrlimit(RLIMIT_FSIZE, &old_);
        if (old_handler_ != SIG_ERR)
            std::signal(SIGXFSZ, old_handler_);
    }
    // Copying is deleted because each copy's destructor would restore the limit and the handler
    // again.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool active() const { return active_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_ERR;
    bool active_ = false;
};

} // namespace

class SaveCommandTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Shared by every test function and reset in init, so each SaveCommand in a test works over
    // the same fakes the test then inspects.
    QueuedDialog dialog_;
    QueuedQuestions questions_;

    QString in_dir(const QString &name) const { return dir_->filePath(name); }
    // Lists every entry, hidden ones included, sorted by name, so any extra file a save leaves in
    // the folder shows up in a comparison.
    QStringList dir_entries() const
    {
        return QDir(dir_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private Q_SLOTS:
    void init();

    void name_rule_data();
    void name_rule();

    void replacing_data();
    void replacing();

    void content_data();
    void content();

    void cancel_data();
    void cancel();

    void failure_data();
    void failure();
    void failure_in_a_folder_that_takes_no_file();
    void failure_in_proc_names_no_missing_folder();
    void failure_reason_data();
    void failure_reason();

    void content_is_read_after_the_dialog_data();
    void content_is_read_after_the_dialog();
};

// Runs before each test function and before each data row, so queues, hooks and logs never carry
// over between rows.
void SaveCommandTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Assigning fresh objects clears the queues, the hooks and the recorded paths together.
    dialog_ = QueuedDialog();
    questions_ = QueuedQuestions();
}

void SaveCommandTest::name_rule_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");

    // A chosen name with no .txt gets .txt appended.
    QTest::newRow("no extension") << u"/d/log"_s << u"/d/log.txt"_s;
    QTest::newRow("upper-case .TXT") << u"/d/data.TXT"_s << u"/d/data.TXT"_s;
    QTest::newRow("mixed-case .tXt") << u"/d/data.tXt"_s << u"/d/data.tXt"_s;
    // A .txt inside the file name, not only at its end, leaves the name as it is.
    QTest::newRow(".txt in the middle") << u"/d/report.txt.bak"_s << u"/d/report.txt.bak"_s;
    QTest::newRow("other extension") << u"/d/a.log"_s << u"/d/a.log.txt"_s;
    QTest::newRow("txt without the dot") << u"/d/atxt"_s << u"/d/atxt.txt"_s;
    // Trailing blanks are removed before the .txt rule is applied; leading and inner blanks stay.
    QTest::newRow("trailing spaces") << u"/d/x   "_s << u"/d/x.txt"_s;
    QTest::newRow("trailing full-width spaces") << u"/d/x\u3000 \u3000"_s << u"/d/x.txt"_s;
    QTest::newRow("spaces after .txt") << u"/d/x.txt  "_s << u"/d/x.txt"_s;
    QTest::newRow("inner spaces kept") << u"/d/a b\u3000c "_s << u"/d/a b\u3000c.txt"_s;
    QTest::newRow("leading spaces kept") << u"/d/ x"_s << u"/d/ x.txt"_s;
    // 啊 is B0 A1 in GBK: its trail byte must not pair with the space's A1 A1.
    QTest::newRow("GBK trail byte A1 before a full-width space") << u"/d/啊\u3000"_s << u"/d/啊.txt"_s;
    // Only the last component counts: a folder ending in .txt does not spare the file name.
    QTest::newRow("folder named old.txt") << u"/d/old.txt/notes"_s << u"/d/old.txt/notes.txt"_s;
    // A relative path stays relative.
    QTest::newRow("relative name") << u"log"_s << u"log.txt"_s;
}

void SaveCommandTest::name_rule()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QCOMPARE(save_file_name(chosen), written);
}

// Each row writes "old" to `existing`, then saves a box of "new" under `chosen`. `asked` says
// whether exactly one replace question is expected, and `after` is the content `written` must end
// with.
void SaveCommandTest::replacing_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("existing");  // empty: none
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QByteArray>("after");  // of `written`

    QTest::newRow("appended .txt hits a file, yes") << u"log"_s << u"log.txt"_s << QList<bool>{true}
                                                    << u"log.txt"_s << true << "new"_ba;
    QTest::newRow("appended .txt hits a file, no") << u"log"_s << u"log.txt"_s << QList<bool>{false}
                                                   << u"log.txt"_s << true << "old"_ba;
    QTest::newRow("removed spaces hit a file, no") << u"x.txt  "_s << u"x.txt"_s << QList<bool>{false}
                                                   << u"x.txt"_s << true << "old"_ba;
    // When the name is used as chosen, no question is asked and the file is overwritten.
    QTest::newRow("the dialog's own name: it asked") << u"log.txt"_s << u"log.txt"_s << QList<bool>{}
                                                     << u"log.txt"_s << false << "new"_ba;
    // A file called log is a different file from log.txt, so log.txt is free and nothing is asked.
    QTest::newRow("appended .txt is free") << u"log"_s << u"log"_s << QList<bool>{}
                                           << u"log.txt"_s << false << "new"_ba;
}

void SaveCommandTest::replacing()
{
    QFETCH(QString, chosen);
    QFETCH(QString, existing);
    QFETCH(QList<bool>, answers);
    QFETCH(QString, written);
    QFETCH(bool, asked);
    QFETCH(QByteArray, after);

    // The existing file is always made, so in the last row log stays next to the new log.txt.
    QVERIFY(write_file(in_dir(existing), "old"_ba));
    dialog_.answers = {in_dir(chosen)};
    questions_.replace_answers.assign(answers.begin(), answers.end());
    SaveCommand(dialog_, questions_).save_box_to_file(streamed("new"_ba));

    // The question, when it comes, names the final path after the rename, not the path the dialog
    // returned.
    QCOMPARE(questions_.asked_replace, asked ? QStringList{in_dir(written)} : QStringList{});
    QCOMPARE(read_file(in_dir(written)), after);
    // When the names differ, the file that was already there must be left untouched.
    if (existing != written)
        QCOMPARE(read_file(in_dir(existing)), "old"_ba);
    QCOMPARE(questions_.failed_paths, QStringList{});
    // The folder must hold exactly the union of the two names. Duplicates are removed and the list
    // is sorted to match dir_entries, so no extra file may remain.
    QStringList expected_entries{existing, written};
    expected_entries.removeDuplicates();
    expected_entries.sort();
    QCOMPARE(dir_entries(), expected_entries);
}

void SaveCommandTest::content_data()
{
    // A null array means no file is made, while ""_ba is an empty but non-null box; content()
    // relies on isNull to tell them apart.
    QTest::addColumn<QByteArray>("old");  // null: no file before
    QTest::addColumn<QByteArray>("box");

    // i * 7 % 251 repeats every 251 bytes. Because 4096 % 251 is 80, no two 4096-byte pieces start
    // alike, so a piece written at the wrong offset or twice changes the file.
    QByteArray large(1 << 20, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 % 251);

    QTest::newRow("empty box, new file") << QByteArray() << ""_ba;
    // An empty box must truncate an existing file to zero bytes.
    QTest::newRow("empty box empties a file") << "old text\r\n"_ba << ""_ba;
    QTest::newRow("GBK text, CR LF, no BOM added") << QByteArray() << "\xC4\xE3\xBA\xC3\r\nA1\r\n"_ba;
    // Replacing 5000 bytes with 2 must leave no tail of the old content.
    QTest::newRow("longer file replaced by a shorter one") << QByteArray(5000, 'x') << "ab"_ba;
    QTest::newRow("1 MiB in pieces") << "old"_ba << large;
}

void SaveCommandTest::content()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, box);

    const QString path = in_dir(u"box.txt"_s);
    if (!old.isNull())
        QVERIFY(write_file(path, old));
    // The chosen path already ends in .txt, so no rename happens and no question is asked, even
    // when the file exists.
    dialog_.answers = {path};
    SaveCommand(dialog_, questions_).save_box_to_file(streamed(box));

    QCOMPARE(read_file(path), box);
    QCOMPARE(dir_entries(), QStringList{u"box.txt"_s});
    QCOMPARE(questions_.failed_paths, QStringList{});
    QCOMPARE(questions_.asked_replace, QStringList{});
}

void SaveCommandTest::cancel_data()
{
    QTest::addColumn<bool>("earlier_file");
    QTest::newRow("first use") << false;
    QTest::newRow("after a save") << true;
}

void SaveCommandTest::cancel()
{
    QFETCH(bool, earlier_file);

    if (earlier_file)
        QVERIFY(write_file(in_dir(u"log.txt"_s), "old"_ba));
    const QStringList before = dir_entries();
    // Set if the content callback runs; a cancelled save must never read the box.
    bool read = false;
    dialog_.answers = {std::nullopt};
    SaveCommand(dialog_, questions_).save_box_to_file([&read](QIODevice &out) {
        read = true;
        out.write("new");
    });

    // The dialog is shown only once; a cancel is not retried.
    QCOMPARE(dialog_.shown, 1);
    QVERIFY(!read);
    QCOMPARE(dir_entries(), before);
    if (earlier_file)
        QCOMPARE(read_file(in_dir(u"log.txt"_s)), "old"_ba);
    QCOMPARE(questions_.asked_replace, QStringList{});
    QCOMPARE(questions_.failed_paths, QStringList{});
}

void SaveCommandTest::failure_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // box_size is how many bytes the streamed box writes. size_limit applies a 4096-byte file-size
    // limit during the save, so a write fails with EFBIG.
    QTest::addColumn<qsizetype>("box_size");
    QTest::addColumn<bool>("size_limit");
    QTest::addColumn<QString>("reason");

    // EFBIG has no text of its own, so the expected reason is the system's text, decoded as local
    // 8-bit as in the EIO row of failure_reason_data.
    const QString too_large = QString::fromLocal8Bit(std::strerror(EFBIG));
    QTest::newRow("folder missing") << u"missing/log"_s << u"missing/log.txt"_s << qsizetype(100) << false
                                    << u"文件夹不存在。"_s;
    // log.txt is a plain file made in failure(), so using it as a folder gives the missing-folder
    // reason.
    QTest::newRow("folder is a file") << u"log.txt/log"_s << u"log.txt/log.txt"_s << qsizetype(100) << false
                                      << u"文件夹不存在。"_s;
    // sub.txt is a folder made in failure(), so the appended .txt lands on a folder's name.
    QTest::newRow("a folder has the name") << u"sub"_s << u"sub.txt"_s << qsizetype(100) << false
                                           << u"已有同名的文件夹。"_s;
    QTest::newRow("name too long") << QString(260, u'n') << QString(260, u'n') + u".txt"_s << qsizetype(100)
                                   << false << u"文件名太长。"_s;
    // 253 characters alone fit the usual 255-byte file-name limit; with .txt added they come to
    // 257 and do not.
    QTest::newRow("name too long once .txt is added")
        << QString(253, u'n') << QString(253, u'n') + u".txt"_s << qsizetype(100) << false << u"文件名太长。"_s;
    // With the limit at 4096, the first piece fills the file to the limit and the second piece
    // fails.
    QTest::newRow("write fails half-way") << u"log.txt"_s << u"log.txt"_s << qsizetype(64 * 1024) << true
                                          << too_large;
    // 8000 bytes go as 4096 and then 3904, so only the last piece fails.
    QTest::newRow("write fails at the last piece") << u"log.txt"_s << u"log.txt"_s << qsizetype(8000) << true
                                                   << too_large;
}

void SaveCommandTest::failure()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(qsizetype, box_size);
    QFETCH(bool, size_limit);
    QFETCH(QString, reason);

    QVERIFY(write_file(in_dir(u"log.txt"_s), "old"_ba));
    QVERIFY(QDir(dir_->path()).mkdir(u"sub.txt"_s));
    // Both fixtures are made before the snapshot, so every row must leave log.txt, sub.txt and
    // nothing else behind.
    const QStringList before = dir_entries();
    dialog_.answers = {in_dir(chosen)};
    {
        // The block ends the limit before the files are read back. Rows without a limit still
        // build one at RLIM_INFINITY, and only rows with the limit check active(), so those rows
        // cannot pass without a real limit.
        FileSizeLimit limit(size_limit ? 4096 : RLIM_INFINITY);
        if (size_limit)
            QVERIFY(limit.active());
        SaveCommand(dialog_, questions_).save_box_to_file(streamed(QByteArray(box_size, 'n')));
    }

    // Exactly one failure is reported, and it names the path with .txt.
    QCOMPARE(questions_.failed_paths, QStringList{in_dir(written)});
    QCOMPARE(questions_.failure_reasons, QStringList{reason});
    // log.txt rows are named as chosen, so no replace question precedes the failure.
    QCOMPARE(questions_.asked_replace, QStringList{});
    QCOMPARE(read_file(in_dir(u"log.txt"_s)), "old"_ba);
    QVERIFY(QFileInfo(in_dir(u"sub.txt"_s)).isDir());
    QCOMPARE(dir_entries(), before);
}

// A folder no new file can be made in, even by root: sysfs refuses (EACCES), or
// is mounted read-only (EROFS). What the system says is learnt first, by hand.
void SaveCommandTest::failure_in_a_folder_that_takes_no_file()
{
    const QByteArray probe = "/sys/kestrune-save-probe";
    // O_EXCL makes a file that is already there count as a refusal too, not as a created file.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // errno is read right after open, before any other call can change it.
    const int refused = errno;
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.constData());
        QSKIP("/sys takes new files here");
    }
    // The expected reason is known only for these two codes, so any other refusal skips the test.
    if (refused != EACCES && refused != EROFS)
        QSKIP(qPrintable(u"/sys refuses a new file with "_s + QString::fromLocal8Bit(std::strerror(refused))));

    dialog_.answers = {u"/sys/kestrune-save"_s};
    SaveCommand(dialog_, questions_).save_box_to_file(streamed("box"_ba));
    QCOMPARE(questions_.failed_paths, QStringList{u"/sys/kestrune-save.txt"_s});
    // The expected text follows the code the probe got.
    QCOMPARE(questions_.failure_reasons,
             QStringList{refused == EACCES ? u"没有写入权限。"_s : u"文件系统是只读的。"_s});
}

// /proc is there but makes no file: the system says "no such file" (ENOENT),
// which must not read as a missing folder.
void SaveCommandTest::failure_in_proc_names_no_missing_folder()
{
    const QByteArray probe = "/proc/kestrune-save-probe";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const int refused = errno;
    if (fd >= 0) {
        ::close(fd);
        QSKIP("/proc takes new files here");
    }
    if (refused != ENOENT)
        QSKIP(qPrintable(u"/proc refuses a new file with "_s + QString::fromLocal8Bit(std::strerror(refused))));

    dialog_.answers = {u"/proc/x"_s};
    SaveCommand(dialog_, questions_).save_box_to_file(streamed("box"_ba));
    QCOMPARE(questions_.failed_paths, QStringList{u"/proc/x.txt"_s});
    // In failure_reason_data, ENOENT gives the missing-folder text; because /proc exists, a
    // different reason is expected here.
    QCOMPARE(questions_.failure_reasons, QStringList{u"系统不允许在这个文件夹里建立文件。"_s});
}

void SaveCommandTest::failure_reason_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");

    QTest::newRow("EACCES") << EACCES << u"没有写入权限。"_s;
    // Several codes share one text.
    QTest::newRow("EPERM") << EPERM << u"没有写入权限。"_s;
    QTest::newRow("ENOSPC") << ENOSPC << u"磁盘空间不足。"_s;
    QTest::newRow("EDQUOT") << EDQUOT << u"磁盘空间不足。"_s;
    QTest::newRow("EROFS") << EROFS << u"文件系统是只读的。"_s;
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << u"文件名太长。"_s;
    QTest::newRow("ENOENT") << ENOENT << u"文件夹不存在。"_s;
    QTest::newRow("ENOTDIR") << ENOTDIR << u"文件夹不存在。"_s;
    QTest::newRow("EISDIR") << EISDIR << u"已有同名的文件夹。"_s;
    // A code without a text of its own gives the system's text for that code.
    QTest::newRow("EIO: the system's text") << EIO << QString::fromLocal8Bit(std::strerror(EIO));
    // Code 0 falls back to the text passed as the second argument.
    QTest::newRow("no code: the file's text") << 0 << u"the file's text"_s;
}

void SaveCommandTest::failure_reason()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QCOMPARE(save_failure_reason(code, u"the file's text"_s), reason);
}

void SaveCommandTest::content_is_read_after_the_dialog_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("during_question");

    // other.txt is free, so only the dialog hook runs before the save.
    QTest::newRow("bytes arrive while the dialog is shown") << u"other.txt"_s << false;
    // log becomes log.txt, which exists, so the replace question is asked and its hook runs too.
    QTest::newRow("bytes arrive while the replace question is shown") << u"log"_s << true;
}

void SaveCommandTest::content_is_read_after_the_dialog()
{
    QFETCH(QString, chosen);
    QFETCH(bool, during_question);

    QVERIFY(write_file(in_dir(u"log.txt"_s), "old"_ba));
    QByteArray box = "before"_ba;
    dialog_.answers = {in_dir(chosen)};
    dialog_.while_shown = [&box] { box += " dialog"_ba; };
    // The question is answered yes, so the file is written.
    questions_.replace_answers = {true};
    questions_.while_asked = [&box] { box += " question"_ba; };
    // The callback holds box by reference and reads it only when it runs. The expected content
    // therefore proves that the box is read after the dialog and the question.
    SaveCommand(dialog_, questions_).save_box_to_file([&box](QIODevice &out) { out.write(box); });

    // The path is computed with the same rule, so it is log.txt in the second row.
    const QString written = save_file_name(in_dir(chosen));
    QCOMPARE(read_file(written), during_question ? "before dialog question"_ba : "before dialog"_ba);
}

QTEST_GUILESS_MAIN(SaveCommandTest)
#include "test_save_command.moc"
