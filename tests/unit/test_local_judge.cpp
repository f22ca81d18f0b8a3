// The local judge: rules, document evidence and the dictionary, each only
// where it is safe; the keep-all prior; the document index's notion of a
// word inside a line.
#include "spacing/DocumentIndex.h"
#include "spacing/FinalParagraphs.h"
#include "spacing/HashTables.h"
#include "spacing/LocalJudge.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"
#include "core/TextFile.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>

using namespace xp;

namespace {

const QString kSpan = QStringLiteral("<span style=\"font-family:'Batang';font-size:10.5pt;\">");

// A span of another font with text, closing the paragraph's span before
// it: as a producer sets Latin letters or a coloured piece in a line.
QString other_font(const char16_t* text)
{
    return QStringLiteral("</span><span style=\"font-family:'CMR10';font-size:10.5pt;\">") +
           QString::fromUtf16(text) + QStringLiteral("</span>");
}

QString paragraph(const QString& text) { return QStringLiteral("<p>") + kSpan + text + QStringLiteral("</span></p>\n"); }

// A merged document: each evidence text inside a line (a word on either
// side, so its own words touch no tag), then one element per question with
// its before-marker between two full lines of the page, as the tag merge
// joins them.
QString document(const QStringList& evidence, const std::vector<WordPair>& questions)
{
    QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html>\n<body>\n");
    for (const QString& e : evidence) doc += paragraph(QStringLiteral("그리고 ") + e + QStringLiteral(" 끝"));
    const QString before = QStringLiteral("앞말 ").repeated(14);
    const QString after = QStringLiteral(" 뒷말").repeated(14);
    for (const WordPair& q : questions)
        doc += paragraph(before + q.prev_w + u' ' + before_marker(q) + u' ' + q.next_w + after);
    return doc + QStringLiteral("</body>\n</html>\n");
}

WordPair pair(const char16_t* w1, const char16_t* w2)
{
    return WordPair{QStringLiteral("이전"), QString::fromUtf16(w1), QString::fromUtf16(w2), QStringLiteral("다음")};
}

enum class Expect { Spaced, NoSpaced, None };

struct Case {
    const char* name;
    const char16_t* w1;
    const char16_t* w2;
    QStringList evidence;   // texts standing inside lines of the document
    bool dictionary;        // judge with the Korean dictionary
    Expect expect;
    VerdictSource source = VerdictSource::Rule;
};

const LocalJudge& judge_with_dictionary()
{
    static const LocalJudge judge;
    return judge;
}

// True when a case that needs the dictionary cannot run: a failure where the
// build has libhunspell (hunspell-ko must then be installed), a skip on a
// Windows build made without it.
bool dictionary_missing(const char* name)
{
    if (judge_with_dictionary().has_dictionary()) return false;
#if defined(_WIN32) && defined(XHTMLPREP_TEST_WITHOUT_HUNSPELL)
    std::printf("no Korean dictionary: skipped \"%s\"\n", name);
#else
    ADD_FAILURE() << "no Korean dictionary (hunspell-ko) installed (" << name << ")";
#endif
    return true;
}

const LocalJudge& judge_without_dictionary()
{
    static const LocalJudge judge(LocalJudgeOptions{false, {}});
    return judge;
}

} // namespace

