// xhtmlprep-cli extract [--batch-header] PDF OUT
#include "PdfBuilder.h"
#include "PdfFixtures.h"
#include "TestUtil.h"
#ifdef Q_OS_WIN
#include "PeImports.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace xp::test;

namespace {

// Runs the program as a separate process on a PDF and checks the exit code, both output streams,
// the written file and the log. The temporary folder with the sample document is built once for
// the suite and shared, so tests must leave the sample unchanged. Each test gets its own `work`
// folder, which run() passes as the config folder: a settings.json written there before a run
// steers it, and the run's app.log turns up there afterwards.
class CliExtract : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        // The file name holds Hangul and a space, so the tests that use it also pass such a path
        // through the child's command line.
        sample = write_sample_document(dir->filePath(QStringLiteral("표본 문서.pdf")));
    }
    // Deleting the QTemporaryDir also removes the folder with the sample in it.
    static void TearDownTestSuite() { delete dir; }
    ProcessResult run(const QStringList& args, const QStringList& env = {})
    {
        // The option stands before the command, so the arguments a test gives start with the
        // command itself.
        return run_cli(QStringList{QStringLiteral("--config-dir"), work.path()} + args, 120000, env);
    }
    static inline QTemporaryDir* dir = nullptr;
    static inline QString sample;
    QTemporaryDir work;
};

TEST_F(CliExtract, WritesBothHeaderVariants)
{
    // Both runs write to the same path, so the second half also relies on an existing output file
    // being replaced.
    const QString out = work.filePath(QStringLiteral("out.xhtml"));
    ProcessResult r = run({QStringLiteral("extract"), sample, out});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    QString text = QString::fromUtf8(read_file(out));
    // The expected text spans line breaks, so it goes through platform_text; the batch variant
    // below keeps the tag and its first rule on one line and is compared as it stands.
    EXPECT_TRUE(text.contains(platform_text(QStringLiteral("\n    <style>\n"))));
    EXPECT_TRUE(text.contains(QStringLiteral("문서 제목")));

    r = run({QStringLiteral("extract"), QStringLiteral("--batch-header"), sample, out});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    text = QString::fromUtf8(read_file(out));
    EXPECT_TRUE(text.contains(QStringLiteral("    <style>body {")));
}

TEST_F(CliExtract, MarginsComeFromTheConfigFolder)
{
    // With a top margin of 0 nothing is cut off at the top of the page, so the header text has to
    // appear in the output.
    write_file(work.filePath(QStringLiteral("settings.json")), "{\"margin_top\": 0}");
    const QString out = work.filePath(QStringLiteral("out.xhtml"));
    const ProcessResult r = run({QStringLiteral("extract"), sample, out});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(read_file(out)).contains(QStringLiteral("머리말")));
}

TEST_F(CliExtract, PageLimitComesFromTheConfigFolderAndIsSaid)
{
    const QString out = work.filePath(QStringLiteral("out.xhtml"));
    // A limit of 1 on the three-page sample gives a notice on stderr and leaves out the third
    // page's text; empty settings give neither. Both pairs must deduce the same type for the
    // braced list, hence the explicit QByteArray and the empty QString.
    for (const auto& [json, err] : {std::pair{QByteArray("{\"extract_page_limit\": 1}"),
                                              QStringLiteral("처음 1쪽만 추출 (전체 3쪽)\n")},
                                    std::pair{QByteArray("{}"), QString()}}) {
        write_file(work.filePath(QStringLiteral("settings.json")), json);
        const ProcessResult r = run({QStringLiteral("extract"), sample, out});
        ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
        // Compared for equality, so an extra line on stderr fails the test, also in the case
        // without a limit.
        EXPECT_EQ(QString::fromUtf8(r.err), platform_text(err));
        // The expected message doubles as the flag: an empty one means no limit, and then the
        // third page must be there.
        EXPECT_EQ(QString::fromUtf8(read_file(out)).contains(QStringLiteral("셋째 쪽")), err.isEmpty());
    }
}

