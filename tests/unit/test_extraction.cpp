// The extraction of PDF documents into the extracted XHTML document, on
// generated PDFs with known content.
#include "PdfBuilder.h"
#include "PdfFixtures.h"
#include "TestUtil.h"
#include "WordSpaceScore.h"
#include "core/AppError.h"
#include "core/Log.h"
#include "pdf/FzContext.h"
#include "pdf/OcrEngine.h"
#include "pdf/PageText.h"
#include "pdf/PdfDocument.h"
#include "pdf/PixelBudget.h"
#include "pdf/RenderCookie.h"
#include "pdf/XhtmlExtractor.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mupdf/fitz.h>
#include <cmath>
#include <thread>

using namespace xp;
using namespace xp::test;

namespace {

// Generates small PDFs with known text, extracts them and compares the XHTML, the return value,
// the progress reports and the log with what must come out. The fixture writes three shared input
// documents once per suite, while tests that write files do so in a temporary folder of their own.
// extract_pdf() returns an outcome or throws AppError; extract_pdf_batch() must turn the same
// failures into false plus a log record. The later tests turn to rendering: channel order, the
// pixel budget and aborting through a cookie. The last one checks what a scan yields when OCR is
// unavailable.
const QString kKo = QStringLiteral("font-family:'NotoSansKR-Regular';font-size:10.0pt;");

// Neither argument is escaped here. Expected text that holds markup characters must already be
// written with its entities, and the style must match the extractor's declarations in order and
// spacing, because whole lines are compared.
QString span(const QString& style, const QString& text)
{
    return QStringLiteral("<span style=\"") + style + QStringLiteral("\">") + text + QStringLiteral("</span>");
}

QStringList read_lines(const QString& path)
{
    return platform_lines(read_file(path));
}

// GoogleTest makes a new fixture object for each test, so the plain members start fresh every
// time. The static ones are shared by the suite and must be treated as read-only input: a test
// that changed a shared PDF would affect those that run after it.
class Extraction : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The write functions return the path they
    // wrote, and the tests pass those paths straight to the extractor.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        sample = write_sample_document(dir->filePath(QStringLiteral("sample.pdf")));
        pages25 = write_numbered_pages(dir->filePath(QStringLiteral("pages25.pdf")), 25);
        gaps = write_word_gap_document(dir->filePath(QStringLiteral("gaps.pdf")));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder with the shared PDFs from disk, so
        // this must wait until the last test has finished.
        delete dir;
        dir = nullptr;
    }
    // Only builds a path and creates nothing, so a later check that the file does not exist says
    // something about the extractor.
    QString out(const QString& name) const { return work.filePath(name); }

    static inline QTemporaryDir* dir = nullptr;
    static inline QString sample, pages25, gaps;
    // One folder per test object, removed with it. Tests can therefore reuse names such as app.log
    // without seeing another test's files.
    QTemporaryDir work;
    // The flag the extractor polls to learn whether to go on. The fixture's copy stays true
    // throughout; the test for stopping uses a flag of its own.
    std::atomic<bool> running{true};
};