TEST(LocalJudgeTest, AnswersOnlyWhereSafe)
{
    const Case cases[] = {
        {"bare particle", u"사과", u"를", {}, false, Expect::NoSpaced},
        {"a particle in a document that sets particles apart", u"사과", u"를",
         {QStringLiteral("아이콘 을 누르고"), QStringLiteral("단추 를 누르면")}, false, Expect::None},
        {"particle before a comma", u"설정", u"에서,", {}, false, Expect::NoSpaced},
        {"bare ending", u"했", u"습니다.", {}, false, Expect::NoSpaced},
        {"clause punctuation", u"그러나,", u"문서는", {}, false, Expect::Spaced},
        {"a character reference's semicolon is no clause mark", u"&lt;", u"문서", {}, false, Expect::None},
        {"digits and a counter", u"1", u"월에", {}, false, Expect::NoSpaced},
        {"digits and a unit", u"10", u"%", {}, false, Expect::NoSpaced},
        {"digits and a noun", u"10", u"일반", {}, false, Expect::None},
        {"Latin word and a particle", u"XeTeX", u"과", {}, false, Expect::NoSpaced},
        {"closing bracket and a particle", u"(app)", u"에", {}, false, Expect::NoSpaced},
        {"Latin and a particle in a document that writes them apart", u"XeTeX", u"과",
         {QStringLiteral("LibreOffice 의 설정")}, false, Expect::None},
        {"two Latin words", u"GNU", u"Linux", {}, false, Expect::Spaced},
        {"two Latin words after an opening bracket", u"(“GNU", u"Linux", {}, false, Expect::Spaced},
        {"a Latin run glued to Hangul may be one word broken", u"라이브러리(“lib", u"gimp”)는,", {}, false,
         Expect::None},
        {"an address may be broken anywhere", u"www.exam", u"ple.com", {}, false, Expect::None},
        {"a path may be broken anywhere", u"/usr/sh", u"are/doc", {}, false, Expect::None},
        {"a word with a slash after a Latin word", u"Debian", u"GNU/Linux를", {}, false, Expect::Spaced},
        {"a determiner is no particle", u"문서", u"이", {}, false, Expect::None},
        {"joined form inside a line", u"시작", u"하면", {QStringLiteral("다시 시작하면 됩니다")}, false,
         Expect::NoSpaced, VerdictSource::Document},
        {"joined to the stem with another ending inside a line", u"시작", u"하면", {QStringLiteral("다시 시작하는 방법")},
         false, Expect::NoSpaced, VerdictSource::Document},
        {"joined to the stem, but also standing alone", u"대화", u"상자를",
         {QStringLiteral("이 대화상자에서 고릅니다"), QStringLiteral("짧은 대화 끝에")}, false, Expect::None},
        {"no stem evidence for a dependent noun", u"할", u"수", {QStringLiteral("많이 할수록 좋습니다")}, false,
         Expect::None},
        {"a dependent noun joined elsewhere is no witness", u"끌", u"때", {QStringLiteral("창을 끌때 보입니다")}, false,
         Expect::None},
        {"spaced pair inside a line", u"파일을", u"엽니다", {QStringLiteral("먼저 파일을 엽니다")}, false,
         Expect::Spaced, VerdictSource::Document},
        {"joined and spaced both inside lines", u"파일을", u"엽니다",
         {QStringLiteral("먼저 파일을 엽니다"), QStringLiteral("먼저 파일을엽니다")}, false, Expect::None},
        {"the dictionary's fragments", u"컴퓨", u"터에서", {}, true, Expect::NoSpaced, VerdictSource::Dictionary},
        {"a loanword the dictionary lacks, standing alone in the document", u"메일링", u"리스트로",
         {QStringLiteral("데비안 메일링 목록")}, true, Expect::None},
        {"the dictionary's two words behind a particle", u"데이터를", u"저장합니다", {}, true, Expect::Spaced,
         VerdictSource::Dictionary},
        {"a compound the dictionary lacks", u"빗물", u"관리", {}, true, Expect::None},
        {"a compound the dictionary lacks, written joined in the document", u"빗물", u"관리",
         {QStringLiteral("도시의 빗물관리 계획")}, true, Expect::NoSpaced, VerdictSource::Document},
        {"a compound written joined over two spans", u"빗물", u"관리",
         {QStringLiteral("도시의 ") + other_font(u"빗물") + kSpan + QStringLiteral("관리 계획")}, true, Expect::NoSpaced,
         VerdictSource::Document},
        {"the dependent noun 수 that the dictionary joins", u"수", u"없습니다", {}, true, Expect::None},
        {"an auxiliary verb that the dictionary joins", u"포함되어", u"있습니다", {}, true, Expect::None},
        {"a counter that the dictionary joins", u"한", u"가지", {}, true, Expect::None},
        {"a syllable the dictionary takes for a fragment", u"가", u"능한", {}, true, Expect::NoSpaced,
         VerdictSource::Dictionary},
        {"document evidence against the dictionary", u"가", u"능한", {QStringLiteral("이 가 능한")}, true,
         Expect::Spaced, VerdictSource::Document},
        {"document evidence against the dictionary behind a bare noun: no answer", u"재", u"단의",
         {QStringLiteral("이 재 단의")}, true, Expect::None},
        {"a spaced pair behind a bare noun may be a compound spelt both ways", u"도구", u"모음의",
         {QStringLiteral("기본 도구 모음의 단추")}, false, Expect::None},
        {"a verbal noun and its 하다", u"클릭", u"합니다.", {}, true, Expect::NoSpaced, VerdictSource::Dictionary},
        {"a verbal noun and its 하다 where the writer sets them apart", u"클릭", u"합니다.",
         {QStringLiteral("파일을 다운로드 하거나"), QStringLiteral("목록을 탐색 하여"), QStringLiteral("새로 설치 하면")}, true,
         Expect::None},
        {"no dictionary, no fragments", u"컴퓨", u"터에서", {}, false, Expect::None},
        // Two words the dictionary knows, but w2 goes on with w1's ending.
        {"에게 broken in two", u"인어들에", u"게조차도", {}, true, Expect::None},
        {"a word after 에 that is no 에게", u"목록에", u"게시된", {}, true, Expect::Spaced, VerdictSource::Dictionary},
        {"the ending -어야 broken in two", u"구성해", u"야합니다.", {}, true, Expect::None},
        {"a quotative ending after 다 broken off", u"안된다", u"고하는", {}, true, Expect::None},
        {"a connective ending after 다 broken off", u"틀어졌다", u"거나,", {}, true, Expect::None},
        {"the ending -는가 before a particle", u"있는", u"가를", {}, true, Expect::None},
        {"대로 after an adnominal form", u"원하는", u"대로", {}, true, Expect::None},
        {"a contraction of 것은 after an adnominal form", u"있는", u"건", {}, true, Expect::None},
        {"때 after an adnominal form is a dependent noun", u"시작할", u"때마다", {}, true, Expect::Spaced,
         VerdictSource::Dictionary},
        // Before an opening bracket, the space elsewhere is no witness.
        {"the pair without the bracket elsewhere", u"허가서", u"(GNU", {QStringLiteral("일반 허가서 GNU 문서")}, false,
         Expect::None},
        {"a joined form before a bracket", u"모양대로", u"(물결)", {QStringLiteral("원 모양대로(물결) 선")}, false,
         Expect::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dictionary && dictionary_missing(c.name)) continue;
        const LocalJudge& judge = c.dictionary ? judge_with_dictionary() : judge_without_dictionary();
        const WordPair q = pair(c.w1, c.w2);
        const LocalVerdicts verdicts = judge.judge(document(c.evidence, {q}), {q});
        const auto it = verdicts.find(q);
        if (c.expect == Expect::None) {
            EXPECT_EQ(it, verdicts.end()) << "answered by " << (it != verdicts.end() ? it->second.rule : "");
            continue;
        }
        ASSERT_NE(it, verdicts.end());
        EXPECT_EQ(it->second.spaced, c.expect == Expect::Spaced) << it->second.rule;
        EXPECT_EQ(it->second.source, c.source) << it->second.rule;
    }
}

