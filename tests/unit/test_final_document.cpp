// The final document: every marker state gives the words its verdict says,
// the document gets its language, stays well-formed and is a fixed point;
// its plain text has one element per line; `xhtmlprep-cli finalize`.
#include "TestUtil.h"
#include "core/TextFile.h"
#include "spacing/FinalDocument.h"
#include "spacing/Markers.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace xp;
using namespace Qt::StringLiterals;

namespace {

// Opens a styled span and leaves it open, so a case that uses it must add its own "</span>". The
// quotes and the font name inside must come through finalizing unchanged, since the expected lines
// begin with the same string.
const QString kSpan = u"<span style=\"font-family:'NanumMyeongjo';font-size:10.0pt;\">"_s;

// The head says whether the paragraphs are made (see FinalParagraphs.h);
// a document whose head says so keeps its lines as they are.
const QString kParagraphsMade = u"    <meta name=\"xhtmlprep-paragraphs\" content=\"joined\" />\n"_s;

// Wraps body lines in a full page. The html tag carries only xmlns, so finalizing has both
// language attributes to add, and the title is the one that finalizing with a name replaces.
// head_extra lands just before "</head>" and must bring its own line end.
QString document(const QString& body_lines, const QString& head_extra = QString())
{
    // The _s on the last piece makes the whole run of adjacent literals one QString, so the pieces
    // need no suffix of their own. body_lines comes without a final newline; the closing literal
    // supplies it.
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
           "<head>\n"
           "    <title>Extracted Document</title>\n"
           "    <style>\n"
           "        body { font-family: sans-serif; line-height: 1.6; padding: 20px; }\n"
           "    </style>\n"_s +
           head_extra + u"</head>\n"
           "<body>\n\n"_s +
           body_lines + u"\n</body>\n</html>"_s;
}

// Builds a judged marker. The verdict is a free string, so a case can also pass one that is
// unknown or misspelt. An empty prev or next stands for a line edge or a neighbour that does not
// matter to the case.
QString after(const QString& prev, const QString& w1, const QString& w2, const QString& next,
              const QString& verdict)
{
    return after_marker(WordPair{prev, w1, w2, next}, verdict);
}

// Builds an open question, which has no verdict to pass. Finalizing writes its two words with one
// space and adds one to open_questions.
QString before(const QString& prev, const QString& w1, const QString& w2, const QString& next)
{
    return before_marker(WordPair{prev, w1, w2, next});
}

// Reads to the end of the text, or to the first error, where atEnd() also turns true, so malformed
// input cannot loop forever. Gives an empty string for well-formed XML, which the callers compare
// with QString().
QString xml_error(const QString& text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) reader.readNext();
    return reader.hasError() ? reader.errorString() : QString();
}

// One row of the marker table. The same line is checked alone and again inside a full document, so
// it must be a complete body element in itself.
struct MarkerCase {
    const char* name;
    QString line;       // one body line holding markers
    QString expected;   // the same line in the final document
    QString text;       // its line of plain text
    // How many markers in the line still have no verdict; the counts are summed for the joined
    // document.
    int open;
};

} // namespace

