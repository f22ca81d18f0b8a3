// What only the Windows program does: CR LF in every file it writes, the
// per-user folder for an installed copy, and the command-line tool handing
// the LLM commands to xhtmlprep-cli-llm.exe beside it.

#include "FakeLlmServer.h"
#include "PdfFixtures.h"
#include "TestUtil.h"
#include "spacing/KoreanDictionary.h"
#include "spacing/Markers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
using xp::test::read_file;
using xp::test::write_file;

using xp::test::run_program;

// Every line of a file the program wrote ends in CR LF: no bare LF, no bare CR.
::testing::AssertionResult only_crlf(const QByteArray& bytes)
{
    if (!bytes.contains("\r\n")) return ::testing::AssertionFailure() << "no CR LF at all";
    QByteArray rest = bytes;
    rest.replace("\r\n", "");
    if (rest.contains('\n') || rest.contains('\r'))
        return ::testing::AssertionFailure() << "a bare line ending: " << bytes.left(300).constData();
    return ::testing::AssertionSuccess();
}

QString cli() { return QStringLiteral(XHTMLPREP_CLI_PATH); }

class WindowsCli : public ::testing::Test {
protected:
    QTemporaryDir work;
    QString path(const char* name) const { return work.filePath(QString::fromUtf8(name)); }
};

// The merge reads its input with any line ending and writes CR LF, the same
// text whatever the input's line ending was. (The settings file's and the
// log's line endings are checked by the credential-store and log tests.)
TEST_F(WindowsCli, WritesCrLfWhateverTheInputsLineEndings)
{
    const QByteArray span = "<span style=\"font-family:'X';font-size:10.0pt;\">";
    const QByteArray lines[] = {"<html><body>", "<p>" + span + "띄어쓰기가 갈라진 낱</span></p>",
                                "<p>" + span + "말이 있습니다</span></p>", "</body></html>", ""};
    struct Case {
        const char* name;
        QByteArray eol;
    } cases[] = {{"lf", "\n"}, {"crlf", "\r\n"}, {"cr", "\r"}};
    QByteArray first_output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray input;
        for (const QByteArray& l : lines) input += l + c.eol;
        const QString config = path(c.name);
        const QString in = config + QStringLiteral("/입력 파일.xhtml");
        const QString out = config + QStringLiteral("/출력 파일.xhtml");
        ASSERT_TRUE(QDir().mkpath(config));
        write_file(in, input);
        const auto r = run_program(cli(), {QStringLiteral("--config-dir"), config, QStringLiteral("merge"), in, out});
        ASSERT_EQ(r.exit_code, 0) << r.err.constData();
        const QByteArray written = read_file(out);
        EXPECT_TRUE(only_crlf(written));
        if (first_output.isEmpty()) first_output = written;
        EXPECT_EQ(written, first_output) << "the input's line ending changes nothing but itself";
    }
    // The merged words made one question: the merge really ran.
    EXPECT_TRUE(first_output.contains("llm_gramma_before")) << first_output.constData();
}