// The words of the question itself (inside its markers, however many) and
// the words at the edges of lines that did not join are no evidence.
TEST(LocalJudgeTest, EvidenceNeverComesFromTheQuestionsOwnWords)
{
    const WordPair q = pair(u"시작", u"하면");
    std::vector<WordPair> markers(3, q);
    QString doc = document({}, markers);
    // "시작하면" at the edges of lines: at the start, at the end, and
    // touching a bold span inside a line.
    doc += paragraph(QStringLiteral("시작하면 됩니다"));
    doc += paragraph(QStringLiteral("그러면 시작하면"));
    doc += QStringLiteral("<p>") + kSpan + QStringLiteral("그러면 </span><span style=\"font-weight:bold;\">시작하면") +
           QStringLiteral("</span></p>\n");
    // An after-marker already judged holds a verdict, not the text.
    doc += paragraph(QStringLiteral("그러면 ") + after_marker(q, QStringLiteral("nospaced")) + QStringLiteral(" 됩니다"));
    EXPECT_TRUE(judge_without_dictionary().judge(doc, {q}).empty());
}

TEST(DocumentIndexTest, CountsOnlyWordsWhollyInsideALine)
{
    struct Row {
        const char* name;
        QString text;
        int words;   // "문서를" counted
        int pairs;   // "문서를 엽니다" counted
    };
    const QString b = QStringLiteral("<b>");
    const Row rows[] = {
        {"inside a line", paragraph(QStringLiteral("먼저 문서를 엽니다 그리고")), 1, 1},
        {"at a line's start", paragraph(QStringLiteral("문서를 엽니다 그리고")), 0, 0},
        {"at a line's end", paragraph(QStringLiteral("먼저 문서를")), 0, 0},
        {"brackets and quotes around it", paragraph(QStringLiteral("먼저 “문서를” 엽니다.) 그리고")), 1, 0},
        {"a tag between the pair", paragraph(QStringLiteral("먼저 문서를 <b>엽니다</b> 그리고")), 1, 0},
        {"a tag inside the word", paragraph(QStringLiteral("먼저 문<b>서를</b> 엽니다 그리고")), 0, 0},
        {"a line feed between the pair", QStringLiteral("a 문서를\n엽니다 b"), 0, 0},
        {"twice", paragraph(QStringLiteral("먼저 문서를 엽니다 그리고 문서를 엽니다 끝")), 2, 2},
        // Spans inside a line: another font or colour for a piece of a word.
        {"a word split over two spans", paragraph(QStringLiteral("먼저 ") + other_font(u"문서") + kSpan +
                                                  QStringLiteral("를 엽니다 그리고")), 1, 1},
        {"a word in a span of its own", paragraph(QStringLiteral("먼저 </span>") + other_font(u"문서를") + kSpan +
                                                   QStringLiteral(" 엽니다 그리고")), 1, 1},
        {"a span that ends at the line's end", paragraph(QStringLiteral("먼저 ") + other_font(u"문서를")), 0, 0},
        {"a raised span after the word", paragraph(QStringLiteral("먼저 문서를<span style=\"vertical-align:super;font-size:0.8em;\">1</span> 엽니다 그리고")), 0, 0},
        {"a marker's words next to spans",
         paragraph(QStringLiteral("먼저 </span>") + other_font(u"앞") +
                   before_marker(WordPair{QStringLiteral("앞"), QStringLiteral("문서를"), QStringLiteral("엽니다"),
                                          QStringLiteral("그리고")}) +
                   kSpan + QStringLiteral(" 그리고 끝")), 0, 0},
        {"a word touching a marker through a span",
         paragraph(QStringLiteral("먼저 </span>") + other_font(u"문서를") +
                   before_marker(WordPair{QStringLiteral("문서를"), QStringLiteral("엽"), QStringLiteral("니다"),
                                          QStringLiteral("끝")}) +
                   kSpan + QStringLiteral(" 그리고 끝")), 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DocumentIndex index;
        index.add_word(QStringLiteral("문서를"));
        index.add_pair(QStringLiteral("문서를"), QStringLiteral("엽니다"));
        ASSERT_TRUE(index.scan(r.text));
        EXPECT_EQ(index.word_count(QStringLiteral("문서를")), r.words);
        EXPECT_EQ(index.pair_count(QStringLiteral("문서를"), QStringLiteral("엽니다")), r.pairs);
    }
}

// Breaks at spaces between whole eojeol, none of whose words stands
// elsewhere in the document: the first dozen of them, the rest.
const char16_t* const kSpacedWords[][2] = {
    {u"문서를", u"엽니다"}, {u"설정을", u"바꾸면"}, {u"화면에", u"나타납니다"}, {u"파일의", u"이름을"},
    {u"메뉴에서", u"선택하십시오"}, {u"새로운", u"창이"}, {u"모든", u"항목이"}, {u"다음과", u"같이"},
    {u"오른쪽", u"단추를"}, {u"글꼴", u"크기를"}, {u"목록에서", u"고릅니다"}, {u"표를", u"만들려면"},
    {u"데이터를", u"입력한"}, {u"서식을", u"지정합니다"},
    {u"그림을", u"넣으려면"}, {u"문단의", u"간격을"}, {u"페이지를", u"인쇄하는"}, {u"도구", u"모음에서"},
    {u"단추를", u"누르면"}, {u"내용을", u"확인하고"}, {u"검색할", u"낱말을"}, {u"열의", u"너비를"},
    {u"셀을", u"고른"}, {u"대화", u"상자가"}, {u"행을", u"지우면"}, {u"이름이", u"바뀐"},
    {u"차트의", u"제목은"}, {u"글자", u"색을"}, {u"여백을", u"줄이려면"}, {u"쪽", u"번호를"},
    {u"머리글에", u"넣을"}, {u"그리기", u"도구를"},
};

std::vector<WordPair> spaced_pairs(size_t count)
{
    std::vector<WordPair> out;
    for (size_t i = 0; i < count && i < std::size(kSpacedWords); ++i)
        out.push_back(pair(kSpacedWords[i][0], kSpacedWords[i][1]));
    return out;
}

// A document set at spaces only: its questions almost never get an "inside
// a word" answer, so every break is a space; a document set anywhere keeps
// its open questions open.
TEST(LocalJudgeTest, KeepAllPriorOnADocumentSetAtSpaces)
{
    const std::vector<WordPair> spaces_only = spaced_pairs(std::size(kSpacedWords));
    const LocalVerdicts verdicts = judge_without_dictionary().judge(document({}, spaces_only), spaces_only);
    ASSERT_EQ(verdicts.size(), spaces_only.size());
    for (const auto& [q, v] : verdicts) {
        EXPECT_TRUE(v.spaced) << q.w1.toStdString();
        EXPECT_STREQ(v.rule, "keep-all");
    }

    // A producer that keeps Korean words whole still breaks a Latin run
    // glued to Hangul, or an address, where it finds no room: those stay open.
    std::vector<WordPair> with_latin = spaces_only;
    const WordPair glued = pair(u"라이브러리(“lib", u"gimp”)는");
    const WordPair address = pair(u"https://www.exam", u"ple.org/");
    with_latin.push_back(glued);
    with_latin.push_back(address);
    const LocalVerdicts latin = judge_without_dictionary().judge(document({}, with_latin), with_latin);
    EXPECT_EQ(latin.size(), spaces_only.size());
    EXPECT_EQ(latin.count(glued), 0u);
    EXPECT_EQ(latin.count(address), 0u);

    // The same open questions among breaks inside words stay open.
    std::vector<WordPair> anywhere = spaces_only;
    for (const char16_t* particle : {u"를", u"에서", u"으로", u"의", u"는", u"을", u"에게", u"까지"})
        anywhere.push_back(pair(u"사과", particle));
    const LocalVerdicts mixed = judge_without_dictionary().judge(document({}, anywhere), anywhere);
    for (const WordPair& q : spaces_only) EXPECT_EQ(mixed.count(q), 0u) << q.w1.toStdString();
    EXPECT_EQ(mixed.size(), 8u);
}

// Whether the prior sets a document at spaces only must not hang on the
// sources at hand: without the dictionary few questions get an "inside a
// word" answer in any document, so a short one, or one whose first words
// seldom plainly end an eojeol, is no proof.
TEST(LocalJudgeTest, KeepAllPriorNeedsEvidenceThatHoldsWithoutTheDictionary)
{
    // Bare nouns and fragments before the breaks, as in a document broken
    // anywhere whose fragments stand nowhere else.
    const char16_t* const bare[][2] = {
        {u"저장", u"메뉴"}, {u"함수", u"마법사"}, {u"스크롤", u"막대"}, {u"기존", u"이름"}, {u"누릅니", u"다."},
        {u"이", u"렇게"}, {u"자동", u"완성"}, {u"선", u"택하여"}, {u"도구", u"모음"}, {u"대화", u"상자"},
        {u"글꼴", u"크기"}, {u"문서", u"서식"}, {u"화", u"면에"}, {u"설", u"정을"}, {u"데이", u"터를"},
        {u"오른", u"쪽에"}, {u"페이", u"지를"}, {u"그리기", u"개체"}, {u"차트", u"제목"}, {u"표", u"계산"},
        {u"머리", u"글에"}, {u"바닥", u"글의"}, {u"목", u"록에서"}, {u"단", u"추를"}, {u"셀", u"범위"},
        {u"열", u"너비"}, {u"행", u"높이"}, {u"쪽", u"번호"}, {u"여", u"백을"}, {u"색", u"상을"},
    };
    std::vector<WordPair> fragments;
    for (const auto& w : bare) fragments.push_back(pair(w[0], w[1]));

    struct PriorCase {
        const char* name;
        std::vector<WordPair> questions;
        bool dictionary;
        bool keep_all;
    };
    const PriorCase cases[] = {
        {"a dozen whole eojeol, with the dictionary", spaced_pairs(14), true, true},
        {"a dozen whole eojeol, without it", spaced_pairs(14), false, false},
        {"thirty whole eojeol, without it", spaced_pairs(std::size(kSpacedWords)), false, true},
        {"thirty bare nouns and fragments, without it", fragments, false, false},
    };
    for (const PriorCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dictionary && dictionary_missing(c.name)) continue;
        const LocalJudge& judge = c.dictionary ? judge_with_dictionary() : judge_without_dictionary();
        const LocalVerdicts verdicts = judge.judge(document({}, c.questions), c.questions);
        size_t keep_all = 0;
        for (const auto& [q, v] : verdicts)
            if (std::string_view(v.rule) == "keep-all") {
                ++keep_all;
                EXPECT_TRUE(v.spaced) << q.w1.toStdString();
            }
        if (c.keep_all) {
            EXPECT_EQ(verdicts.size(), c.questions.size());
            EXPECT_GT(keep_all, 0u);
        } else {
            EXPECT_EQ(keep_all, 0u);
        }
    }
}