// Runs in two passes: each line alone, so a failure names its case, then the lines joined in one
// page, where neighbours, head and language come into play.
TEST(FinalDocument, EveryMarkerStateGivesItsWords)
{
    const QString bold = u"<span style=\"font-weight:bold;\">"_s;
    const std::vector<MarkerCase> cases = {
        {"nospaced joins",
         u"<p>"_s + kSpan + u"대한 "_s + after(u"대한"_s, u"민"_s, u"국"_s, u"만세"_s, u"nospaced"_s) + u" 만세</span></p>"_s,
         u"<p>"_s + kSpan + u"대한 민국 만세</span></p>"_s, u"대한 민국 만세"_s, 0},
        {"spaced keeps one space",
         u"<p>"_s + kSpan + u"밥을 "_s + after(u"밥을"_s, u"먹고"_s, u"나서"_s, {}, u"spaced"_s) + u"</span></p>"_s,
         u"<p>"_s + kSpan + u"밥을 먹고 나서</span></p>"_s, u"밥을 먹고 나서"_s, 0},
        {"ambiguous keeps one space",
         u"<p>"_s + kSpan + after({}, u"할"_s, u"수"_s, {}, u"ambiguous"_s) + u"</span></p>"_s,
         u"<p>"_s + kSpan + u"할 수</span></p>"_s, u"할 수"_s, 0},
        {"another verdict, letter case or a trailing space keeps one space",
         u"<p>"_s + kSpan + after({}, u"가"_s, u"나"_s, {}, u"모름"_s) + u" "_s +
             after({}, u"다"_s, u"라"_s, {}, u"Nospaced"_s) + u" "_s + after({}, u"마"_s, u"바"_s, {}, u"nospaced "_s) +
             u"</span></p>"_s,
         u"<p>"_s + kSpan + u"가 나 다 라 마 바</span></p>"_s, u"가 나 다 라 마 바"_s, 0},
        {"an open question keeps one space and is counted",
         u"<p>"_s + kSpan + u"대한 "_s + before(u"대한"_s, u"민"_s, u"국"_s, u"만세"_s) + u" 만세</span></p>"_s,
         u"<p>"_s + kSpan + u"대한 민 국 만세</span></p>"_s, u"대한 민 국 만세"_s, 1},
        {"an open question's whitespace run becomes one space",
         u"<p>"_s + kSpan + u"<em class=\"llm_gramma_before\" data-prev=\"\" data-next=\"\">ab \u00a0 cd</em></span></p>"_s,
         u"<p>"_s + kSpan + u"ab cd</span></p>"_s, u"ab cd"_s, 1},
        {"nested in a styled span beside a bold one",
         u"<p>"_s + kSpan + u"앞 "_s + bold + u"굵게</span> "_s + after({}, u"사"_s, u"과"_s, u"뒤"_s, u"nospaced"_s) +
             u" 뒤</span></p>"_s,
         u"<p>"_s + kSpan + u"앞 "_s + bold + u"굵게</span> 사과 뒤</span></p>"_s, u"앞 굵게 사과 뒤"_s, 0},
        {"at the line start and end",
         u"<h2>"_s + after({}, u"제"_s, u"목"_s, {}, u"nospaced"_s) + u" 그리고 "_s +
             before(u"그리고"_s, u"끝"_s, u"말"_s, {}) + u"</h2>"_s,
         u"<h2>제목 그리고 끝 말</h2>"_s, u"제목 그리고 끝 말"_s, 1},
        {"character references stay as written",
         u"<p>"_s + kSpan + after({}, u"R&amp;"_s, u"D&lt;"_s, {}, u"nospaced"_s) + u"</span></p>"_s,
         u"<p>"_s + kSpan + u"R&amp;D&lt;</span></p>"_s, u"R&D<"_s, 0},
        {"a word holding a quote still leaves no marker",
         u"<p><em class=\"llm_gramma_before\" data-prev=\"say\"x\" data-next=\"\">a b</em></p>"_s,
         u"<p>a b</p>"_s, u"a b"_s, 1},
        {"an after-marker without data-before keeps its content",
         u"<p><em class=\"llm_gramma_after\" data-result=\"nospaced\">ab</em></p>"_s, u"<p>ab</p>"_s, u"ab"_s, 0},
        {"other em elements stay",
         u"<p><em>기울임 글</em> <em class=\"note\">메모</em></p>"_s, u"<p><em>기울임 글</em> <em class=\"note\">메모</em></p>"_s,
         u"기울임 글 메모"_s, 0},
    };
    QStringList lines, expected_lines, text_lines;
    int open_total = 0;
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare line has no html element, so no language is added and the result can be compared
        // with the expected line exactly.
        const FinalDocument one = finalize_document(c.line);
        EXPECT_EQ(one.text, c.expected);
        EXPECT_EQ(one.open_questions, c.open);
        // The plain text ends its last line with a newline too.
        EXPECT_EQ(document_plain_text(one.text), c.text + u"\n"_s);
        lines << c.line;
        expected_lines << c.expected;
        text_lines << c.text;
        open_total += c.open;
    }

    // All of them in one document whose paragraphs are made: the language is
    // set, it is well-formed, and finalizing it again changes nothing.
    const QString doc = document(lines.join(u'\n'), kParagraphsMade);
    const FinalDocument final_doc = finalize_document(doc);
    // The expected page comes from the same builder and differs only in the html tag, so an
    // unwanted change anywhere else in the head or body fails the comparison.
    QString expected = document(expected_lines.join(u'\n'), kParagraphsMade);
    expected.replace(u"<html xmlns=\"http://www.w3.org/1999/xhtml\">"_s,
                     u"<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"ko\" xml:lang=\"ko\">"_s);
    EXPECT_EQ(final_doc.text, expected);
    // The four open cases, one marker each, add up to 4.
    EXPECT_EQ(final_doc.open_questions, open_total);
    // This covers more than the page frame: the row with a stray quote inside data-prev is not
    // well-formed as input, and becomes so only because its marker is gone.
    EXPECT_EQ(xml_error(final_doc.text), QString());
    EXPECT_FALSE(final_doc.text.contains(u"llm_gramma"_s));
    const FinalDocument again = finalize_document(final_doc.text);
    EXPECT_EQ(again.text, final_doc.text);
    // The first pass turned the open questions into plain words, so their number can be had only
    // from that pass; a second one finds nothing to count.
    EXPECT_EQ(again.open_questions, 0);
    EXPECT_EQ(again.markers, 0);
    // The head's title and style are no text.
    EXPECT_EQ(document_plain_text(final_doc.text), text_lines.join(u'\n') + u"\n"_s);
}