// Nothing to extract: exit 1, the reason on stderr and in a WARNING record,
// no file; whatever the OCR setting.
TEST_F(CliExtract, NothingToExtractExitsOneWithTheReason)
{
    const QString blank = work.filePath(QStringLiteral("blank.pdf"));
    {
        // One page with nothing drawn on it. The inner block ends the builder's life before the
        // program reads the file.
        PdfBuilder b;
        b.add_page();
        b.save(blank);
    }
    const QString margins = QStringLiteral("여백이 쪽 전체를 덮어 추출할 영역이 없습니다");
    const QString empty_page = QStringLiteral("쪽에 글자도 그림도 없습니다");
    // The first case has text, but margins that leave no area to read; the other three use the
    // blank page and differ in the OCR option alone, so they must all give the same reason.
    const struct {
        QByteArray settings;
        QString pdf;
        QStringList options;
        QString reason;
    } cases[] = {
        {"{\"margin_top\": 200, \"margin_bottom\": 200}", sample, {}, margins},
        {"{}", blank, {}, empty_page},
        {"{}", blank, {QStringLiteral("--ocr"), QStringLiteral("off")}, empty_page},
        {"{}", blank, {QStringLiteral("--ocr"), QStringLiteral("auto")}, empty_page},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString() + " " + c.options.join(QLatin1Char(' ')).toStdString());
        const QString out = work.filePath(QStringLiteral("out.xhtml"));
        const QString log_path = work.filePath(QStringLiteral("app.log"));
        // The blank-page cases expect the same record. Without the removal, one left by an earlier
        // case would satisfy the check of a later one.
        QFile::remove(log_path);
        write_file(work.filePath(QStringLiteral("settings.json")), c.settings);
        const ProcessResult r = run(QStringList{QStringLiteral("extract")} + c.options + QStringList{c.pdf, out});
        EXPECT_EQ(r.exit_code, 1);
        // A prefix match: the program may add more text after the reason.
        EXPECT_TRUE(QString::fromUtf8(r.err).startsWith(QStringLiteral("추출할 글자가 없습니다: ") + c.reason))
            << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_TRUE(QString::fromUtf8(read_file(log_path))
                        .contains(QStringLiteral(" - WARNING - 추출할 글자가 없습니다: ") + c.reason));
    }
}

TEST_F(CliExtract, BrokenTextLayerIsToldOnStderr)
{
    const QString out = work.filePath(QStringLiteral("out.xhtml"));
    const ProcessResult r = run({QStringLiteral("extract"), fixture(QStringLiteral("textlayer/unmapped.pdf")), out});
    // A damaged text layer is a warning, not a failure: the exit code stays 0 and the output is
    // still written.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(QString::fromUtf8(r.err),
              platform_text(QStringLiteral("1쪽, 3쪽: 글자 정보가 없는 글리프 294개 — PDF의 글자 정보가 손상되었습니다\n")));
    EXPECT_TRUE(QFile::exists(out));
    EXPECT_TRUE(QString::fromUtf8(read_file(work.filePath(QStringLiteral("app.log"))))
                    .contains(QStringLiteral(" - WARNING - 1쪽, 3쪽: 글자 정보가 없는 글리프 294개")));
}