TEST(LocalJudgeTest, StopsWhenTheRunningFlagIsCleared)
{
    const WordPair q = pair(u"사과", u"를");
    const std::atomic<bool> running{false};
    EXPECT_TRUE(judge_without_dictionary().judge(document({}, {q}), {q}, &running).empty());
    const std::atomic<bool> still{true};
    EXPECT_EQ(judge_without_dictionary().judge(document({}, {q}), {q}, &still).size(), 1u);
}

TEST(LocalJudgeTest, WithoutDictionaryFolderTheJudgeHasNone)
{
    const LocalJudge judge(LocalJudgeOptions{true, QStringLiteral("/nonexistent-dictionary-folder")});
    EXPECT_FALSE(judge.has_dictionary());
    const WordPair q = pair(u"GNU", u"Linux");
    EXPECT_EQ(judge.judge(document({}, {q}), {q}).size(), 1u);
}

// The index's tables keep every key through their growth, and tell absent
// keys, also keys that share a hash slot's neighbourhood or a prefix.
TEST(HashTablesTest, KeepEveryKeyThroughGrowth)
{
    std::vector<QString> words;
    for (int i = 0; i < 5000; ++i) words.push_back(QStringLiteral("낱말%1").arg(i));
    WordTable table;
    for (int i = 0; i < int(words.size()); ++i) EXPECT_EQ(table.insert(words[size_t(i)], i), i);
    // Inserting again keeps the first number.
    EXPECT_EQ(table.insert(words[7], 99999), 7);
    for (int i = 0; i < int(words.size()); ++i) ASSERT_EQ(table.find(words[size_t(i)]), i) << i;
    const QString absent[] = {QStringLiteral("낱말"), QStringLiteral("낱말5000"), QStringLiteral("낱말00"), QString()};
    for (const QString& a : absent) EXPECT_EQ(table.find(a), WordTable::kAbsent) << a.toStdString();

    PairTable pairs;
    for (std::uint64_t k = 0; k < 5000; ++k) pairs.add(k << 32 | (k * 7));
    for (std::uint64_t k = 0; k < 5000; ++k) {
        int* c = pairs.find(k << 32 | (k * 7));
        ASSERT_NE(c, nullptr) << k;
        *c += int(k);
    }
    EXPECT_EQ(pairs.count(42ull << 32 | 294), 42);
    EXPECT_EQ(pairs.find(42ull << 32 | 295), nullptr);
    EXPECT_EQ(pairs.count(5000ull << 32), 0);
}