// A copy of the tool that the setup program installed (its uninstall record
// names the uninstaller beside it), here in a folder with Hangul outside
// Program Files, keeps its log in %APPDATA%\xhtmlprep, although Wine lets it
// write its own folder; the same copy in an ordinary folder keeps it beside
// itself. Without xhtmlprep-cli-llm.exe beside it, judge says so.
TEST_F(WindowsCli, InstalledCopyUsesTheUsersAppDataFolder)
{
    const QString appdata = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    ASSERT_FALSE(appdata.isEmpty());
    const QString user_dir = appdata + QStringLiteral("/xhtmlprep");
    const QString user_log = user_dir + QStringLiteral("/app.log");
    QFile::remove(user_log);

    const QString installed = path("내 프로그램/PDF 도구");
    const QString portable = path("작업 폴더/xhtmlprep");
    for (const QString& dir : {installed, portable}) {
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(QFile::copy(cli(), dir + QStringLiteral("/xhtmlprep-cli.exe")));
        QFile uninstaller(dir + QStringLiteral("/Uninstall.exe"));
        ASSERT_TRUE(uninstaller.open(QIODevice::WriteOnly));
    }
    const QString record_key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\xhtmlprep");
    QSettings(record_key, QSettings::NativeFormat)
        .setValue(QStringLiteral("UninstallString"),
                  QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(installed + QStringLiteral("/Uninstall.exe"))));
    const struct Forget {
        QString key;
        ~Forget() { QSettings(key, QSettings::NativeFormat).remove(QString()); }
    } forget{record_key};
    const QString pdf = xp::test::write_sample_document(path("보고서 2024 최종.pdf"));
    const QStringList env;

    auto r = run_program(installed + QStringLiteral("/xhtmlprep-cli.exe"),
                         {QStringLiteral("extract"), pdf, path("설치본 출력.xhtml")}, 120000, env);
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    EXPECT_TRUE(QFile::exists(user_log)) << user_log.toStdString();
    EXPECT_FALSE(QFile::exists(installed + QStringLiteral("/app.log")));
    EXPECT_TRUE(only_crlf(read_file(path("설치본 출력.xhtml"))));

    r = run_program(portable + QStringLiteral("/xhtmlprep-cli.exe"),
                    {QStringLiteral("extract"), pdf, path("휴대본 출력.xhtml")}, 120000, env);
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    EXPECT_TRUE(QFile::exists(portable + QStringLiteral("/app.log")));
    EXPECT_EQ(read_file(path("휴대본 출력.xhtml")), read_file(path("설치본 출력.xhtml")));

    r = run_program(portable + QStringLiteral("/xhtmlprep-cli.exe"),
                    {QStringLiteral("judge"), path("휴대본 출력.xhtml"), path("판정.xhtml")}, 120000, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("xhtmlprep-cli-llm")) ) << r.err.constData();
}

// The helper's exit codes and both standard streams come back through
// xhtmlprep-cli.exe: a usage error of judge (2, its own message) and a
// failure (1, the message naming the file).
TEST_F(WindowsCli, HelperExitCodesAndStreamsPassThrough)
{
    write_file(path("in.xhtml"), "<p>a</p>\r\n");
    auto r = run_program(cli(), {QStringLiteral("--config-dir"), work.path(), QStringLiteral("judge"),
                                 QStringLiteral("--batch"), QStringLiteral("--prompt"), QStringLiteral("x"),
                                 path("in.xhtml"), path("out.xhtml")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("--batch 에서는 --prompt 를 쓸 수 없습니다"))) << r.err.constData();
    EXPECT_FALSE(QFile::exists(path("out.xhtml")));

    r = run_program(cli(), {QStringLiteral("--config-dir"), work.path(), QStringLiteral("judge"), path("없는 파일.xhtml"),
                            path("out.xhtml")},
                    120000, {QStringLiteral("XHTMLPREP_API_KEY=sk-test")});
    EXPECT_EQ(r.exit_code, 1) << r.err.constData();
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("없는 파일.xhtml"))) << r.err.constData();
}

// The local judge's dictionary comes from the hunspell folder beside the
// program (the build puts one beside the tests, as the setup program does
// beside xhtmlprep.exe), never from a drive-relative Linux path, and opens
// from folders whose names the system code page cannot spell.
TEST(WindowsDictionary, BesideTheProgramAndInAnyFolder)
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/hunspell");
    ASSERT_EQ(xp::KoreanDictionary::find_folder(), beside);
    const auto shared = xp::KoreanDictionary::shared();
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->accepts(QStringLiteral("사과를")));
    EXPECT_FALSE(shared->accepts(QStringLiteral("컴퓨")));

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const struct {
        const char* folder;
        bool with_files;
    } cases[] = {
        {"사전", true},
        {"내 프로그램/PDF 도구/hunspell", true},
        {"😀 이모지 🎉/hunspell", true},
        {"빈 폴더/hunspell", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = work.filePath(QString::fromUtf8(c.folder));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.with_files) {
            for (const char* name : {"ko.aff", "ko.dic"}) {
                ASSERT_TRUE(QFile::copy(beside + QLatin1Char('/') + QLatin1String(name),
                                        folder + QLatin1Char('/') + QLatin1String(name)));
            }
        }
        const auto dictionary = xp::KoreanDictionary::load(folder);
        ASSERT_EQ(bool(dictionary), c.with_files);
        if (dictionary) {
            EXPECT_TRUE(dictionary->accepts(QStringLiteral("저장합니다")));
        }
    }
}