// Compares the complete file, header included, so any change in line order, style order or spacing
// shows up here first. In this document the sizes 20, 15, 12 and 11 pt become h1 to h4, and the 10
// pt body text becomes p.
TEST_F(Extraction, SampleDocumentGivesExactLines)
{
    const QString o = out(QStringLiteral("sample_raw.xhtml"));
    ASSERT_EQ(extract_pdf(sample, o, ExtractionSettings{}, HeaderVariant::Export, running),
              ExtractOutcome::Written);
    const QString bold = QStringLiteral("font-family:'NotoSansKR-Bold';font-size:20.0pt;font-weight:bold;");
    const QString la = QStringLiteral("font-family:'DejaVuSans';font-size:10.0pt;");
    // Subscripts and superscripts append a second font-size to this style. In CSS the later
    // declaration wins, so the 0.8em counts and not the 6.0pt, which is why the order of the two
    // parts matters.
    const QString small = QStringLiteral("font-family:'DejaVuSans';font-size:6.0pt;");
    QStringList expected = extraction_header(HeaderVariant::Export);
    // The empty string is the blank line that precedes a page's lines. Between differently styled
    // words the space stands outside the spans, and the word 회색 carries no colour declaration
    // although its red and blue neighbours do.
    expected << QString()
             << QStringLiteral("<h1>") + span(bold, QStringLiteral("문서 제목")) + QStringLiteral("</h1>")
             << QStringLiteral("<h2>") +
                    span(QStringLiteral("font-family:'NotoSansKR-Regular';font-size:15.0pt;"), QStringLiteral("1. 개요")) +
                    QStringLiteral("</h2>")
             << QStringLiteral("<h3>") +
                    span(QStringLiteral("font-family:'NotoSansKR-Regular';font-size:12.0pt;"), QStringLiteral("소제목")) +
                    QStringLiteral("</h3>")
             << QStringLiteral("<h4>") +
                    span(QStringLiteral("font-family:'NotoSansKR-Regular';font-size:11.0pt;"), QStringLiteral("작은 제목")) +
                    QStringLiteral("</h4>")
             << QStringLiteral("<p>") + span(kKo, QStringLiteral("새로운 프로")) + QStringLiteral("</p>")
             << QStringLiteral("<p>") + span(kKo, QStringLiteral("젝트를 시작합니다.")) + QStringLiteral("</p>")
             << QStringLiteral("<p>") + span(kKo, QStringLiteral("띄어쓰기 검사를 위한 문장")) + QStringLiteral("</p>")
             << QStringLiteral("<p>") +
                    span(QStringLiteral("font-family:'DejaVuSans-Bold';font-size:10.0pt;font-weight:bold;"),
                         QStringLiteral("Bold")) +
                    QStringLiteral(" ") + span(la, QStringLiteral("and")) + QStringLiteral(" ") +
                    span(QStringLiteral("font-family:'DejaVuSans-Oblique';font-size:10.0pt;font-style:italic;"),
                         QStringLiteral("italic")) +
                    QStringLiteral(" ") + span(la, QStringLiteral("text")) + QStringLiteral("</p>")
             << QStringLiteral("<p>") + span(kKo + QStringLiteral("color:#ff0000;"), QStringLiteral("빨간 글자")) +
                    QStringLiteral(" ") + span(kKo, QStringLiteral("회색")) + QStringLiteral(" ") +
                    span(kKo + QStringLiteral("color:#0000ff;"), QStringLiteral("파랑")) + QStringLiteral("</p>")
             << QStringLiteral("<p>") + span(kKo, QStringLiteral("물 H")) +
                    span(small + QStringLiteral("vertical-align:sub;font-size:0.8em;"), QStringLiteral("2")) +
                    span(kKo, QStringLiteral("O 와 면적 m")) +
                    span(small + QStringLiteral("vertical-align:super;font-size:0.8em;"), QStringLiteral("2")) +
                    QStringLiteral("</p>")
             << QStringLiteral("<p>") +
                    span(la, QStringLiteral("A &amp; B &lt; C &gt; D &quot;E&quot; &#x27;F&#x27;")) +
                    QStringLiteral("</p>")
             << QString()   // page 2 is blank: no empty line of its own
             << QStringLiteral("<p>") + span(kKo, QStringLiteral("셋째 쪽 본문입니다.")) + QStringLiteral("</p>")
             << QStringLiteral("</body>") << QStringLiteral("</html>");
    const QStringList got = read_lines(o);
    // Joined into one string so that a failure prints a line-by-line difference of the whole
    // document instead of two opaque lists.
    EXPECT_EQ(got.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    // Line 12 is the first element line; no line feed after </html>.
    EXPECT_TRUE(got.value(11).startsWith(QLatin1String("<h1>")));
    EXPECT_TRUE(read_file(o).endsWith("</html>"));
}

// The batch header has 8 lines and the export header 10. With the blank line after each, the first
// element has index 9 in a batch file and 11 in an export file. Code that addresses lines by
// number depends on these offsets.
TEST_F(Extraction, BatchHeaderPutsFirstElementOnLineTen)
{
    const QString o = out(QStringLiteral("batch.xhtml"));
    ASSERT_TRUE(extract_pdf_batch(sample, o, ExtractionSettings{}, running));
    const QString e = out(QStringLiteral("export.xhtml"));
    ASSERT_EQ(extract_pdf(sample, e, ExtractionSettings{}, HeaderVariant::Export, running), ExtractOutcome::Written);
    const QStringList got = read_lines(o);
    // The header is spelled out here instead of taken from extraction_header(), so an accidental
    // change to that function cannot alter both sides of the comparison at once.
    EXPECT_EQ(got.mid(0, 8), (QStringList{
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<!DOCTYPE html>"),
        QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">"),
        QStringLiteral("<head>"),
        QStringLiteral("    <title>Extracted Document</title>"),
        QStringLiteral("    <style>body { font-family: sans-serif; line-height: 1.6; padding: 20px; }</style>"),
        QStringLiteral("</head>"),
        QStringLiteral("<body>")}));
    EXPECT_EQ(got.value(8), QString());
    EXPECT_TRUE(got.value(9).startsWith(QLatin1String("<h1>")));
    // Same text as the export apart from the header.
    EXPECT_EQ(got.mid(8), read_lines(e).mid(10));
}

// Words must come out as a reader sees them whether the PDF writes real
// space glyphs, uses a font whose program MuPDF measures narrower than the
// page spacing, or places words by position only.
TEST_F(Extraction, WordGapsAsAReaderSeesThem)
{
    const QString o = out(QStringLiteral("gaps.xhtml"));
    ExtractionSettings plain_settings;
    // With font, size and colour off, these lines need no span, so the words and their gaps can be
    // compared as bare paragraphs.
    plain_settings.font = plain_settings.size = plain_settings.color = false;
    ASSERT_EQ(extract_pdf(gaps, o, plain_settings, HeaderVariant::Export, running), ExtractOutcome::Written);
    // Skips the 10 header lines and the blank line, then takes the 8 text lines: four ways of
    // writing the Korean sentence, followed by the same for the Latin one.
    const QStringList got = read_lines(o).mid(11, 8);
    const QString ko = QStringLiteral("<p>본문은 여기에 있습니다</p>");
    const QString la = QStringLiteral("<p>The quick brown fox</p>");
    EXPECT_EQ(got, (QStringList{ko, ko, ko, ko, la, la, la, la}));
}