// The spacing samples (real prose set in narrow columns, the answer of
// every break known), merged as the program merges them: every answer the
// judge gives is the right one, with the dictionary and without, and with
// it a document set at spaces only is answered whole.
TEST(LocalJudgeTest, SamplesOfRealProse)
{
    const QDir dir(xp::test::fixture(QStringLiteral("spacing")));
    const QStringList raws = dir.entryList({QStringLiteral("*_raw.xhtml")}, QDir::Files, QDir::Name);
    if (raws.isEmpty()) {
        GTEST_SKIP() << "no spacing samples in " << dir.path().toStdString();
    }
    for (const QString& raw : raws) {
        SCOPED_TRACE(raw.toStdString());
        const QString name = raw.chopped(int(qstrlen("_raw.xhtml")));
        QFile truth_file(dir.filePath(name + QStringLiteral(".truth.jsonl")));
        ASSERT_TRUE(truth_file.open(QIODevice::ReadOnly));
        std::vector<std::pair<WordPair, bool>> truth;   // merged breaks: (w1, w2) and spaced
        while (!truth_file.atEnd()) {
            const QJsonObject o = QJsonDocument::fromJson(truth_file.readLine()).object();
            if (o.isEmpty() || !o.value("merged").toBool()) continue;
            truth.push_back({WordPair{{}, o.value("w1").toString(), o.value("w2").toString(), {}},
                             o.value("answer").toString() == QStringLiteral("spaced")});
        }
        const auto merged = merge_tag_lines(read_text_file(dir.filePath(raw)));
        ASSERT_TRUE(merged);
        const auto markers = find_judgement_markers(*merged);
        ASSERT_EQ(markers.size(), truth.size());
        std::vector<WordPair> questions;
        for (const auto& m : markers)
            if (std::find(questions.begin(), questions.end(), m.pair) == questions.end()) questions.push_back(m.pair);
        for (const bool with_dictionary : {true, false}) {
            SCOPED_TRACE(with_dictionary ? "with the dictionary" : "without the dictionary");
            if (with_dictionary && dictionary_missing("samples")) continue;
            const LocalJudge& judge = with_dictionary ? judge_with_dictionary() : judge_without_dictionary();
            const LocalVerdicts verdicts = judge.judge(*merged, questions);
            size_t answered = 0;
            for (size_t i = 0; i < markers.size(); ++i) {
                const WordPair& q = markers[i].pair;
                ASSERT_EQ(q.w1, truth[i].first.w1);
                ASSERT_EQ(q.w2, truth[i].first.w2);
                const auto it = verdicts.find(q);
                if (it == verdicts.end()) continue;
                ++answered;
                EXPECT_EQ(it->second.spaced, truth[i].second)
                    << q.w1.toStdString() << " | " << q.w2.toStdString() << " answered by " << it->second.rule;
            }
            EXPECT_GT(answered, 0u);
            // Short samples: only the dictionary's answers show enough of
            // the habit to answer a document set at spaces whole.
            if (with_dictionary && name.startsWith(QStringLiteral("spaces-"))) {
                EXPECT_EQ(answered, markers.size());
            }
        }
    }
}