// The optional third argument of after_marker names where a verdict came from. It must not affect
// the words or the counts, so the four sources share one expected line.
TEST(FinalDocument, MarkersWithAVerdictSourceGiveTheSameWords)
{
    // The neighbours 대한 and 만세 do not appear in the expected line, which shows that a marker
    // writes only its own two words. In the second pair the comma belongs to the word and stays
    // before the space.
    const WordPair joined{u"대한"_s, u"민"_s, u"국"_s, u"만세"_s};
    const WordPair apart{{}, u"밥을,"_s, u"먹고"_s, {}};
    for (const char* source : {"document", "dictionary", "rule", "llm"}) {
        SCOPED_TRACE(source);
        const QString line = u"<p>"_s + after_marker(joined, u"nospaced"_s, QString::fromUtf8(source)) + u" "_s +
                             after_marker(apart, u"spaced"_s, QString::fromUtf8(source)) + u"</p>"_s;
        const FinalDocument final_doc = finalize_document(line);
        EXPECT_EQ(final_doc.text, u"<p>민국 밥을, 먹고</p>"_s);
        EXPECT_EQ(final_doc.markers, 2);
        EXPECT_EQ(final_doc.open_questions, 0);
    }
}

// The two attributes are looked for separately: a tag with only lang gains xml:lang and keeps the
// lang it has.
TEST(FinalDocument, LanguageIsAddedOnlyWhereMissing)
{
    EXPECT_EQ(finalize_document(u"<html><body/></html>"_s).text,
              u"<html lang=\"ko\" xml:lang=\"ko\"><body/></html>"_s);
    // With both present the tag must stay character for character, including the order of the
    // attributes and the space before ">".
    const QString both = u"<html xmlns=\"x\" xml:lang=\"ko\" lang=\"ko\" >\n<body/></html>"_s;
    EXPECT_EQ(finalize_document(both).text, both);
    EXPECT_EQ(finalize_document(u"<html lang=\"ko\"><body/></html>"_s).text,
              u"<html lang=\"ko\" xml:lang=\"ko\"><body/></html>"_s);
    // Not the html element: <htmlx>, text without any.
    EXPECT_EQ(finalize_document(u"<htmlx>a</htmlx>"_s).text, u"<htmlx>a</htmlx>"_s);
    EXPECT_EQ(finalize_document(u"<p>a</p>"_s).text, u"<p>a</p>"_s);
}

