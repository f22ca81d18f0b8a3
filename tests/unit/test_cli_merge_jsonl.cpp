// xhtmlprep-cli merge and jsonl: same output as the engines, atomic writes,
// Korean messages and exit codes on failure.
#include "TestUtil.h"
#include "core/TextFile.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"
#include "spacing/WordRows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace xp;
using namespace Qt::StringLiterals;

namespace {

// Runs the merge and jsonl commands as child processes and compares the files they write with
// hand-written text and with the engine functions called directly. The fixture's folder holds
// input, output and, through --config-dir, the settings and the log. Expected text is kept with
// plain line feeds and converted just before it is compared with a file, since the engines return
// line feeds while the files use the platform's ending. The last test gives every failing call an
// existing output or a neighbouring file and checks that its bytes survive.
class CliMergeJsonl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.filePath(name); }
    test::ProcessResult cli(const QStringList& args) const
    {
        return test::run_cli(QStringList{u"--config-dir"_s, dir.path()} + args);
    }
    // Expects plain line feeds: bytes that already held CR LF would become CR CR LF on Windows.
    static QByteArray platform_lines(QByteArray bytes)
    {
#ifdef Q_OS_WIN
        bytes.replace("\n", "\r\n");
#endif
        return bytes;
    }

    QTemporaryDir dir;
};

const QString kSpan = u"<span style=\"font-family:'X';font-size:10.0pt;\">"_s;

// Adds no line end, so each test chooses its own, such as CR LF in the merge input.
QString para(const QString& text)
{
    return u"<p>"_s + kSpan + text + u"</span></p>"_s;
}

} // namespace

TEST_F(CliMergeJsonl, MergeWritesWhatTheEngineGives)
{
    // The input mixes CR LF with a blank line. The first two paragraphs are to be joined at 민 and
    // 국, with 대한 and 만세. as the outer words of the marker; the third stays a paragraph of its own.
    const QString doc = para(u"대한 민"_s) + u"\r\n\r\n"_s + para(u"국 만세."_s) + u"\r\n"_s + para(u"끝."_s) + u"\r\n"_s;
    test::write_file(path(u"in.xhtml"_s), doc.toUtf8());
    const auto r = cli({u"merge"_s, path(u"in.xhtml"_s), path(u"out.xhtml"_s)});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QString expected = para(u"대한 "_s + before_marker(WordPair{u"대한"_s, u"민"_s, u"국"_s, u"만세."_s}) +
                                  u" 만세."_s) +
                             u"\n"_s + para(u"끝."_s) + u"\n"_s;
    EXPECT_EQ(test::read_file(path(u"out.xhtml"_s)).toStdString(), platform_lines(expected.toUtf8()).toStdString());
    // If the engine returned no value, the empty string would differ from the expected text and
    // the check would fail.
    EXPECT_EQ(merge_tag_lines(read_text_file(path(u"in.xhtml"_s))).value_or(QString()), expected);
    // Every run's log names the folder it uses.
    const QString log = QString::fromUtf8(test::read_file(path(u"app.log"_s)));
    // Counting the message together with its line end checks it to the last character and shows
    // that one run logs it once.
    EXPECT_EQ(log.count(u" - INFO - 설정·로그 폴더: "_s + QDir::toNativeSeparators(dir.path()) +
                        u" (--config-dir로 지정한 폴더)"_s + QString::fromUtf8(platform_lines("\n"))),
              1)
        << log.toStdString();
}