TEST_F(CliExtract, UsageAndFailures)
{
    const QString out = work.filePath(QStringLiteral("out.xhtml"));
    // In turn: both paths missing, the output missing, an unknown option, and one path too many.
    // Such errors in the call exit with 2, while a failure during the work exits with 1, as for
    // the broken PDF below.
    for (const QStringList& args : {QStringList{QStringLiteral("extract")}, QStringList{QStringLiteral("extract"), sample},
                                    QStringList{QStringLiteral("extract"), QStringLiteral("--bogus"), sample, out},
                                    QStringList{QStringLiteral("extract"), sample, out, out}}) {
        EXPECT_EQ(run(args).exit_code, 2) << args.join(QLatin1Char(' ')).toStdString();
    }
    // Help asked for: the usage on stdout, exit 0. No command or an unknown
    // one: the usage on stderr, exit 2, an unknown command named first.
    const struct {
        // `on_stdout` picks the stream that must carry the usage; the other one has to be empty.
        // An empty `first_line` means that the usage starts on the first line.
        QStringList args;
        int exit_code;
        bool on_stdout;
        QString first_line;
    } usage_cases[] = {
        {{QStringLiteral("--help")}, 0, true, QString()},
        {{QStringLiteral("-h")}, 0, true, QString()},
        {{QStringLiteral("help")}, 0, true, QString()},
        {{}, 2, false, QString()},
        {{QStringLiteral("juge")}, 2, false, QStringLiteral("알 수 없는 명령입니다: juge")},
    };
    // "COMMAND --help": that command's usage line alone, for a local command
    // and for one the LLM helper runs.
    for (const char* command : {"extract", "judge", "batch"}) {
        SCOPED_TRACE(command);
        const QString name = QString::fromLatin1(command);
        // The second form puts the flag after an input that this test never creates: help has to
        // win over both the incomplete arguments and the absent file.
        for (const QStringList& args : {QStringList{name, QStringLiteral("--help")},
                                        QStringList{name, QStringLiteral("in.xhtml"), QStringLiteral("-h")}}) {
            const ProcessResult u = run(args);
            EXPECT_EQ(u.exit_code, 0);
            EXPECT_TRUE(u.err.isEmpty()) << u.err.toStdString();
            EXPECT_TRUE(QString::fromUtf8(u.out).startsWith(QStringLiteral("사용법: xhtmlprep-cli [--config-dir DIR] ") + name + QLatin1Char(' ')))
                << u.out.toStdString();
            // A single newline means a single line, and the count holds for CRLF endings too.
            EXPECT_EQ(u.out.count('\n'), 1);
        }
    }
    for (const auto& c : usage_cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ProcessResult u = run(c.args);
        EXPECT_EQ(u.exit_code, c.exit_code);
        const QString shown = QString::fromUtf8(c.on_stdout ? u.out : u.err);
        EXPECT_TRUE((c.on_stdout ? u.err : u.out).isEmpty());
        QStringList lines = shown.split(QLatin1Char('\n'));
        // Takes off the line that names the unknown command, so that the usage is the first
        // remaining line in all cases. trimmed() drops a carriage return left by the split at
        // '\n'.
        if (!c.first_line.isEmpty()) EXPECT_EQ(lines.takeFirst().trimmed(), c.first_line);
        // After takeFirst() a one-line output leaves the list empty, and first() must not be
        // called on an empty list.
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("사용법: xhtmlprep-cli"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("judge [--prompt NAME]"))) << shown.toStdString();
    }

    const QString bad = work.filePath(QStringLiteral("bad.pdf"));
    // The name says PDF but the content does not, so the failure comes from reading the file and
    // not from the arguments.
    write_file(bad, "plain text");
    const ProcessResult r = run({QStringLiteral("extract"), bad, out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).startsWith(QStringLiteral("추출 실패: "))) << r.err.toStdString();
    // The calls with wrong usage above were given the same output path, so this also shows that
    // they created nothing.
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_TRUE(QString::fromUtf8(read_file(work.filePath(QStringLiteral("app.log"))))
                    .contains(QStringLiteral(" - ERROR - PDF 읽기 오류: Traceback")));
}

} // namespace