// The batch judges several files at once with the one judge of the process
// and its one dictionary: every thread gets the answers a lone run gets.
TEST(LocalJudgeTest, OneJudgeServesSeveralThreadsAtOnce)
{
    const QDir dir(xp::test::fixture(QStringLiteral("spacing")));
    const QStringList raws = dir.entryList({QStringLiteral("*_raw.xhtml")}, QDir::Files, QDir::Name);
    if (raws.isEmpty()) {
        GTEST_SKIP() << "no spacing samples in " << dir.path().toStdString();
    }
    struct Document {
        QString text;
        std::vector<WordPair> questions;
        LocalVerdicts alone;
    };
    std::vector<Document> docs;
    for (const QString& raw : raws) {
        const auto merged = merge_tag_lines(read_text_file(dir.filePath(raw)));
        ASSERT_TRUE(merged) << raw.toStdString();
        Document d{*merged, {}, {}};
        for (const auto& m : find_judgement_markers(d.text))
            if (std::find(d.questions.begin(), d.questions.end(), m.pair) == d.questions.end())
                d.questions.push_back(m.pair);
        d.alone = judge_with_dictionary().judge(d.text, d.questions);
        ASSERT_FALSE(d.alone.empty()) << raw.toStdString();
        docs.push_back(std::move(d));
    }

    constexpr int kThreads = 4;
    std::vector<std::vector<LocalVerdicts>> got(kThreads);
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts at another document, so different lookups
            // meet in the dictionary.
            for (size_t k = 0; k < docs.size(); ++k) {
                const Document& d = docs[(k + size_t(t)) % docs.size()];
                got[size_t(t)].push_back(judge_with_dictionary().judge(d.text, d.questions, &running));
            }
        });
    }
    for (std::thread& th : threads) th.join();

    const auto same = [](const LocalVerdicts& a, const LocalVerdicts& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [q, v] : a) {
            const auto it = b.find(q);
            if (it == b.end() || it->second.spaced != v.spaced || it->second.source != v.source) return false;
        }
        return true;
    };
    for (int t = 0; t < kThreads; ++t)
        for (size_t k = 0; k < docs.size(); ++k)
            EXPECT_TRUE(same(got[size_t(t)][k], docs[(k + size_t(t)) % docs.size()].alone))
                << "thread " << t << ", " << raws[qsizetype((k + size_t(t)) % docs.size())].toStdString();
}

