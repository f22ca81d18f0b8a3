// Pages read by OCR (tests/fixtures/ocr, made by scripts/make-ocr-fixtures.sh
// from truth.txt): character error rate against the known text, the line
// and heading structure, mixed documents, the OCR modes, a stop, missing
// language data and the command line.
#include "TestUtil.h"
#include "core/AppError.h"
#include "core/Log.h"
#include "pdf/OcrEngine.h"
#include "pdf/XhtmlExtractor.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <gtest/gtest.h>
#include <vector>

using namespace xp;
using namespace xp::test;

namespace {

QString ocr_fixture(const char* name)
{
    return fixture(QStringLiteral("ocr/") + QString::fromUtf8(name));
}

// truth.txt: one rendered line a line; "# " marks the heading.
QStringList truth_lines()
{
    QStringList out;
    for (const QString& l : QString::fromUtf8(read_file(ocr_fixture("truth.txt"))).split(QLatin1Char('\n')))
        if (!l.isEmpty()) out << l;
    return out;
}

// The text of an element line. Qt's PDF writer names NanumMyeongjo's space
// glyph U+0009 (the first character the font draws with it): a tab is a
// space here.
QString plain(QString line)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    return line.remove(tag).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

// The font-size of the line's first span, in points (0 when none).
double size_of(const QString& line)
{
    static const QRegularExpression size(QStringLiteral("font-size:([0-9.]+)pt;"));
    const QRegularExpressionMatch m = size.match(line);
    return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

struct Page {
    QStringList tags;    // p, h1 ... per element line
    QStringList lines;   // element lines
    QStringList text;    // their text without markup
};

// The element lines of a written document, page by page.
std::vector<Page> pages_of(const QString& path)
{
    std::vector<Page> pages;
    bool body = false;
    for (const QString& line : platform_lines(read_file(path))) {
        if (line == QLatin1String("<body>")) {
            body = true;
        } else if (line == QLatin1String("</body>")) {
            break;
        } else if (body && line.isEmpty()) {
            pages.emplace_back();
        } else if (body) {
            pages.back().tags << line.mid(1, line.indexOf(QLatin1Char('>')) - 1);
            pages.back().lines << line;
            pages.back().text << plain(line);
        }
    }
    return pages;
}

int edit_distance(const QString& a, const QString& b)
{
    std::vector<int> prev(std::size_t(b.size()) + 1), cur(prev.size());
    for (std::size_t j = 0; j < prev.size(); ++j) prev[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j)
            cur[std::size_t(j)] = std::min({prev[std::size_t(j)] + 1, cur[std::size_t(j - 1)] + 1,
                                            prev[std::size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev.back();
}

double error_rate(const QStringList& read, const QStringList& truth)
{
    QStringList t;
    for (const QString& l : truth) t << (l.startsWith(QLatin1String("# ")) ? l.mid(2) : l);
    const QString want = t.join(QLatin1Char('\n'));
    return double(edit_distance(read.join(QLatin1Char('\n')), want)) / double(want.size());
}

class Ocr : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ocr_unavailable_reason().isEmpty()) GTEST_SKIP() << ocr_unavailable_reason().toStdString();
    }
    ExtractOutcome extract(const QString& pdf, OcrMode mode, ExtractPages* pages = nullptr,
                           const std::function<void(int, int)>& progress = {})
    {
        ExtractionSettings s;
        s.ocr = mode;
        return extract_pdf(pdf, out, s, HeaderVariant::Export, running, progress, pages);
    }
    QTemporaryDir dir;
    QString out = dir.filePath(QStringLiteral("out.xhtml"));
    std::atomic<bool> running{true};
};

// Each picture reads as the text, line for line: the heading an h2 (18 pt
// over 11 pt body text), every other line a paragraph, with its font size and
// without a font family.
TEST_F(Ocr, ScannedPagesReadAsTheirText)
{
    const QStringList truth = truth_lines();
    struct Case {
        const char* file;
        double max_error;
    };
    std::printf("%-22s %s\n", "fixture", "character error rate");
    for (const Case& c : {Case{"scan-300.pdf", 0.03}, Case{"scan-300-turned.pdf", 0.03}, Case{"scan-150.pdf", 0.06}}) {
        SCOPED_TRACE(c.file);
        ExtractPages pages;
        ASSERT_EQ(extract(ocr_fixture(c.file), OcrMode::Auto, &pages), ExtractOutcome::Written);
        EXPECT_EQ(pages.ocr_pages, 1);
        EXPECT_EQ(pages.ocr_note(), QStringLiteral("1쪽 중 1쪽은 글자 인식(OCR)으로 읽었습니다"));
        const std::vector<Page> read = pages_of(out);
        ASSERT_EQ(read.size(), 1u);
        const double cer = error_rate(read[0].text, truth);
        std::printf("%-22s %.2f %%\n", c.file, cer * 100);
        EXPECT_LE(cer, c.max_error);
        ASSERT_EQ(read[0].lines.size(), truth.size());
        for (qsizetype i = 0; i < truth.size(); ++i)
            EXPECT_EQ(read[0].tags[i], truth[i].startsWith(QLatin1String("# ")) ? QStringLiteral("h2") : QStringLiteral("p"))
                << read[0].lines[i].toStdString();
        // OCR measures the size to about half a point.
        EXPECT_NEAR(size_of(read[0].lines[0]), 18.0, 0.6) << read[0].lines[0].toStdString();
        for (qsizetype i = 1; i < truth.size(); ++i)
            EXPECT_NEAR(size_of(read[0].lines[i]), 11.0, 0.6) << read[0].lines[i].toStdString();
        EXPECT_FALSE(read[0].lines.join(QString()).contains(QStringLiteral("font-family")));
    }
}

// Text, picture, text: the pages keep their order, only the picture is read
// by OCR, and its lines are sized like the text pages' lines.
TEST_F(Ocr, MixedDocumentKeepsPageOrder)
{
    const QString log_path = dir.filePath(QStringLiteral("app.log"));
    log::open(log_path);
    ExtractPages pages;
    std::vector<std::pair<int, int>> reports;
    ASSERT_EQ(extract(ocr_fixture("mixed.pdf"), OcrMode::Auto, &pages,
                      [&](int done, int total) { reports.push_back({done, total}); }),
              ExtractOutcome::Written);
    EXPECT_EQ(pages.ocr_pages, 1);
    EXPECT_EQ(pages.ocr_note(), QStringLiteral("3쪽 중 1쪽은 글자 인식(OCR)으로 읽었습니다"));
    std::vector<std::pair<int, int>> expected;
    for (int i = 1; i <= 6; ++i) expected.push_back({i, 6});
    EXPECT_EQ(reports, expected);
    const std::vector<Page> read = pages_of(out);
    ASSERT_EQ(read.size(), 3u);
    const QStringList truth = truth_lines();
    for (const Page& p : read) {
        EXPECT_LE(error_rate(p.text, truth), 0.03);
        EXPECT_EQ(p.tags, read[0].tags);
    }
    EXPECT_TRUE(read[0].lines[1].contains(QStringLiteral("font-family:'NanumMyeongjo';")));
    EXPECT_FALSE(read[1].lines[1].contains(QStringLiteral("font-family")));
    EXPECT_TRUE(read[2].lines[1].contains(QStringLiteral("font-family:'NanumMyeongjo';")));
    // The log tells which pages OCR read, and the export's record counts them.
    log::close();
    const QString pdf = QDir::toNativeSeparators(ocr_fixture("mixed.pdf"));
    const QString log_text = QString::fromUtf8(read_file(log_path));
    EXPECT_TRUE(log_text.contains(QRegularExpression(
        QStringLiteral(" - INFO - 글자 인식\\(OCR\\)으로 1쪽을 읽었습니다 \\(2쪽, [0-9]+\\.[0-9]초\\): ") +
        QRegularExpression::escape(pdf + platform_text(QStringLiteral("\n"))))))
        << log_text.toStdString();
    EXPECT_TRUE(log_text.contains(QStringLiteral(" - INFO - XHTML 추출: %1 -> %2 (3쪽, OCR 1쪽, ")
                                      .arg(pdf, QDir::toNativeSeparators(out))))
        << log_text.toStdString();

    // 항상: every page through OCR.
    ASSERT_EQ(extract(ocr_fixture("mixed.pdf"), OcrMode::Always, &pages), ExtractOutcome::Written);
    EXPECT_EQ(pages.ocr_pages, 3);
    for (const Page& p : pages_of(out)) EXPECT_FALSE(p.lines.join(QString()).contains(QStringLiteral("font-family")));
}

// 끄기: a scanned document has nothing to extract and says why.
TEST_F(Ocr, OffLeavesScansUnreadAndSaysWhy)
{
    ExtractPages pages;
    ASSERT_EQ(extract(ocr_fixture("scan-300.pdf"), OcrMode::Off, &pages), ExtractOutcome::NoText);
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(pages.no_text_message(),
              QStringLiteral("추출할 글자가 없습니다: 글자 없이 이미지로만 된 쪽이 있습니다 (스캔한 문서일 수 "
                             "있습니다). 글자 인식(OCR)이 꺼져 있습니다"));
    // The text pages of a mixed document are still written.
    ASSERT_EQ(extract(ocr_fixture("mixed.pdf"), OcrMode::Off, &pages), ExtractOutcome::Written);
    EXPECT_EQ(pages.ocr_pages, 0);
    EXPECT_EQ(pages_of(out).size(), 2u);
}

TEST_F(Ocr, StopDuringOcrWritesNothing)
{
    int reports = 0;
    EXPECT_EQ(extract(ocr_fixture("mixed.pdf"), OcrMode::Always, nullptr,
                      [&](int, int) {
                          if (++reports == 1) running.store(false);
                      }),
              ExtractOutcome::Cancelled);
    EXPECT_FALSE(QFile::exists(out));
}

// On Linux the message names the package that brings the data, on Windows
// the file that belongs beside the program.
TEST_F(Ocr, MissingLanguageDataSaysWhereItBelongs)
{
    QTemporaryDir empty;
    try {
        make_ocr_engine(empty.path());
        FAIL() << "an engine without language data";
    } catch (const AppError& e) {
        const QString head = QStringLiteral("글자 인식(OCR)에 쓸 한국어 언어 데이터(kor)가 없습니다. ");
#ifdef Q_OS_WIN
        EXPECT_EQ(e.message(), head + QDir::toNativeSeparators(empty.filePath(QStringLiteral("kor.traineddata"))) +
                                   QStringLiteral(" 파일이 있어야 합니다. 프로그램을 다시 설치해 주세요."));
#else
        EXPECT_EQ(e.message(), head + QStringLiteral("tesseract-ocr-kor 패키지를 설치해 주세요."));
#endif
    }
}

// Language data in a folder whose name holds Hangul and a character beyond
// the basic plane (a program installed in "C:\내 프로그램\..."): found and
// read.
TEST_F(Ocr, LanguageDataInAFolderWithAnyCharacters)
{
    QString source = qEnvironmentVariable("TESSDATA_PREFIX");
    if (source.isEmpty()) source = QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("내 프로그램 \U0001F600/tessdata"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString name : {QStringLiteral("kor.traineddata"), QStringLiteral("eng.traineddata")})
        ASSERT_TRUE(QFile::copy(QDir(source).filePath(name), QDir(folder).filePath(name))) << name.toStdString();
    std::unique_ptr<OcrEngine> engine;
    EXPECT_NO_THROW(engine = make_ocr_engine(folder));
    EXPECT_TRUE(engine);
}

TEST_F(Ocr, CommandLineOption)
{
    QTemporaryDir config;
    const auto run = [&](const QStringList& args) {
        return run_cli(QStringList{QStringLiteral("--config-dir"), config.path(), QStringLiteral("extract")} + args);
    };
    const QString pdf = ocr_fixture("scan-300.pdf");
    ProcessResult r = run({pdf, out});
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.err), platform_text(QStringLiteral("1쪽 중 1쪽은 글자 인식(OCR)으로 읽었습니다\n")));
    EXPECT_TRUE(QString::fromUtf8(read_file(out)).contains(QStringLiteral("방법</span></h2>")));
    r = run({QStringLiteral("--ocr"), QStringLiteral("off"), pdf, out + QStringLiteral(".off")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).startsWith(QStringLiteral("추출할 글자가 없습니다: ")));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral(".off")));
    r = run({QStringLiteral("--ocr"), QStringLiteral("always"), QStringLiteral("--batch-header"), pdf, out});
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    for (const QStringList& bad : {QStringList{QStringLiteral("--ocr"), QStringLiteral("sometimes"), pdf, out},
                                   QStringList{pdf, out, QStringLiteral("--ocr")}, QStringList{QStringLiteral("--ocr")}})
        EXPECT_EQ(run(bad).exit_code, 2) << bad.join(QLatin1Char(' ')).toStdString();
}

} // namespace