// The fixture really shows MuPDF's own inference at fault: with its default
// options the narrow-font lines come out with a space after every glyph and
// the positioned lines without any.
TEST_F(Extraction, WordGapFixtureDefeatsMuPdfDefaults)
{
    const PdfDocument doc(gaps);
    const PdfPage page = doc.load_page(0);
    const StextPage text = page.stext(0);
    // This flag stops MuPDF from adding spaces it infers from the distance between glyphs, so what
    // remains is what the PDF itself contains.
    const StextPage inhibited = page.stext(FZ_STEXT_INHIBIT_SPACES);
    const auto lines = [](const StextPage& st) { return test::stext_lines(st); };
    const QStringList by_default = lines(text);
    // Asserted and not just expected, because the lines below index the list directly and a
    // shorter list would be read out of range.
    ASSERT_EQ(by_default.size(), 8);
    EXPECT_TRUE(by_default[1].startsWith(QStringLiteral("본 문 은"))) << by_default[1].toStdString();
    EXPECT_TRUE(by_default[5].startsWith(QStringLiteral("T h e"))) << by_default[5].toStdString();
    const QStringList no_spaces = lines(inhibited);
    EXPECT_EQ(no_spaces.value(2), QStringLiteral("본문은여기에있습니다"));
    EXPECT_EQ(no_spaces.value(6), QStringLiteral("Thequickbrownfox"));
}

// A font name from the PDF cannot end the style attribute or its quoted
// name: the characters that could are dropped from the family.
TEST_F(Extraction, HostileFontNameStaysInsideTheStyle)
{
    PdfBuilder b;
    // PDF name escapes for ' " > < in the BaseFont.
    const int evil = b.add_font({korean_font_file(), kKoreanFace, "AB+Evil#27#22#3E#3Cscript#3E"});
    b.add_page();
    b.text(72, 100, QStringLiteral("본문"), {evil, 10});
    const QString pdf = work.filePath(QStringLiteral("evil.pdf"));
    b.save(pdf);
    const QString o = out(QStringLiteral("evil.xhtml"));
    ASSERT_EQ(extract_pdf(pdf, o, ExtractionSettings{}, HeaderVariant::Export, running), ExtractOutcome::Written);
    const QStringList lines = read_lines(o);
    // Index 11 is the first element line of an export. The Korean text is compared as UTF-8 bytes.
    EXPECT_EQ(lines.value(11).toStdString(),
              "<p><span style=\"font-family:'Evilscript';font-size:10.0pt;\">본문</span></p>");
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QLatin1String("<script")));
}

