// Broken text layers (tests/fixtures/textlayer, made by
// scripts/make-text-layer-fixtures.sh): control characters where spaces
// belong, glyphs without Unicode values, ToUnicode maps that contradict the
// glyph names.
#include "TestUtil.h"
#include "pdf/TextRepair.h"
#include "pdf/XhtmlExtractor.h"

#include <QRegularExpression>
#include <vector>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace xp;
using namespace xp::test;

namespace {

QString textlayer(const char* name)
{
    return fixture(QStringLiteral("textlayer/") + QString::fromUtf8(name));
}

// The element lines of the extraction with their markup removed.
QStringList extracted_text(const QString& pdf, const ExtractionSettings& settings = {})
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.xhtml"));
    const std::atomic<bool> running{true};
    extract_pdf(pdf, out, settings, HeaderVariant::Batch, running);
    QStringList lines;
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    bool body = false;
    for (const QString& line : platform_lines(read_file(out))) {
        if (line == QLatin1String("<body>")) body = true;
        else if (line == QLatin1String("</body>")) break;
        else if (body && !line.isEmpty()) lines << QString(line).remove(tag);
    }
    return lines;
}

TEST(ControlFate, SpacesWhereDrawnLikeOneElseDropped)
{
    struct Case {
        char32_t c;
        double advance_em;
        bool ink;
        ControlFate fate;
    };
    const Case cases[] = {
        {0x01, 0.25, false, ControlFate::Space},   // NanumGothic's space glyph
        {0x01, 0.0, false, ControlFate::Drop},     // nothing drawn, no room
        {0x01, 0.5, true, ControlFate::Drop},      // a visible glyph mapped to a control
        {0x0B, 0.0, true, ControlFate::Space},     // whitespace controls are spaces
        {0x0A, 0.0, false, ControlFate::Space},
        {0x85, 0.0, false, ControlFate::Space},
        {0x9F, 0.3, false, ControlFate::Space},
        {0xFFFF, 0.0, true, ControlFate::Drop},
    };
    for (const Case& c : cases) EXPECT_EQ(control_fate(c.c, c.advance_em, c.ink), c.fate) << unsigned(c.c);
    EXPECT_FALSE(is_line_text_char(0x0A));
    EXPECT_FALSE(is_line_text_char(0xFFFE));
    EXPECT_TRUE(is_line_text_char(0x09));
    EXPECT_TRUE(is_line_text_char(0x1F600));
    EXPECT_EQ(line_text_only(QStringLiteral("a\u0001b\nc\U0001F600\uFFFF")), QStringLiteral("abc\U0001F600"));
}

// Qt's PDF writer with NanumGothic: every space reads U+0001.
TEST(TextLayer, QtNanumGothicSpacesComeBack)
{
    EXPECT_EQ(extracted_text(textlayer("nanum-qt.pdf")),
              QStringList({QStringLiteral("나눔고딕 문서의 띄어쓰기"),
                           QStringLiteral("이 문서는 Qt의 PDF 출력으로 만들었습니다."),
                           QStringLiteral("낱말 사이의 공백은 글꼴의 공백 글리프로 그려집니다."),
                           QStringLiteral("The quick brown fox jumps over the lazy dog.")}));
}

// Glyphs without Unicode values on pages 1 and 3 are told with their pages;
// page 2 reads as set.
TEST(TextLayer, UnmappedGlyphsAreToldWithTheirPages)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.xhtml"));
    const std::atomic<bool> running{true};
    ExtractPages pages;
    ASSERT_EQ(extract_pdf(textlayer("unmapped.pdf"), out, {}, HeaderVariant::Export, running, {}, &pages),
              ExtractOutcome::Written);
    EXPECT_EQ(pages.text_layer_warning,
              QStringLiteral("1쪽, 3쪽: 글자 정보가 없는 글리프 294개 — PDF의 글자 정보가 손상되었습니다"));
    EXPECT_TRUE(QString::fromUtf8(read_file(out)).contains(
        QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit.")));
    // Sound layers say nothing.
    for (const char* fine : {"nanum-qt.pdf", "glyph-names.pdf"}) {
        ExtractPages p;
        extract_pdf(textlayer(fine), out, {}, HeaderVariant::Export, running, {}, &p);
        EXPECT_EQ(p.text_layer_warning, QString()) << fine;
    }
}

TEST(TextLayer, BrokenPagesAreThoseAboveAFewPercent)
{
    struct Case {
        std::vector<TextLayerCounts> pages;
        QString warning;
    };
    const QString tail = QStringLiteral(" — PDF의 글자 정보가 손상되었습니다");
    const Case cases[] = {
        {{{1000, 30, 0}}, QString()},                                                    // 3 % is not more
        {{{1000, 31, 0}}, QStringLiteral("1쪽: 글자 정보가 없는 글리프 31개") + tail},
        {{{1000, 20, 11}}, QStringLiteral("1쪽: 글자 정보가 없는 글리프 31개") + tail},   // dropped count too
        {{{10, 2, 0}}, QString()},                                                      // too few to tell
        {{{100, 0, 0}, {50, 50, 0}, {0, 0, 0}, {200, 100, 0}},
         QStringLiteral("2쪽, 4쪽: 글자 정보가 없는 글리프 150개") + tail},
    };
    for (const Case& c : cases) EXPECT_EQ(text_layer_warning(c.pages), c.warning);
}

// A simple font whose ToUnicode map sends its standard glyph names to Hangul
// syllables reads by its names; a map that differs from the names in one
// glyph of five is kept.
TEST(TextLayer, StandardGlyphNamesWinOverAContradictingMap)
{
    EXPECT_EQ(extracted_text(textlayer("glyph-names.pdf")),
              QStringList({QStringLiteral("Version 2.0 of 2022, page 17."),
                           QStringLiteral("The quick brown fox jumps over the lazy dog."), QStringLiteral("minoR")}));
}

} // namespace
