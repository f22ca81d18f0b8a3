// xhtmlprep-cli extract [--batch-header] PDF OUT
#include "PdfFixtures.h"
#include "TestUtil.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace xp::test;

namespace {

class CliExtract : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        sample = write_sample_document(dir->filePath(QStringLiteral("표본 문서.pdf")));
    }
    static void TearDownTestSuite() { delete dir; }
    ProcessResult run(const QStringList& args)
    {
        return run_cli(QStringList{QStringLiteral("--config-dir"), work.path()} + args);
    }
    static inline QTemporaryDir* dir = nullptr;
    static inline QString sample;
    QTemporaryDir work;
};

TEST_F(CliExtract, WritesBothHeaderVariants)
{
    const QString out = work.filePath(QStringLiteral("out.xhtml"));
    ProcessResult r = run({QStringLiteral("extract"), sample, out});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    QString text = QString::fromUtf8(read_file(out));
    EXPECT_TRUE(text.contains(QStringLiteral("\n    <style>\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("문서 제목")));

    r = run({QStringLiteral("extract"), QStringLiteral("--batch-header"), sample, out});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    text = QString::fromUtf8(read_file(out));
    EXPECT_TRUE(text.contains(QStringLiteral("    <style>body {")));
}

TEST_F(CliExtract, MarginsComeFromTheConfigFolder)
{
    write_file(work.filePath(QStringLiteral("settings.json")), "{\"margin_top\": 0}");
    const QString out = work.filePath(QStringLiteral("out.xhtml"));
    const ProcessResult r = run({QStringLiteral("extract"), sample, out});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(read_file(out)).contains(QStringLiteral("머리말")));
}

TEST_F(CliExtract, UsageAndFailures)
{
    const QString out = work.filePath(QStringLiteral("out.xhtml"));
    for (const QStringList& args : {QStringList{QStringLiteral("extract")}, QStringList{QStringLiteral("extract"), sample},
                                    QStringList{QStringLiteral("extract"), QStringLiteral("--bogus"), sample, out},
                                    QStringList{QStringLiteral("extract"), sample, out, out}}) {
        EXPECT_EQ(run(args).exit_code, 2) << args.join(QLatin1Char(' ')).toStdString();
    }
    const QString bad = work.filePath(QStringLiteral("bad.pdf"));
    write_file(bad, "plain text");
    const ProcessResult r = run({QStringLiteral("extract"), bad, out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).startsWith(QStringLiteral("추출 실패: "))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_TRUE(QString::fromUtf8(read_file(work.filePath(QStringLiteral("app.log"))))
                    .contains(QStringLiteral(" - ERROR - 저장 오류: Traceback")));
}

} // namespace
