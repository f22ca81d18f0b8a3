// Word spaces of the extraction on generated PDFs whose lines are hard to
// read right: letter spacing, a font change inside and at the end of a word,
// digits and Latin between Hangul, superscripts, justified gaps, and fonts
// whose program states other advances than the PDF declares.
#include "PdfBuilder.h"
#include "TestUtil.h"
#include "pdf/PageText.h"
#include "pdf/PdfDocument.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace xp;
using namespace xp::test;

namespace {

// The plain text of every line of page 1, from top (points) down.
QStringList page_lines(const QString& pdf, double top = 0)
{
    const PdfDocument doc(pdf);
    const PdfPage page = doc.load_page(0);
    // The clip runs from (0, top) to the bottom right corner of the page, so a test can leave out
    // whatever it drew above that height.
    const PageText text = read_page_text(page, QRectF(QPointF(0, top), page.bounds().bottomRight()));
    QStringList out;
    for (const TextBlock& b : text.blocks)
        for (const TextLine& l : b.lines) {
            // Spans are joined with nothing between them. A space in the result must therefore
            // come from a span's own text, and a gap that the extraction did not turn into a space
            // shows up as two words run together.
            QString s;
            for (const TextSpan& span : l.spans) s += span.text;
            out << s;
        }
    return out;
}

// Font handles as add_font returned them. Both tests take a new set for each PdfBuilder and carry
// none over to another builder.
struct Fonts {
    int ko, ko2, ko_narrow, ko_wide, la;
};

Fonts add_fonts(PdfBuilder& b)
{
    Fonts f;
    f.ko = b.add_font({korean_font_file(), kKoreanFace, "AAAAAA+NotoSansKR-Regular"});
    f.ko2 = b.add_font({korean_font_file(true), kKoreanFace, "BBBBBB+NotoSansKR-Medium"});
    // ko, ko_narrow and ko_wide come from the same font file and face. Only the last argument, 0.7
    // or 1.3, sets these two apart, so a case that fails with them but passes with ko points at
    // the handling of widths.
    f.ko_narrow = b.add_font({korean_font_file(), kKoreanFace, "CCCCCC+NarrowMyeongjo", 0.7});
    f.ko_wide = b.add_font({korean_font_file(), kKoreanFace, "DDDDDD+WideMyeongjo", 1.3});
    f.la = b.add_font({latin_font_file(false, false), 0, "EEEEEE+DejaVuSans"});
    return f;
}

class ExtractionGaps : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The directory goes away with the fixture, and each test gets its own fixture, so no file is
    // left over for the next test.
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

// Each case draws one line at y = 100 and reads it back.
TEST_F(ExtractionGaps, HardLinesComeOutAsWritten)
{
    struct Case {
        const char* name;
        std::function<void(PdfBuilder&, const Fonts&)> draw;
        QString want;
    };
    // Draws words by position on the line at y = 100 and returns the x where the next piece
    // continues. Passing that x on unchanged joins two pieces into one word; adding 3 to it leaves
    // a word gap.
    const auto pos = [](PdfBuilder& b, double x, int font, const QStringList& words, double tc = 0,
                        double gap = 0.3, double size = 10) {
        return b.text_by_position(x, 100, words, TextStyle{font, size, 0, 0, tc}, gap);
    };
    // Most of these lambdas hold pos by reference, so the list must not outlive this test body.
    const QList<Case> cases{
        {"letter-spaced heading with space glyphs",
         [](PdfBuilder& b, const Fonts& f) { b.text(72, 100, QStringLiteral("제1장 서론과 배경"), {f.ko, 10, 0, 0, 4}); },
         QStringLiteral("제1장 서론과 배경")},
        {"letter-spaced heading placed by position",
         [&](PdfBuilder& b, const Fonts& f) { pos(b, 72, f.ko, {QStringLiteral("제1장"), QStringLiteral("서론과"), QStringLiteral("배경")}, 4); },
         QStringLiteral("제1장 서론과 배경")},
        {"particle in another font than its stem",
         [&](PdfBuilder& b, const Fonts& f) {
             // The stem and its particle touch: 에 starts at the x where 배포판 ended, so the font
             // change alone must not make a space, while the + 3 before 수용됨 must.
             double x = pos(b, 72, f.ko, {QStringLiteral("배포판")});
             x = pos(b, x, f.ko2, {QStringLiteral("에")});
             x = pos(b, x + 3, f.ko, {QStringLiteral("수용됨")});
             x = pos(b, x, f.ko2, {QStringLiteral("에")});
             pos(b, x + 3, f.ko, {QStringLiteral("따라")});
         },
         QStringLiteral("배포판에 수용됨에 따라")},
        {"digits and Latin in their own font",
         [&](PdfBuilder& b, const Fonts& f) {
             // Here the font changes at real gaps too: 제, 1 and 장 stand 3 points apart and stay
             // separate, but 를 starts where CPU ended and must join it.
             double x = pos(b, 72, f.ko, {QStringLiteral("제")});
             x = pos(b, x + 3, f.la, {QStringLiteral("1")});
             x = pos(b, x + 3, f.ko, {QStringLiteral("장")});
             x = pos(b, x + 3, f.la, {QStringLiteral("CPU")});
             x = pos(b, x, f.ko, {QStringLiteral("를")});
             pos(b, x + 3, f.ko, {QStringLiteral("바르게"), QStringLiteral("동작한다")});
         },
         QStringLiteral("제 1 장 CPU를 바르게 동작한다")},
        {"superscript after a word",
         [&](PdfBuilder& b, const Fonts& f) {
             double x = pos(b, 72, f.ko, {QStringLiteral("각주")});
             // The digits sit 4 points off the line and are smaller. They must neither be parted
             // from 각주 nor form a line of their own.
             x = b.text(x, 96, QStringLiteral("12"), {f.la, 6});
             pos(b, x + 3, f.ko, {QStringLiteral("다음"), QStringLiteral("문장")});
         },
         QStringLiteral("각주12 다음 문장")},
        {"justified: shrunk and stretched word gaps",
         [&](PdfBuilder& b, const Fonts& f) {
             // Three different gaps on one line, 0.18 inside the first pair, 6 points between the
             // pairs and 0.6 inside the second, must each read as one space.
             double x = pos(b, 72, f.ko, {QStringLiteral("가나"), QStringLiteral("다라")}, 0, 0.18);
             pos(b, x + 6, f.ko, {QStringLiteral("마바"), QStringLiteral("사아")}, 0, 0.6);
         },
         QStringLiteral("가나 다라 마바 사아")},
        {"font program narrower than the declared widths",
         [&](PdfBuilder& b, const Fonts& f) { pos(b, 72, f.ko_narrow, {QStringLiteral("본문은"), QStringLiteral("여기에")}); },
         QStringLiteral("본문은 여기에")},
        {"font program wider than the declared widths",
         [&](PdfBuilder& b, const Fonts& f) { pos(b, 72, f.ko_wide, {QStringLiteral("본문은"), QStringLiteral("여기에")}, 0, 0.2); },
         QStringLiteral("본문은 여기에")},
        {"short heading of a narrow font",
         [&](PdfBuilder& b, const Fonts& f) { pos(b, 72, f.ko_narrow, {QStringLiteral("본문은")}, 0, 0.3, 16); },
         QStringLiteral("본문은")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        const Fonts f = add_fonts(b);
        b.add_page();
        c.draw(b, f);
        const QString pdf = path("case.pdf");
        b.save(pdf);
        // The slash makes a wrongly split line visible: 가나/다라 does not equal 가나 다라.
        EXPECT_EQ(page_lines(pdf).join(QLatin1Char('/')).toStdString(), c.want.toStdString());
    }
}

} // namespace

// Declared widths are matched to the characters in drawing order; a long run
// of characters outside the clip (a running header) must not lose the place,
// or a narrow font's syllables would read as separate words.
TEST_F(ExtractionGaps, TextAfterALongClippedHeaderKeepsItsDeclaredWidths)
{
    PdfBuilder b;
    const Fonts f = add_fonts(b);
    b.add_page();
    const QString header = QString(60, QLatin1Char('x'));
    // Twelve rows of 60 letters are 720 characters, at y = 10 to 43, all above the 60 where the
    // reading below starts.
    for (int row = 0; row < 12; ++row) b.text(20, 10 + row * 3, header, {f.la, 2});
    const double x =
        b.text_by_position(72, 100, {QStringLiteral("본문은"), QStringLiteral("여기에")}, TextStyle{f.ko_narrow, 10});
    b.text_by_position(x + 3, 100, {QStringLiteral("있습니다")}, TextStyle{f.ko, 10});
    const QString pdf = path("header.pdf");
    b.save(pdf);

    EXPECT_EQ(page_lines(pdf, 60).join(QLatin1Char('/')).toStdString(), "본문은 여기에 있습니다");
}