// Every command takes its input and writes its output through folders and
// names with Hangul, spaces and a long name (as a user's documents are
// named), and the LLM commands reach the endpoint through the helper.
struct PathCase {
    const char* command;
    QStringList (*args)(const QString& in_pdf, const QString& in_xhtml, const QString& out);
    bool out_is_folder;
};

class WindowsPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(WindowsPaths, HangulSpacesAndLongNamesThroughEveryCommand)
{
    const PathCase& c = GetParam();
    QTemporaryDir work;
    xp::test::FakeLlmServer server;
    const QString config = work.filePath(QStringLiteral("설정 폴더"));
    const QString docs = work.filePath(QStringLiteral("작업 폴더/2024년 상반기 보고서 모음"));
    ASSERT_TRUE(QDir().mkpath(config));
    ASSERT_TRUE(QDir().mkpath(docs));
    xp::test::FakeLlmServer::Json settings = xp::test::FakeLlmServer::Json::object();
    settings["api_url"] = server.url("/api/generate").toStdString();
    settings["batch_prompt_key"] = "짧게";
    write_file(config + QStringLiteral("/settings.json"), QByteArray::fromStdString(settings.dump(4)));
    write_file(config + QStringLiteral("/preprocess_prompt.json"),
               R"({"짧게": {"content": "짧게 지시", "temperature": 0.5, "top_p": 0.6, "top_k": 5}})");

    const QString long_name = QStringLiteral("보고서 2024 최종 - 편집부 검토 반영본 (띄어쓰기 교정 전 원고, 제3판)");
    const QString pdf = xp::test::write_sample_document(docs + QLatin1Char('/') + long_name + QStringLiteral(".pdf"));
    const QString xhtml = docs + QLatin1Char('/') + long_name + QStringLiteral(".xhtml");
    const xp::WordPair pair{QStringLiteral("새로운"), QStringLiteral("프로"), QStringLiteral("젝트를"), QStringLiteral("시작")};
    const xp::WordPair judged{QStringLiteral("이미"), QStringLiteral("판정"), QStringLiteral("된"), QStringLiteral("낱말")};
    write_file(xhtml, (QStringLiteral("<p>") + xp::before_marker(pair) + QStringLiteral("</p>\r\n<p>") +
                       xp::after_marker(judged, QStringLiteral("nospaced")) + QStringLiteral("</p>\r\n"))
                          .toUtf8());
    const QString out = docs + QStringLiteral("/결과 ") + QString::fromLatin1(c.command) +
                        (c.out_is_folder ? QString() : QStringLiteral(" 최종본.xhtml"));
    if (c.out_is_folder) {
        ASSERT_TRUE(QDir().mkpath(out));
    }

    const auto r = run_program(cli(), QStringList{QStringLiteral("--config-dir"), config, QString::fromLatin1(c.command)} +
                                          c.args(pdf, xhtml, out),
                               120000, {QStringLiteral("XHTMLPREP_API_KEY=sk-test")});
    ASSERT_EQ(r.exit_code, 0) << r.err.constData();
    if (c.out_is_folder) {
        EXPECT_FALSE(QDir(out).entryList(QDir::Files).isEmpty()) << "nothing written into " << out.toStdString();
    } else {
        EXPECT_TRUE(QFileInfo(out).size() > 0) << out.toStdString();
    }
}

QStringList pdf_in(const QString& pdf, const QString&, const QString& out) { return {pdf, out}; }
QStringList xhtml_in(const QString&, const QString& xhtml, const QString& out) { return {xhtml, out}; }
QStringList batch_in(const QString& pdf, const QString&, const QString& out)
{
    return {QStringLiteral("--out"), out, pdf};
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsPaths,
    ::testing::Values(PathCase{"extract", pdf_in, false}, PathCase{"merge", xhtml_in, false},
                      PathCase{"prettify", xhtml_in, false}, PathCase{"finalize", xhtml_in, false},
                      PathCase{"jsonl", xhtml_in, false},
                      PathCase{"judge", xhtml_in, false}, PathCase{"batch", batch_in, true}),
    [](const auto& info) { return std::string(info.param.command); });

} // namespace
