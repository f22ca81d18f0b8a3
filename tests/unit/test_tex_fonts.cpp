// TeX documents end to end: the Korean subfonts of pdfLaTeX + ko.TeX read as
// one font, letters raised, lowered or mirrored inside a word stay in their
// line, and the producer fixtures give a question at each line break inside
// a paragraph, whose final text with a perfect judge is the known text.
#include "PdfBuilder.h"
#include "TestUtil.h"
#include "WordSpaceScore.h"
#include "core/TextFile.h"
#include "pdf/ShiftedLines.h"
#include "pdf/SubfontFamilies.h"
#include "pdf/XhtmlExtractor.h"
#include "spacing/FinalDocument.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace xp;
using namespace Qt::StringLiterals;

namespace {

// The element lines of an extracted document (export header dropped).
QStringList element_lines(const QString& pdf)
{
    QStringList lines;
    for (const QString& l : test::extracted_document(pdf).split(u'\n'))
        if (l.startsWith(u"<p>"_s) || (l.startsWith(u"<h"_s) && !l.startsWith(u"<head"_s) && !l.startsWith(u"<html"_s)))
            lines << l;
    return lines;
}

} // namespace

TEST(SubfontNames, PlaneSuffixAndFamily)
{
    struct Case {
        const char* name;
        bool split;
        const char* base;
        int plane;
    };
    const Case cases[] = {
        {"TTBHKF+nanummjmc8", true, "nanummjm", 0xc8},
        {"nanumgtmB9", true, "nanumgtm", 0xb9},
        {"CMR10", true, "CMR", 0x10},   // names alone cannot tell: the glyphs must lie in the plane
        {"NanumMyeongjo", false, "", 0},
        {"A+B+ab", false, "", 0},          // too short for a base and a plane
        {"nanummjmg8", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString base;
        int plane = -1;
        EXPECT_EQ(SubfontFamilies::split_plane_name(QString::fromUtf8(c.name), &base, &plane), c.split);
        if (c.split) {
            EXPECT_EQ(base, QString::fromUtf8(c.base));
            EXPECT_EQ(plane, c.plane);
        }
    }
    // The font program's family wins; where it is the subfont's own name,
    // or empty, the base name is written.
    EXPECT_EQ(SubfontFamilies::group_family(u"NanumMyeongjo"_s, u"nanummjm"_s, 0xc8), u"NanumMyeongjo"_s);
    EXPECT_EQ(SubfontFamilies::group_family(u"nanummjmc8"_s, u"nanummjm"_s, 0xc8), u"nanummjm"_s);
    EXPECT_EQ(SubfontFamilies::group_family(QString(), u"nanummjm"_s, 0xc8), u"nanummjm"_s);
}

TEST(ShiftedLines, WhatContinuesALine)
{
    // A 10 pt line from x 0 to 100 on the baseline 100.
    const LineExtent line{QRectF(0, 92, 100, 10), 100, 10, true};
    struct Case {
        const char* name;
        LineExtent next;
        bool joins;
    };
    const Case cases[] = {
        {"lowered letter right behind", {QRectF(99, 94, 7, 10), 102.3, 10, true}, true},
        {"raised small letter after a word space", {QRectF(103, 89, 5, 7), 96, 7, true}, true},
        {"text going on at the same baseline", {QRectF(98, 92, 50, 10), 100, 10, true}, true},
        {"the next line of the paragraph", {QRectF(0, 104, 100, 10), 112, 10, true}, false},
        {"a line starting further left", {QRectF(40, 94, 30, 10), 102, 10, true}, false},
        {"a cell across a wide gap", {QRectF(110, 92, 20, 10), 100, 10, true}, false},
        {"shifted by a whole line height", {QRectF(100, 102, 8, 10), 110, 10, true}, false},
        {"much larger text", {QRectF(100, 80, 30, 22), 100, 20, true}, false},
        {"a note's text behind its raised mark", {QRectF(100, 93, 60, 9), 103, 13, true}, false},
        {"vertical writing", {QRectF(100, 92, 10, 30), 100, 10, false}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(continues_line(line, c.next), c.joins) << c.name;
}

// tests/fixtures/tex/shifted-kotex.pdf (scripts/make-tex-fixtures.sh).
TEST(TexExtraction, ShiftedLettersStayInTheirWordAndSubfontsAreOneFont)
{
    const QString nm = u"<span style=\"font-family:'nanummjm';font-size:10.9pt;\">"_s;
    const QString nb = u"<span style=\"font-family:'nanummjb';font-size:10.9pt;\">"_s;
    const QString cm = u"<span style=\"font-family:'CMR10';font-size:10.9pt;\">"_s;
    const QString sup = u"<span style=\"font-family:'CMR8';font-size:8.0pt;vertical-align:super;font-size:0.8em;\">"_s;
    const QString e = u"</span>"_s;
    const QStringList expected = {
        // The XeTeX logo: a lowered, mirrored E that MuPDF puts in blocks of
        // its own, and the same unmirrored.
        u"<p>"_s + nm + u"가기"_s + e + u" "_s + cm + u"XETEX"_s + e + u" "_s + nm + u"고구"_s + e + u"</p>"_s,
        u"<p>"_s + nm + u"가기"_s + e + u" "_s + cm + u"XETEX"_s + e + u" "_s + nm + u"고구"_s + e + u"</p>"_s,
        // The LaTeX logo: its raised small A keeps its superscript style.
        u"<p>"_s + nm + u"가기"_s + e + u" "_s + cm + u"L"_s + e + sup + u"A"_s + e + cm + u"TEX"_s + e + u" "_s + nm +
            u"고구"_s + e + u"</p>"_s,
        // Bold and regular subfonts of one font stay apart; a real
        // superscript keeps its style.
        u"<p>"_s + nm + u"가기"_s + e + nb + u"고구"_s + e + nm + u"그 가"_s + e + sup + u"2"_s + e + u" "_s + nm +
            u"기"_s + e + u"</p>"_s,
    };
    EXPECT_EQ(element_lines(test::fixture(u"tex/shifted-kotex.pdf"_s)), expected);
}

TEST(TexExtraction, SubfontsMakeOneSpanPerRun)
{
    // pdfLaTeX + ko.TeX: one subfont per Unicode plane byte, yet the heading
    // and the paragraph lines hold one Korean span between their CM runs.
    const QStringList lines = element_lines(test::producer_pdf(u"pdflatex-kotex"_s));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], u"<h3><span style=\"font-family:'nanummjm';font-size:14.3pt;\">제</span>"
                        "<span style=\"font-family:'CMR12';font-size:14.3pt;\">1</span>"
                        "<span style=\"font-family:'nanummjm';font-size:14.3pt;\">장 배포판과 설치 방법</span></h3>"_s);
    EXPECT_EQ(lines[1], u"<p><span style=\"font-family:'nanummjm';font-size:10.9pt;\">이 문서는 한글 조판 프로그램이 "
                        "낱말 사이의 공백을 어떻게 쓰는지 확인하려고 만든 시험</span></p>"_s);
}

TEST(TexExtraction, EveryLineBreakInAParagraphIsAskedAndTheFinalTextIsTheKnownOne)
{
    const QStringList truth = test::producer_truth();
    const QString truth_text = truth.join(u'\n');
    std::map<QString, std::vector<WordPair>> asked;
    for (const QString& name : {u"pdflatex-kotex"_s, u"xelatex-kotex"_s, u"lualatex-kotex"_s}) {
        SCOPED_TRACE(name.toStdString());
        const QString merged = merge_tag_lines(test::extracted_document(test::producer_pdf(name))).value_or(QString());
        for (const JudgementMatch& m : find_judgement_markers(merged)) asked[name].push_back(m.pair);
        const QString final_text = document_plain_text(finalize_document(test::judge_by_truth(merged, truth_text)).text);
        const test::SpaceScore s = test::score_word_spaces(truth, final_text.split(u'\n', Qt::SkipEmptyParts));
        EXPECT_EQ(s.false_spaces, 0);
        EXPECT_EQ(s.missed_spaces, 0);
        EXPECT_GE(s.aligned_letters, s.truth_letters * 99 / 100);
    }
    // pdfLaTeX breaks its lines elsewhere than the Unicode engines (other
    // metrics), but asks at each of its six breaks inside a paragraph; where
    // the engines break at the same place they ask the same question.
    const std::vector<WordPair> pdflatex = {
        {u"만든"_s, u"시험"_s, u"문서이다"_s, {}},
        {u"동작한다고"_s, u"믿게"_s, u"되었다"_s, {}},
        {{}, u"이는"_s, u"이전"_s, u"판보다"_s},
        {u"표시는"_s, u"위첨자로"_s, u"적는다"_s, {}},
        {u"Hangul"_s, u"syllables,"_s, u"and"_s, u"numbers"_s},
        {u"낱말과"_s, u"긴"_s, u"낱말이"_s, u"섞여"_s},
    };
    EXPECT_EQ(asked[u"pdflatex-kotex"_s], pdflatex);
    for (const QString& name : {u"xelatex-kotex"_s, u"lualatex-kotex"_s}) {
        const auto& pairs = asked[name];
        for (const WordPair& common : {pdflatex[3], pdflatex[5]})
            EXPECT_NE(std::find(pairs.begin(), pairs.end(), common), pairs.end())
                << name.toStdString() << ": " << common.w1.toStdString();
    }
}

TEST(TexExtraction, EmphasisDotsNeitherSplitTheLineNorStandInIt)
{
    // ko.TeX's \dotemph sets a "˙" over each syllable, raised above the
    // line; the dots go and each line of the paragraph stays one line.
    QStringList texts;
    for (const QString& line : element_lines(test::fixture(u"tex/paragraphs-kotex.pdf"_s))) {
        QString t = line;
        t.remove(QRegularExpression(u"<[^>]*>"_s));
        texts << t;
    }
    ASSERT_GE(texts.size(), 3);
    const QStringList last = texts.mid(texts.size() - 3);
    EXPECT_EQ(last, (QStringList{u"“한글 라텍”은 1990년대 이후 텍에서의 한글 사용에 사실상 표준이었으며, 그 뒤에"_s,
                                 u"나온 여러 매크로는 모두 그 영향 아래서 자랐다. 이 문단은 드러냄표가 찍힌 낱말이"_s,
                                 u"줄의 한가운데에 있어도 한 문단으로 읽히는지 보려고 길게 썼다."_s}));
    for (const QString& t : texts) EXPECT_FALSE(t.contains(QChar(0x02D9))) << t.toStdString();
}

TEST(TexExtraction, OnlyMarksSetOverOrUnderALetterGo)
{
    // A dot raised over each syllable goes; one on the baseline between
    // letters is text and stays, and so is one above no letter.
    test::PdfBuilder b;
    const int ko = b.add_font({test::korean_font_file(), test::kKoreanFace, "AAAAAA+NotoSansCJKkr"});
    const int latin = b.add_font({test::latin_font_file(false, false), 0, "BBBBBB+DejaVuSans"});
    b.add_page();
    const test::TextStyle k{ko, 12};
    test::TextStyle dot{latin, 12};
    double x = 72;
    for (const QString& s : {u"사"_s, u"실"_s, u"상"_s}) {
        const double w = b.width(s, k);
        dot.rise = 0;
        b.text(x + (w - b.width(u"\u02d9"_s, dot)) / 2, 92, u"\u02d9"_s, dot);   // 8 pt above the baseline
        x = b.text(x, 100, s, k);
    }
    b.text(x, 100, u" 표준"_s, k);
    b.text(72, 140, u"a\u02d9b"_s, dot);
    b.text(300, 132, u"\u02d9"_s, dot);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(u"marks.pdf"_s);
    b.save(pdf);
    QStringList texts;
    for (const QString& line : element_lines(pdf)) {
        QString t = line;
        t.remove(QRegularExpression(u"<[^>]*>"_s));
        texts << t;
    }
    EXPECT_EQ(texts.join(u" | "_s).toStdString(), u"사실상 표준 | a\u02d9b | \u02d9"_s.toStdString());
}