TEST(FinalDocument, MalformedHtmlTagIsWrittenWellFormedAndOnce)
{
    // An attribute without a value or without its closing quote, or a name
    // twice: the tag is written anew, each attribute once, and finalizing
    // that again changes nothing.
    struct Case {
        const char* name;
        QString in;
        QString out;
    };
    // A bare value may follow spaces after "=" and runs to the end of the tag. So in <html x=
    // lang="en"> the text lang="en" becomes the value of x, its quotes escaped, and the tag counts
    // as having no language. A value without its closing quote likewise ends at ">". Of a repeated
    // name the first value wins: "en" stays and "de" goes, while the added xml:lang is "ko"
    // whatever lang says.
    const Case cases[] = {
        {"no value", u"<html x=>"_s, u"<html x=\"\" lang=\"ko\" xml:lang=\"ko\">"_s},
        {"a bare value", u"<html dir=ltr><body/></html>"_s, u"<html dir=\"ltr\" lang=\"ko\" xml:lang=\"ko\"><body/></html>"_s},
        {"a bare value before lang", u"<html x= lang=\"en\">"_s,
         u"<html x=\"lang=&quot;en&quot;\" lang=\"ko\" xml:lang=\"ko\">"_s},
        {"no closing quote", u"<html xmlns=\"http://www OCTYPE html>\n<p>a</p>"_s,
         u"<html xmlns=\"http://www OCTYPE html\" lang=\"ko\" xml:lang=\"ko\">\n<p>a</p>"_s},
        {"a name twice", u"<html lang=\"en\" lang=\"de\">"_s, u"<html lang=\"en\" xml:lang=\"ko\">"_s},
        {"self-closing", u"<html a=b/>"_s, u"<html a=\"b\" lang=\"ko\" xml:lang=\"ko\"/>"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString once = finalize_document(c.in).text;
        EXPECT_EQ(once, c.out);
        EXPECT_EQ(finalize_document(once).text, once);
        // The leading space keeps xml:lang= out of this count, and also the lang= that has become
        // part of the value of x, where a quote stands before it.
        EXPECT_EQ(once.count(u" lang="_s), 1);
        EXPECT_EQ(once.count(u"xml:lang="_s), 1);
    }
    // The inputs the fuzzer found.
    for (const char* name : {"final-document-not-idempotent-min.bin", "final-document-not-idempotent.bin"}) {
        SCOPED_TRACE(name);
        // The bytes are decoded as UTF-8, with invalid ones replaced, so the test works on the
        // decoded text.
        const QString in = QString::fromUtf8(test::read_file(test::fixture(u"../fuzz/corpus/fuzz_final_document/"_s +
                                                                           QString::fromUtf8(name))));
        // An empty input would be a fixed point by itself and prove nothing.
        ASSERT_FALSE(in.isEmpty());
        const QString once = finalize_document(in).text;
        EXPECT_EQ(finalize_document(once).text, once);
    }
}

TEST(FinalDocument, TitleAndNameOfTheFinalDocument)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // The name ends at the first "_raw", so "a_raw_b_raw" gives "a" and later suffixes go with it.
    // Without "_raw" nothing but the extension is cut, which is why "report_llm_clean" stays
    // whole. Only the last extension goes: "v1.2_raw.xhtml" keeps its ".2".
    const Case cases[] = {
        {"/d/report_raw_merged_llm_clean.xhtml", "report"},
        {"/d/report_raw.xhtml", "report"},
        {"/d/보고서_raw_merged.xhtml", "보고서"},
        {"/d/a_raw_b_raw.xhtml", "a"},
        {"/d/report_llm_clean.xhtml", "report_llm_clean"},
        {"/d/v1.2_raw.xhtml", "v1.2"},
        {"report.html", "report"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(final_document_name(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;

    const QString doc = document(u"<p>"_s + kSpan + u"본문</span></p>"_s);
    // The name is plain text and must be escaped on its way into the title, or its "<" and "&"
    // would break the XML.
    const QString titled = finalize_document(doc, u"보고서 <1> & 2"_s).text;
    EXPECT_TRUE(titled.contains(u"<title>보고서 &lt;1&gt; &amp; 2</title>"_s)) << titled.toStdString();
    EXPECT_FALSE(titled.contains(u"Extracted Document"_s));
    // A title that has been set stays. The same name does not escape "&lt;" a second time, and a
    // different name does not replace it.
    EXPECT_EQ(finalize_document(titled, u"보고서 <1> & 2"_s).text, titled);
    EXPECT_EQ(finalize_document(titled, u"다른 이름"_s).text, titled);
    EXPECT_EQ(finalize_document(titled).text, titled);
    EXPECT_EQ(xml_error(titled), QString());
    // Without a name the title stays.
    EXPECT_TRUE(finalize_document(doc).text.contains(u"<title>Extracted Document</title>"_s));
}

TEST(FinalDocument, MarkerInsideAnOpenMarkersMarkupIsReplacedToo)
{
    // A user's edit put a judged marker into an open one's content.
    const QString line = u"<p><em class=\"llm_gramma_before\" data-prev=\"\" data-next=\"\">x <b>"_s +
                         after({}, u"가"_s, u"나"_s, {}, u"nospaced"_s) + u"</b></em> 끝</p>"_s;
    // The open marker's content is markup here, so its <b> element must survive while both em tags
    // around the words go. Only the outer marker counts as open; the inner one has its verdict.
    const FinalDocument d = finalize_document(line);
    EXPECT_EQ(d.text, u"<p>x <b>가나</b> 끝</p>"_s);
    EXPECT_EQ(d.open_questions, 1);
    EXPECT_EQ(xml_error(d.text), QString());
}

TEST(FinalDocument, WordsThatCompleteAMarkerAreReplacedToo)
{
    // The words of the inner marker finish the opening fragment of the text
    // around it into a before-marker: a final document holds none.
    const QString text = u"<em class=\"llm_gramma_<em class=\"llm_gramma_after\" data-before=\"before\" "
                         "data-result=\"nospaced\">b</em>\" data-before=\"a b\" data-result=\"nospaced\">q</em>"_s;
    // The inner marker's words come from its data-before, not from its content "b", so "before"
    // lands after "llm_gramma_". That completes <em class="llm_gramma_before" ...>q</em>, which
    // leaves "q". One sweep over the original text would miss this second marker, so the search
    // has to go on until none is left.
    const FinalDocument d = finalize_document(text);
    EXPECT_EQ(d.text, u"q"_s);
    // Both markers are counted, the second though it did not exist in the input. Having become a
    // before-marker it is an open question, whatever its data-result says.
    EXPECT_EQ(d.markers, 2);
    EXPECT_EQ(d.open_questions, 1);
    EXPECT_EQ(finalize_document(d.text).text, d.text);
}

TEST(FinalDocument, PlainTextHasOneElementPerLine)
{
    // Title, style, comment and the empty paragraph give no line, <br/> starts a new one, and the
    // div around a paragraph adds none. Runs of spaces and line breaks shrink to one space, but
    // the character from &nbsp; is kept beside the ordinary space. &#xAC00; and &#44032; are the
    // same letter in hex and decimal, and an entity that is not known stays as written.
    const QString doc =
        u"<html><head><title>제목 없음</title><style>p { x: y; }</style></head>\n<body>\n"
        "<!-- 주석 <p>아님</p> -->\n"
        "<h1>  큰   제목 </h1>\n"
        "<p>첫 줄<br/>둘째 줄</p>\n"
        "<p></p>\n"
        "<div><p>안쪽 &#xAC00;&#44032; &nbsp;표 &unknown; a &lt; b</p></div>\n"
        "<p>여러\n    줄에 걸친   문단</p>\n"
        "</body></html>"_s;
    EXPECT_EQ(document_plain_text(doc),
              u"큰 제목\n첫 줄\n둘째 줄\n안쪽 가가 \u00a0표 &unknown; a < b\n여러 줄에 걸친 문단\n"_s);
    // Empty input gives no line at all, not a lone newline.
    EXPECT_EQ(document_plain_text(QString()), QString());
}

TEST(FinalDocument, OpenQuestionsNote)
{
    // No open questions means an empty note, so the command line has nothing to report for a fully
    // judged document.
    EXPECT_EQ(open_questions_note(0), QString());
    EXPECT_EQ(open_questions_note(3), u"판정이 없는 질문 3개는 띄어 썼습니다."_s);
}

TEST(FinalDocumentCli, FinalizeWritesTheXhtmlOrItsText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Gives each run the temporary directory as its configuration directory.
    const auto cli = [&](const QStringList& args) {
        return test::run_cli(QStringList{u"--config-dir"_s, dir.path()} + args);
    };
    // The name has no "_raw", so the title expected below is the whole base name, "_llm_clean"
    // included.
    const QString in = dir.filePath(u"doc_llm_clean.xhtml"_s);
    const QString doc = document(u"<p>"_s + kSpan + u"대한 "_s +
                                 after(u"대한"_s, u"민"_s, u"국"_s, u"만세"_s, u"nospaced"_s) + u" 만세 "_s +
                                 before(u"만세"_s, u"하"_s, u"고"_s, {}) + u"</span></p>"_s);
    write_text_file(in, doc);

    const QString out = dir.filePath(u"doc_final.xhtml"_s);
    const auto r = cli({u"finalize"_s, in, out});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // Titled by the input's name.
    EXPECT_EQ(read_text_file(out), finalize_document(doc, u"doc_llm_clean"_s).text);
    EXPECT_TRUE(read_text_file(out).contains(u"<title>doc_llm_clean</title>"_s));
    // The note goes to the error stream although the run succeeds, which keeps it out of the
    // written file.
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(u"판정이 없는 질문 1개는 띄어 썼습니다."_s)) << r.err.toStdString();

    // --text after the files, as the issue writes it, and before them.
    const QString txt = dir.filePath(u"doc_final.txt"_s);
    for (const QStringList& args : {QStringList{u"finalize"_s, in, txt, u"--text"_s},
                                    QStringList{u"finalize"_s, u"--text"_s, in, txt}}) {
        const auto t = cli(args);
        ASSERT_EQ(t.exit_code, 0) << t.err.toStdString();
        // The judged pair is joined as 민국 and the open one is written apart as 하 고; the head's
        // title is not part of the text.
        EXPECT_EQ(read_text_file(txt), u"대한 민국 만세 하 고\n"_s);
    }

    // A final document finalized again is the same file.
    const auto twice = cli({u"finalize"_s, out, dir.filePath(u"twice.xhtml"_s)});
    ASSERT_EQ(twice.exit_code, 0);
    EXPECT_EQ(test::read_file(dir.filePath(u"twice.xhtml"_s)), test::read_file(out));
    EXPECT_TRUE(twice.err.isEmpty()) << twice.err.toStdString();

    // Exit code 2 means the command itself was wrong, here a missing output path or an unknown
    // option. Code 1 means a proper command that failed, here on an input file that does not
    // exist.
    EXPECT_EQ(cli({u"finalize"_s, in}).exit_code, 2);
    EXPECT_EQ(cli({u"finalize"_s, in, out, u"--bogus"_s}).exit_code, 2);
    const auto missing = cli({u"finalize"_s, dir.filePath(u"none.xhtml"_s), out});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(QString::fromUtf8(missing.err).contains(u"최종본 저장 실패"_s)) << missing.err.toStdString();
}