namespace {

// The local commands start without the libraries of the HTTP client and the
// credential store (the dynamic loader lists every library it maps); a
// command that talks to an endpoint is handed to xhtmlprep-cli-llm, which
// has them.
TEST_F(CliExtract, LocalCommandsLoadNoNetworkOrKeychainLibraries)
{
#ifdef Q_OS_LINUX
    const QString out = work.filePath(QStringLiteral("out.xhtml"));
    const QString in = work.filePath(QStringLiteral("in.xhtml"));
    write_file(in, "<p>a</p>\n");
    // Makes the glibc loader print each library it looks for to stderr, as "find library=NAME".
    // The child inherits the variable.
    const QStringList env{QStringLiteral("LD_DEBUG=libs")};
    for (const QStringList& args : {QStringList{QStringLiteral("version")},
                                    QStringList{QStringLiteral("extract"), sample, out},
                                    QStringList{QStringLiteral("merge"), in, out}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const ProcessResult r = run(args, env);
        ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
        // Shows that the loader's output was captured at all; otherwise the checks for absent
        // names would pass on an empty text.
        EXPECT_TRUE(r.err.contains("libQt6Core")) << "the loader's list is missing";
        for (const char* lib : {"libcurl", "libqt6keychain", "libQt6DBus", "libssl", "libgnutls", "libldap"})
            EXPECT_FALSE(r.err.contains(QByteArray("find library=") + lib)) << lib;
    }
    // judge runs in the helper, which loads them.
    const ProcessResult r = run({QStringLiteral("judge"), in, out}, env);
    EXPECT_TRUE(r.err.contains("find library=libcurl")) << r.err.right(2000).toStdString();
#elif defined(Q_OS_WIN)
    // The libraries are linked in statically on Windows: what a program
    // brings is in the import tables of its .exe and of the DLLs beside it
    // (Qt, the MinGW runtime), not in Windows' own.
    const QString cli = QStringLiteral(XHTMLPREP_CLI_PATH);
    const QString helper = QFileInfo(cli).dir().filePath(QStringLiteral("xhtmlprep-cli-llm.exe"));
    const QString windows_dir = QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot"));
    // The folder of the program comes first, then the PATH folders outside Windows' own.
    QStringList dirs{QFileInfo(cli).path()};
    for (const QString& dir : qEnvironmentVariable("PATH").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Every string starts with an empty one, so without the isEmpty() test an unset SystemRoot
        // would drop all PATH folders. Separators and case are evened out first:
        // "c:\windows\System32" counts as lying under "C:/Windows".
        if (windows_dir.isEmpty() || !QDir::fromNativeSeparators(dir).startsWith(windows_dir, Qt::CaseInsensitive))
            dirs << dir;
    }
    // `own` holds what the program imports itself, `loaded` also what its DLLs bring in. The
    // Winsock check needs the first, since Qt Core would always fail the second.
    const PeImports own = read_pe_imports(cli);
    ASSERT_TRUE(own.ok) << own.error.toStdString();
    const QSet<QString> loaded = pe_import_closure(cli, dirs);
    ASSERT_TRUE(loaded.contains(QStringLiteral("qt6core.dll"))) << "the import tables are not read";
    // TLS (Schannel), its certificates and crypto, IDN: the HTTP client's.
    for (const char* dll : {"secur32.dll", "crypt32.dll", "bcrypt.dll", "normaliz.dll", "wldap32.dll"})
        EXPECT_FALSE(loaded.contains(QLatin1String(dll))) << dll;
    // Qt Core uses Winsock itself; the program must not.
    EXPECT_FALSE(own.functions.contains(QStringLiteral("ws2_32.dll")));
    // Looks through the functions of all imported DLLs, so the result does not hang on which of
    // them exports the credential calls.
    for (auto it = own.functions.cbegin(); it != own.functions.cend(); ++it) {
        for (const char* fn : {"CredReadW", "CredWriteW", "CredDeleteW"})
            EXPECT_FALSE(it.value().contains(QLatin1String(fn))) << it.key().toStdString() << ": " << fn;
    }
    const QString in = work.filePath(QStringLiteral("in.xhtml"));
    write_file(in, "<p>a</p>\n");
    // The import tables say nothing about whether the program works, so each local command is also
    // run once.
    for (const QStringList& args : {QStringList{QStringLiteral("version")},
                                    QStringList{QStringLiteral("extract"), sample, work.filePath(QStringLiteral("out.xhtml"))},
                                    QStringList{QStringLiteral("merge"), in, work.filePath(QStringLiteral("merged.xhtml"))}}) {
        const ProcessResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << args.join(QLatin1Char(' ')).toStdString() << ": " << r.err.toStdString();
    }
    // judge runs in the helper, which brings them.
    const PeImports llm = read_pe_imports(helper);
    ASSERT_TRUE(llm.ok) << llm.error.toStdString();
    // Finding these names in the helper shows that the absence checks above look for spellings the
    // reader really returns. value() gives an empty set for a DLL that is not imported, which
    // fails the check.
    EXPECT_TRUE(llm.functions.value(QStringLiteral("advapi32.dll")).contains(QStringLiteral("CredReadW")));
    EXPECT_TRUE(llm.functions.value(QStringLiteral("advapi32.dll")).contains(QStringLiteral("CredWriteW")));
    for (const char* dll : {"ws2_32.dll", "crypt32.dll"}) EXPECT_TRUE(llm.functions.contains(QLatin1String(dll))) << dll;
#else
    GTEST_SKIP() << "the loader's library list is read on Linux and Windows only";
#endif
}

} // namespace