// Changes one side of the page at a time and looks for marker texts placed in the sample's
// margins. The margins are in millimetres, while positions on the page are in points.
TEST_F(Extraction, MarginsCutText)
{
    struct Case {
        const char* name;
        double top, bottom, left, right;
        // A case lists only the texts it has something to say about; an empty list checks nothing.
        QStringList present, absent;
    };
    // The angle brackets tie a one-letter marker to a complete span, since a bare R could also
    // turn up elsewhere in the file. The defaults case looks for 왼 without brackets, which is
    // stricter for a text that must be absent.
    const QList<Case> cases{
        {"defaults", 10, 25, 10, 10, {}, {QStringLiteral("머리말"), QStringLiteral("꼬리말 1"), QStringLiteral("왼"), QStringLiteral(">R<")}},
        {"no top", 0, 25, 10, 10, {QStringLiteral("머리말")}, {QStringLiteral("꼬리말 1")}},
        {"no bottom", 10, 0, 10, 10, {QStringLiteral("꼬리말 1")}, {QStringLiteral("머리말")}},
        {"no left or right", 10, 25, 0, 0, {QStringLiteral(">왼<"), QStringLiteral(">R<")}, {}},
        // The area starts at 80 pt: the title (baseline 70) goes, 1. 개요 (baseline 105) stays.
        {"deep top", 80 / kPointsPerMm, 25, 10, 10, {QStringLiteral("1. 개요")}, {QStringLiteral("문서 제목")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtractionSettings s;
        s.margin_top = c.top;
        s.margin_bottom = c.bottom;
        s.margin_left = c.left;
        s.margin_right = c.right;
        const QString o = out(QString::fromLatin1(c.name) + QStringLiteral(".xhtml"));
        ASSERT_EQ(extract_pdf(sample, o, s, HeaderVariant::Export, running), ExtractOutcome::Written);
        const QString text = QString::fromUtf8(read_file(o));
        for (const QString& p : c.present) EXPECT_TRUE(text.contains(p)) << p.toStdString();
        for (const QString& a : c.absent) EXPECT_FALSE(text.contains(a)) << a.toStdString();
    }
}

// Checks the default page limit together with the progress reports. The document has 25 pages, but
// 10 are read.
TEST_F(Extraction, OnlyTheFirstTenPagesAreRead)
{
    const QString o = out(QStringLiteral("p25.xhtml"));
    QList<std::pair<int, int>> reports;
    ASSERT_EQ(extract_pdf(pages25, o, ExtractionSettings{}, HeaderVariant::Export, running,
                          [&](int done, int total) { reports.append({done, total}); }),
              ExtractOutcome::Written);
    // Both passes report: two steps per page read.
    QList<std::pair<int, int>> expected;
    // Ten pages in two passes give 20 steps: 1 to 10 from the first pass and 11 to 20 from the
    // second. The total is 20 from the first report on, so a progress bar never has to rescale.
    for (int i = 1; i <= 20; ++i) expected.append({i, 20});
    EXPECT_EQ(reports, expected);
    const QString text = QString::fromUtf8(read_file(o));
    EXPECT_TRUE(text.contains(QStringLiteral(">페이지 10<")));
    // The closing bracket makes the number match as a whole; without it, a search for page 1 would
    // also find page 10.
    EXPECT_FALSE(text.contains(QStringLiteral(">페이지 11<")));
    // One empty line before each page's lines.
    EXPECT_EQ(read_lines(o).count(QString()), 10);
}

// A limit of 0 means all pages, and a limit above the page count is brought down to it, so 9999
// reads 25. Only a limit that really leaves pages out counts as a cut: 25 of 25 does not.
TEST_F(Extraction, PageLimitChoosesThePagesRead)
{
    struct Case {
        int limit, pages;
        bool cut;
    };
    const QString log_path = work.filePath(QStringLiteral("app.log"));
    for (const Case& c : {Case{3, 3, true}, Case{0, 25, false}, Case{25, 25, false}, Case{9999, 25, false}}) {
        SCOPED_TRACE(c.limit);
        // Each round starts without the previous round's log, so the single record counted below
        // belongs to this extraction.
        QFile::remove(log_path);
        log::open(log_path);
        ExtractionSettings s;
        s.page_limit = c.limit;
        const QString o = out(QStringLiteral("limit%1.xhtml").arg(c.limit));
        ExtractPages pages;
        int last_total = 0;
        ASSERT_EQ(extract_pdf(pages25, o, s, HeaderVariant::Export, running,
                              [&](int, int total) { last_total = total; }, &pages),
                  ExtractOutcome::Written);
        EXPECT_EQ(pages.extracted, c.pages);
        EXPECT_EQ(pages.total, 25);
        EXPECT_EQ(pages.cut(), c.cut);
        // Two passes again: a limit of 3 must announce 6 steps, and reading all 25 pages must
        // announce 50.
        EXPECT_EQ(last_total, 2 * c.pages);
        const QString text = QString::fromUtf8(read_file(o));
        EXPECT_TRUE(text.contains(QStringLiteral(">페이지 %1<").arg(c.pages)));
        EXPECT_FALSE(text.contains(QStringLiteral(">페이지 %1<").arg(c.pages + 1)));
        // One record names both files, the pages read (of how many) and the time.
        log::close();
        const QString pages_read = c.cut ? QStringLiteral("전체 25쪽 중 %1쪽").arg(c.pages) : QStringLiteral("25쪽");
        // The form of arg() with several arguments fills all placeholders in one go. Chained calls
        // would look for placeholders again in the text already inserted, so a path containing a
        // percent sign and a digit could be damaged.
        const QString record = QStringLiteral(" - INFO - XHTML 추출: %1 -> %2 (%3, ")
                                   .arg(QDir::toNativeSeparators(pages25), QDir::toNativeSeparators(o), pages_read);
        const QString log_text = QString::fromUtf8(read_file(log_path));
        EXPECT_EQ(log_text.count(record), 1) << log_text.toStdString();
        // The elapsed time varies from run to run, so only its form is checked: digits, a point
        // and one decimal. The fixed part is escaped because paths and brackets hold characters
        // with a meaning in regular expressions.
        EXPECT_TRUE(log_text.contains(QRegularExpression(QRegularExpression::escape(record) + QStringLiteral("[0-9]+\\.[0-9]초\\)"))))
            << log_text.toStdString();
    }
    // The note exists only when pages were left out. Equal numbers give an empty string, which
    // callers can take as nothing to say.
    EXPECT_EQ((ExtractPages{10, 312}).cut_note(), QStringLiteral("처음 10쪽만 추출 (전체 312쪽)"));
    EXPECT_EQ((ExtractPages{25, 25}).cut_note(), QString());
}

// Nothing to extract writes nothing and says why, where that is known.
TEST_F(Extraction, NothingToExtractWritesNothingAndSaysWhy)
{
    const QString none = work.filePath(QStringLiteral("no_pages.pdf"));
    PdfBuilder().save(none);
    // A page too small for the default margins (309 x 75 pt), with text.
    const QString small = work.filePath(QStringLiteral("small.pdf"));
    {
        PdfBuilder b;
        b.add_font(PdfFont{latin_font_file(false, false), 0, "DejaVuSans"});
        // The default margins take 10 mm at the top and 25 mm at the bottom, about 99 pt together,
        // which is more than the 75 pt height. The width of 309 pt would have been enough.
        b.add_page(309, 75);
        b.text(10, 40, QStringLiteral("Label"), TextStyle{});
        b.save(small);
    }
    const QString blank = work.filePath(QStringLiteral("blank.pdf"));
    {
        PdfBuilder b;
        b.add_page();
        b.save(blank);
    }
    const QString blank_pages = work.filePath(QStringLiteral("blank3.pdf"));
    {
        PdfBuilder b;
        for (int i = 0; i < 3; ++i) b.add_page();
        b.save(blank_pages);
    }
    // Text only in the top margin (10 mm, about 28 pt): a running header.
    const QString header_only = work.filePath(QStringLiteral("header.pdf"));
    {
        PdfBuilder b;
        b.add_font(PdfFont{latin_font_file(false, false), 0, "DejaVuSans"});
        b.add_page();
        // The baseline at 16 pt from the top lies inside the 28 pt margin, so the page does have
        // text, but none of it in the extraction area.
        b.text(72, 16, QStringLiteral("Running header"), TextStyle{});
        b.save(header_only);
    }
    // A grey square as an inline image: a logo of 20 pt, and one that fills
    // the page as a scan does.
    const auto image_page = [&](const QString& name, double side) {
        PdfBuilder b;
        b.add_page();
        // The image is a single grey pixel, stretched by the cm matrix to a square of the given
        // side. The space after \x80 is needed twice: it ends the hex escape, which would
        // otherwise swallow the E of EI, and it separates the data from that operator.
        b.raw(QByteArray("q ") + QByteArray::number(side) + " 0 0 " + QByteArray::number(side) +
              " 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q\n");
        const QString path = work.filePath(name);
        b.save(path);
        return path;
    };
    const QString logo = image_page(QStringLiteral("logo.pdf"), 20);
    const QString scan = image_page(QStringLiteral("scan.pdf"), 842);
    ExtractionSettings no_ocr;
    no_ocr.ocr = OcrMode::Off;
    ExtractionSettings tall;
    // 200 mm at the top and again at the bottom exceed the height of the sample's pages, 842 pt or
    // about 297 mm, so even a document full of text leaves no area to read.
    tall.margin_top = 200;
    tall.margin_bottom = 200;
    struct Case {
        QString pdf;
        ExtractionSettings settings;
        QString message;
        // Both passes report even when nothing is found: two per page read. That makes 0 for the
        // PDF without pages, 2 for a single page and 6 for three pages.
        int reports;
    };
    // The message must name the most useful cause. A small logo is not taken for a scan, so OCR is
    // not mentioned there; only the image that fills the page brings up the OCR setting. For the
    // damaged file the damage is named, not the lack of text.
    const Case cases[] = {
        {none, {}, QStringLiteral("추출할 글자가 없습니다: PDF에 쪽이 없습니다"), 0},
        {small, {},
         QStringLiteral("추출할 글자가 없습니다: 여백이 쪽 전체를 덮어 추출할 영역이 없습니다 (쪽 309 × 75pt, "
                        "여백 위 10.0 · 아래 25.0 · 왼쪽 10.0 · 오른쪽 10.0mm)"),
         2},
        {sample, tall,
         QStringLiteral("추출할 글자가 없습니다: 여백이 쪽 전체를 덮어 추출할 영역이 없습니다 (쪽 595 × 842pt, "
                        "여백 위 200.0 · 아래 200.0 · 왼쪽 10.0 · 오른쪽 10.0mm)"),
         6},
        // Every outcome says why, whatever the OCR setting.
        {blank, {}, QStringLiteral("추출할 글자가 없습니다: 쪽에 글자도 그림도 없습니다"), 2},
        {blank, no_ocr, QStringLiteral("추출할 글자가 없습니다: 쪽에 글자도 그림도 없습니다"), 2},
        {blank_pages, {}, QStringLiteral("추출할 글자가 없습니다: 읽은 3쪽 모두 글자도 그림도 없습니다"), 6},
        {logo, {}, QStringLiteral("추출할 글자가 없습니다: 쪽에 글자가 없고 작은 그림만 있습니다"), 2},
        {logo, no_ocr, QStringLiteral("추출할 글자가 없습니다: 쪽에 글자가 없고 작은 그림만 있습니다"), 2},
        {header_only, {},
         QStringLiteral("추출할 글자가 없습니다: 글자가 모두 여백에 있어 추출 영역 밖입니다 (추출 옵션에서 여백을 줄여 "
                        "보세요)"),
         2},
        {scan, no_ocr,
         QStringLiteral("추출할 글자가 없습니다: 글자 없이 이미지로만 된 쪽이 있습니다 (스캔한 문서일 수 있습니다). "
                        "글자 인식(OCR)이 꺼져 있습니다"),
         2},
        {fixture(QStringLiteral("damaged/truncated.pdf")), {},
         QStringLiteral("추출할 글자가 없습니다: PDF 파일이 손상되어 복구하며 읽었습니다 (파일이 잘렸거나 깨졌을 수 "
                        "있습니다)"),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pdf.toStdString());
        // All cases share one output name. That works because none of them may leave a file
        // behind, and it would show if one did.
        const QString o = out(QStringLiteral("nothing.xhtml"));
        int reports = 0;
        ExtractPages pages;
        ASSERT_EQ(extract_pdf(c.pdf, o, c.settings, HeaderVariant::Export, running, [&](int, int) { ++reports; },
                              &pages),
                  ExtractOutcome::NoText);
        EXPECT_FALSE(QFile::exists(o));
        EXPECT_TRUE(pages.no_text);
        EXPECT_EQ(pages.no_text_message(), c.message);
        EXPECT_EQ(reports, c.reports);
        // The batch call has only true and false, so finding no text counts as not written, the
        // same as an error.
        EXPECT_FALSE(extract_pdf_batch(c.pdf, o, c.settings, running));
        EXPECT_FALSE(QFile::exists(o));
    }
}

TEST_F(Extraction, StopWritesNothing)
{
    // Stopped before the start, during the sampling pass (third page and
    // last page), during the main pass, and during its last page (caught by
    // the final test).
    for (int stop_after : {0, 3, 10, 13, 20}) {
        SCOPED_TRACE(stop_after);
        // For 0 the flag is false before the call, so the extractor must notice it without a
        // single report having been made.
        std::atomic<bool> run{stop_after != 0};
        const QString o = out(QStringLiteral("stopped_%1.xhtml").arg(stop_after));
        int last = 0;
        const auto outcome = extract_pdf(pages25, o, ExtractionSettings{}, HeaderVariant::Export, run,
                                         [&](int done, int) {
                                             last = done;
                                             // Clearing the flag inside the callback stops the run
                                             // at an exact step, which a second thread could not
                                             // do reliably.
                                             if (done == stop_after) run = false;
                                         });
        EXPECT_EQ(outcome, ExtractOutcome::Cancelled);
        // No report may follow the one that cleared the flag. A higher number would mean that
        // another page was processed after the stop.
        EXPECT_EQ(last, stop_after);
        EXPECT_FALSE(QFile::exists(o));
        // The pattern also catches partial or temporary files whose names begin with that of the
        // output, not just the finished file.
        EXPECT_TRUE(QDir(work.path()).entryList({QStringLiteral("stopped_*")}, QDir::Files).isEmpty());
    }
}

TEST_F(Extraction, StyleSwitchesOffWriteNoSpans)
{
    ExtractionSettings s;
    // All six switches are off, so no span has a reason to exist. The words that were split over
    // several spans must then join into one line with their spaces kept, and the lowered and
    // raised 2 becomes an ordinary character.
    s.font = s.size = s.color = s.script = s.bold = s.italic = false;
    const QString o = out(QStringLiteral("nostyle.xhtml"));
    ASSERT_EQ(extract_pdf(sample, o, s, HeaderVariant::Export, running), ExtractOutcome::Written);
    const QStringList lines = read_lines(o);
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QLatin1String("<span")));
    EXPECT_TRUE(lines.contains(QStringLiteral("<p>Bold and italic text</p>")));
    EXPECT_TRUE(lines.contains(QStringLiteral("<p>물 H2O 와 면적 m2</p>")));
    // Escaping does not depend on the style switches: the text would break the XHTML without it.
    EXPECT_TRUE(lines.contains(QStringLiteral("<p>A &amp; B &lt; C &gt; D &quot;E&quot; &#x27;F&#x27;</p>")));
}