TEST_F(CliMergeJsonl, JsonlHasOneLinePerAfterMarker)
{
    const QString judged = after_marker(WordPair{u"앞"_s, u"가"_s, u"다"_s, u"뒤"_s}, u"nospaced"_s);
    // Four markers: an unanswered a/b, the judged 가/다, one whose w1 holds a quote, and c/d with a
    // verdict the program does not know. Two of them, 가/다 and c/d, become lines.
    const QString doc = para(u"x "_s + before_marker(WordPair{{}, u"a"_s, u"b"_s, {}}) + u" "_s + judged) + u"\n"_s +
                        para(after_marker(WordPair{{}, u"\"q\\"_s, u"z"_s, {}}, u"ambiguous"_s)) + u"\n"_s +
                        para(after_marker(WordPair{{}, u"c"_s, u"d"_s, {}}, u"모름"_s)) + u"\n"_s;
    test::write_file(path(u"in.xhtml"_s), doc.toUtf8());
    const auto r = cli({u"jsonl"_s, path(u"in.xhtml"_s), path(u"out.jsonl"_s)});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // The marker whose w1 holds a quote is no row of the table, so it is not exported.
    const QByteArray expected = "{\"Before\": \"\xea\xb0\x80 \xeb\x8b\xa4\", \"After\": \"\xea\xb0\x80\xeb\x8b\xa4\", "
                                "\"Result\": \"[nsp]\"}\n"
                                "{\"Before\": \"c d\", \"After\": \"c d\", \"Result\": \"\xeb\xaa\xa8\xeb\xa6\x84\"}\n";
    // Before is w1 and w2 with a space. For "nospaced" After joins them and Result is the short
    // form; the unknown verdict keeps the space and is passed on as it stands.
    EXPECT_EQ(test::read_file(path(u"out.jsonl"_s)), platform_lines(expected));
    EXPECT_EQ(jsonl_from_rows(word_rows(doc)), expected);
    // The before-marker is left out, as the tab's message says.
    EXPECT_EQ(QString::fromUtf8(r.err).trimmed(), u"판정이 없는 질문 1개는 넣지 않았습니다."_s);

    // An input without markers is no failure: the file is written empty, the exit code is 0 and a
    // message says why.
    test::write_file(path(u"plain.xhtml"_s), para(u"표시 없음"_s).toUtf8());
    const auto empty = cli({u"jsonl"_s, path(u"plain.xhtml"_s), path(u"empty.jsonl"_s)});
    ASSERT_EQ(empty.exit_code, 0) << empty.err.toStdString();
    EXPECT_TRUE(QFile::exists(path(u"empty.jsonl"_s)));
    EXPECT_TRUE(test::read_file(path(u"empty.jsonl"_s)).isEmpty());
    EXPECT_EQ(QString::fromUtf8(empty.err).trimmed(), u"판정이 있는 낱말이 없어 빈 파일을 썼습니다."_s);
}

TEST_F(CliMergeJsonl, FailuresKeepTheOutputUntouched)
{
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so the file
    // cannot be decoded.
    test::write_file(path(u"bad.xhtml"_s), QByteArray("<p>\xc3\x28</p>\n"));
    test::write_file(path(u"good.xhtml"_s), para(u"a"_s).toUtf8());
    test::write_file(path(u"old.out"_s), QByteArray("이전 내용"));
    // Work that fails on its input or output ends with 1, a wrong number of arguments with 2.
    const struct {
        const char* name;
        QStringList args;
        int exit_code;
    } cases[] = {
        {"merge, invalid UTF-8", {u"merge"_s, path(u"bad.xhtml"_s), path(u"old.out"_s)}, 1},
        {"merge, missing input", {u"merge"_s, path(u"none.xhtml"_s), path(u"old.out"_s)}, 1},
        {"merge, output is a folder", {u"merge"_s, path(u"good.xhtml"_s), dir.path()}, 1},
        {"merge, one argument", {u"merge"_s, path(u"good.xhtml"_s)}, 2},
        {"merge, three arguments", {u"merge"_s, path(u"good.xhtml"_s), path(u"old.out"_s), path(u"x"_s)}, 2},
        {"jsonl, invalid UTF-8", {u"jsonl"_s, path(u"bad.xhtml"_s), path(u"old.out"_s)}, 1},
        {"jsonl, missing input", {u"jsonl"_s, path(u"none.xhtml"_s), path(u"old.out"_s)}, 1},
        {"jsonl, one argument", {u"jsonl"_s, path(u"good.xhtml"_s)}, 2},
    };
    // The old output is written once for all cases, so a case that damaged it would make the
    // following ones fail as well; look at the first failure.
    for (const auto& c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        const QString err = QString::fromUtf8(r.err);
        EXPECT_TRUE(err.contains(u"실패"_s) || err.contains(u"사용법"_s)) << c.name << ": " << err.toStdString();
        EXPECT_EQ(test::read_file(path(u"old.out"_s)), QByteArray("이전 내용")) << c.name;
    }
}