// A question behind a line its writer ended short (a title page: a name, a
// date) is a break between two words, where the final document splits the
// paragraph too; behind a full line of the column it stays open.
TEST(LocalJudgeTest, ShortLineBeforeAQuestion)
{
    const QString full = QStringLiteral("이 줄은 단의 너비를 다 채우도록 길게 쓴 본문의 한 줄이다 ");
    const WordPair q{QStringLiteral("안내"), QStringLiteral("홍길동"), QStringLiteral("대표필자"),
                     QStringLiteral("씀")};
    struct Row {
        const char* name;
        QStringList lines_before;   // the text before the question, one entry per place of it
        bool answered;
        bool final_split;           // the final document ends a paragraph behind w1
    };
    const Row rows[] = {
        {"a short title line", {QStringLiteral("한국어 조판 안내 ")}, true, true},
        {"a full line of the column", {full + QStringLiteral("안내 ")}, false, false},
        {"short at one place, full at another", {QStringLiteral("한국어 조판 안내 "), full + QStringLiteral("안내 ")},
         false, true},
        // Short by a few words only: a typesetter may have found no room
        // for the next word there, also inside a word.
        {"a line short by a few words", {QStringLiteral("너비를 다 채우도록 길게 안내 ")}, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QString doc = QStringLiteral("<html>\n<body>\n");
        for (int i = 0; i < 8; ++i) doc += paragraph(full.trimmed());
        for (const QString& before : r.lines_before)
            doc += paragraph(before + before_marker(q) + QStringLiteral(" 씀 ") + full);
        doc += QStringLiteral("</body>\n</html>\n");
        EXPECT_EQ(join_paragraph_lines(doc).contains(QStringLiteral("홍길동</span></p>")), r.final_split);
        const LocalVerdicts verdicts = judge_without_dictionary().judge(doc, {q});
        const auto it = verdicts.find(q);
        if (!r.answered) {
            EXPECT_EQ(it, verdicts.end()) << "answered by " << (it != verdicts.end() ? it->second.rule : "");
            continue;
        }
        ASSERT_NE(it, verdicts.end());
        EXPECT_TRUE(it->second.spaced);
        EXPECT_EQ(it->second.source, VerdictSource::Rule);
        EXPECT_STREQ(it->second.rule, "short-line");
    }
}