// Covers non-ASCII names for the input file, the output folder and the output file, since each
// reaches the file system by its own call.
TEST_F(Extraction, KoreanPathsWork)
{
    const QString pdf = work.filePath(QStringLiteral("한글 문서.pdf"));
    ASSERT_TRUE(QFile::copy(sample, pdf));
    QDir(work.path()).mkdir(QStringLiteral("출력 폴더"));
    const QString o = work.filePath(QStringLiteral("출력 폴더/한글 문서_raw.xhtml"));
    ASSERT_EQ(extract_pdf(pdf, o, ExtractionSettings{}, HeaderVariant::Export, running), ExtractOutcome::Written);
    EXPECT_TRUE(QString::fromUtf8(read_file(o)).contains(QStringLiteral("문서 제목")));
}

// Each case goes through both entry points: extract_pdf() must throw, and extract_pdf_batch() must
// catch the error, log it and return false. Neither may leave an output file.
TEST_F(Extraction, BadInputFailsWithoutWritingAnything)
{
    const QByteArray whole = read_file(sample);
    const QString encrypted = work.filePath(QStringLiteral("locked.pdf"));
    encrypt_pdf(sample, encrypted, "secret");
    struct Case {
        const char* name;
        QByteArray bytes;   // null: use path as is
        QString path;
    };
    const QList<Case> cases{
        {"not a pdf", "hello, this is plain text\n", {}},
        {"empty", QByteArray(""), {}},
        {"truncated", whole.left(600), {}},
        {"password", QByteArray(), encrypted},
        {"missing", QByteArray(), work.filePath(QStringLiteral("nothing-here.pdf"))},
    };
    const QString log_path = work.filePath(QStringLiteral("app.log"));
    log::open(log_path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString pdf = c.path;
        // The path decides how a case is prepared. Where it is empty, the bytes are written to a
        // file named after the case; otherwise the path is used as it is, and for the missing file
        // it must not exist.
        if (pdf.isEmpty()) {
            pdf = work.filePath(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
            write_file(pdf, c.bytes);
        }
        const QString o = out(QString::fromLatin1(c.name) + QStringLiteral(".xhtml"));
        EXPECT_THROW(extract_pdf(pdf, o, ExtractionSettings{}, HeaderVariant::Export, running), AppError);
        EXPECT_FALSE(QFile::exists(o));
        EXPECT_FALSE(extract_pdf_batch(pdf, o, ExtractionSettings{}, running));
        EXPECT_FALSE(QFile::exists(o));
    }
    log::close();
    const QString log_text = QString::fromUtf8(read_file(log_path));
    // One record per case, 5 in all. The direct calls also ran while the log was open, so the
    // count shows that only the batch function writes this record.
    EXPECT_EQ(log_text.count(QStringLiteral(" - ERROR - Batch PDF Error: ")), cases.size());
    EXPECT_TRUE(log_text.contains(QStringLiteral("암호로 보호된 PDF")));
    EXPECT_TRUE(log_text.contains(QStringLiteral("Traceback")));
}

// The extractor does not create missing folders: a good PDF with an output path that cannot be
// opened must fail in the same two ways as a bad PDF.
TEST_F(Extraction, MissingOutputFolderFails)
{
    const QString o = work.filePath(QStringLiteral("no/such/folder/out.xhtml"));
    EXPECT_THROW(extract_pdf(sample, o, ExtractionSettings{}, HeaderVariant::Export, running), AppError);
    const QString log_path = work.filePath(QStringLiteral("app.log"));
    // Opened only after the throwing call, so the first record in the file comes from the batch
    // call.
    log::open(log_path);
    EXPECT_FALSE(extract_pdf_batch(sample, o, ExtractionSettings{}, running));
    log::close();
    const QStringList records = QString::fromUtf8(read_file(log_path)).split(QLatin1Char('\n'));
    ASSERT_FALSE(records.isEmpty());
    // "Batch PDF Error: <message>" then the trace on the following lines.
    EXPECT_TRUE(records.first().contains(QStringLiteral(" - ERROR - Batch PDF Error: 파일을")))
        << records.first().toStdString();
    EXPECT_TRUE(records.value(1).startsWith(QLatin1String("Traceback")));
    EXPECT_FALSE(QFile::exists(o));
}

// Extraction runs on several workers at once (export, batch) while other
// threads render: every run must give the same text.
TEST_F(Extraction, ConcurrentRunsAgree)
{
    const QString reference = out(QStringLiteral("ref.xhtml"));
    ASSERT_EQ(extract_pdf(sample, reference, ExtractionSettings{}, HeaderVariant::Export, running),
              ExtractOutcome::Written);
    const QByteArray expected = read_file(reference);
    std::vector<std::thread> threads;
    // Worker threads count their failures here, and the main thread checks the sum once after
    // joining them.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The loop variable is captured by value because it changes while the threads run; the
        // rest is captured by reference and outlives them, as they are joined before the test
        // ends.
        threads.emplace_back([&, t] {
            try {
                for (int r = 0; r < 3; ++r) {
                    // Thread and round numbers make each path unique. With a shared name, the
                    // threads would overwrite each other's output and the comparison would fail
                    // for the wrong reason.
                    const QString o = out(QStringLiteral("t%1_%2.xhtml").arg(t).arg(r));
                    extract_pdf(sample, o, ExtractionSettings{}, HeaderVariant::Export, running);
                    if (read_file(o) != expected) ++failures;
                    // Each round opens its own document and renders a page, so extraction and
                    // rendering overlap between threads: 12 of each over the whole test.
                    const PdfDocument doc(sample);
                    const Pixmap pix = doc.load_page(0).render(0.3);
                    if (pix.to_png().isEmpty()) ++failures;
                }
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

// The page view draws into 32-bit words the toolkit shows without converting;
// the picture must be the plain RGB rendering, pixel for pixel, fully opaque.
TEST_F(Extraction, Xrgb32RenderingMatchesRgb)
{
    const PdfDocument doc(sample);
    const PdfPage page = doc.load_page(0);
    for (const double scale : {0.5, 1.0}) {
        SCOPED_TRACE(scale);
        const Pixmap rgb = page.render(scale);
        const QSize size = page.render_size(scale);
        // Callers allocate their buffer from render_size() before drawing, so it must agree
        // exactly with the size of the picture that is really produced.
        ASSERT_EQ(QSize(rgb.width(), rgb.height()), size);
        const int stride = 4 * size.width() + 8;   // padded rows, as QImage may have
        // The cast comes first so that the product is computed in size_t and not in int. The 8
        // extra bytes per row show up code that takes the width for the row length.
        std::vector<unsigned char> words(size_t(stride) * size.height(), 0);
        page.render_into(scale, words.data(), size, stride, PdfPage::PixelLayout::Xrgb32);
        int differing = 0, coloured = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const unsigned char* a = rgb.samples() + y * rgb.stride() + 3 * x;
                const unsigned char* b = words.data() + y * stride + 4 * x;
                // Each word holds blue, green, red and then 0xff in memory order, so byte 0 is
                // compared with the third RGB sample. On a little-endian machine that reads as
                // 0xffRRGGBB.
                if (b[0] != a[2] || b[1] != a[1] || b[2] != a[0] || b[3] != 0xff) ++differing;
                if (a[0] != a[1] || a[1] != a[2]) ++coloured;
            }
        }
        EXPECT_EQ(differing, 0);
        // On grey pixels red and blue are equal, so swapped channels would go unnoticed. The
        // comparison above is only worth something if coloured pixels exist.
        EXPECT_GT(coloured, 0);   // the sample's coloured text shows the channel order
    }
    std::vector<unsigned char> small(16);
    // A row needs 4 bytes per pixel and this stride offers 3. The call is given no buffer length,
    // so the stride is its only clue, and it must refuse before drawing: the buffer has just 16
    // bytes.
    EXPECT_THROW(page.render_into(1.0, small.data(), page.render_size(1.0), 3 * page.render_size(1.0).width(),
                                  PdfPage::PixelLayout::Xrgb32),
                 AppError);
}

// No page may make an image beyond the budget, and a page within it keeps its
// scale. The result is near the largest scale that fits, not just any.
TEST(PixelBudgetTest, ScalesDownOnlyBeyondTheBudget)
{
    struct Case {
        const char* what;
        PixelBudget budget;
        QSizeF points;
        double scale;
        bool reduced;
    };
    // Thumbnails aim at a width of 220 pixels, so a 2 pt wide page asks for scale 110 and would be
    // 1,584,000 pixels high. At 4.0 an A4 page needs about 2383 x 3369 pixels, roughly 8 million,
    // and must still fit. The 14400 pt square would need over 207 million.
    const Case cases[] = {
        {"A4 page view at 2.0", PixelBudget::page_view(), {595.276, 841.89}, 2.0, false},
        {"A4 page view at 2.0 on a 2x screen", PixelBudget::page_view(), {595.276, 841.89}, 4.0, false},
        {"14400 pt square at 1.0 (area)", PixelBudget::page_view(), {14400, 14400}, 1.0, true},
        {"14400 x 200 pt strip at 2.0 (side)", PixelBudget::page_view(), {14400, 200}, 2.0, true},
        {"A4 thumbnail", PixelBudget::thumbnail(), {595.276, 841.89}, 220 / 595.276, false},
        {"2 x 14400 pt thumbnail", PixelBudget::thumbnail(), {2, 14400}, 110.0, true},
        {"720 x 14400 pt thumbnail (area and side)", PixelBudget::thumbnail(), {720, 14400}, 220 / 720.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double s = c.budget.fit(c.points, c.scale);
        // Rounds up and adds a pixel, since a page box that does not lie on the pixel grid can
        // touch one more column or row than its size suggests.
        const double w = std::ceil(c.points.width() * s) + 1, h = std::ceil(c.points.height() * s) + 1;
        EXPECT_LE(w, c.budget.max_side);
        EXPECT_LE(h, c.budget.max_side);
        EXPECT_LE(w * h, double(c.budget.max_pixels));
        if (!c.reduced) {
            // Compared exactly: within the budget the requested scale must come back unchanged,
            // not recomputed with a rounding error.
            EXPECT_EQ(s, c.scale);
            continue;
        }
        EXPECT_LT(s, c.scale);
        // A little more would no longer fit.
        const double s2 = s * 1.03;
        const double w2 = std::ceil(c.points.width() * s2) + 1, h2 = std::ceil(c.points.height() * s2) + 1;
        EXPECT_TRUE(w2 > c.budget.max_side || h2 > c.budget.max_side || w2 * h2 > double(c.budget.max_pixels));
    }
    // A page without area keeps the scale.
    EXPECT_EQ(PixelBudget::page_view().fit(QSizeF(0, 500), 1.5), 1.5);
}

// The real rendering of a huge page stays within the budget (MuPDF's own
// rounding of the pixel box included).
TEST_F(Extraction, HugePageRendersWithinTheBudget)
{
    PdfBuilder b;
    b.add_page(14400, 14400);
    b.raw("0 0 1 rg 100 100 14200 14200 re f\n");
    const QString path = out(QStringLiteral("huge.pdf"));
    b.save(path);
    const PdfDocument doc(path);
    const PdfPage page = doc.load_page(0);
    const PixelBudget budget = PixelBudget::page_view();
    const double s = budget.fit(page.bounds().size(), 1.0);
    const QSize size = page.render_size(s);
    // Widened before multiplying, because the product of two large sides could exceed the range of
    // int.
    EXPECT_LE(qint64(size.width()) * size.height(), budget.max_pixels);
    EXPECT_LE(std::max(size.width(), size.height()), budget.max_side);
    // A lower bound, so that a needlessly small picture fails too.
    EXPECT_GT(size.width(), 5000);
}

// A rendering aborted from another thread stops without an error; after a
// reset the same cookie lets a rendering run to the end.
TEST_F(Extraction, AbortedRenderingIsNotAFailure)
{
    const PdfDocument doc(sample);
    const PdfPage page = doc.load_page(0);
    const QSize size = page.render_size(1.0);
    const int stride = 4 * size.width();
    // Three zeroed buffers of equal size: a takes the undisturbed rendering, b the aborted one and
    // c the one after the reset.
    std::vector<unsigned char> a(size_t(stride) * size.height(), 0), b(a.size(), 0), c(a.size(), 0);
    page.render_into(1.0, a.data(), size, stride, PdfPage::PixelLayout::Xrgb32);

    RenderCookie cookie;
    // Joined at once, so the abort is certain to be set before the rendering starts and the result
    // does not depend on timing.
    std::thread([&] { cookie.abort(); }).join();
    EXPECT_TRUE(cookie.aborted());
    EXPECT_NO_THROW(page.render_into(1.0, b.data(), size, stride, PdfPage::PixelLayout::Xrgb32, &cookie));
    EXPECT_NE(a, b);   // the text was never drawn

    cookie.reset();
    EXPECT_FALSE(cookie.aborted());
    page.render_into(1.0, c.data(), size, stride, PdfPage::PixelLayout::Xrgb32, &cookie);
    // Equality with the undisturbed picture shows that reset() leaves nothing of the abort behind
    // in the cookie.
    EXPECT_EQ(a, c);
}

namespace {

// A build without OCR reads a scan as nothing and says that OCR is missing,
// whatever the OCR setting asks for.
TEST(ExtractionWithoutOcr, ScanSaysThatOcrIsUnavailable)
{
    const QString unavailable = xp::ocr_unavailable_reason();
    // An empty reason means that OCR works in this build. The scan would then give text, so the
    // test is skipped instead of failing.
    if (unavailable.isEmpty()) GTEST_SKIP() << "this build reads scans by OCR (test_ocr)";
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.xhtml"));
    // The flag can be const because the extractor only reads it; stopping is left to whoever owns
    // it.
    const std::atomic<bool> running{true};
    for (const OcrMode mode : {OcrMode::Auto, OcrMode::Always}) {
        ExtractionSettings s;
        s.ocr = mode;
        ExtractPages pages;
        // The empty braces pass no progress callback, which the extractor has to accept.
        ASSERT_EQ(extract_pdf(fixture(QStringLiteral("ocr/scan-300.pdf")), out, s, HeaderVariant::Export, running, {},
                              &pages),
                  ExtractOutcome::NoText);
        // The reason given by the OCR engine is appended word for word, so the user learns why it
        // is missing. Auto and Always must give the same message.
        EXPECT_EQ(pages.no_text_message(),
                  QStringLiteral("추출할 글자가 없습니다: 글자 없이 이미지로만 된 쪽이 있습니다 (스캔한 문서일 수 "
                                 "있습니다). 글자 인식(OCR)을 쓸 수 없습니다: ") +
                      unavailable);
        EXPECT_FALSE(QFile::exists(out));
    }
}

} // namespace
