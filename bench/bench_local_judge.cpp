// The local judge over a merged document of more than 50 MB (about 200,000
// distinct questions), the document index included: at least 200,000
// questions per second on one core, with the Korean dictionary and without.
// The dictionary itself is loaded before the runs (once per process in the
// program too).
//
// When the development corpus is there (XHTMLPREP_SPACING_CORPUS, default
// build-corpus/spacing in the source tree; the held-out set from
// XHTMLPREP_SPACING_HELDOUT, default build-corpus/spacing-heldout; the set of
// another genre from XHTMLPREP_SPACING_GENRE, default
// build-corpus/spacing-genre: scripts/make-spacing-corpus.sh), the
// program also prints the judge's coverage and precision on it, by habit
// and size, source and rule (XHTMLPREP_SPACING_NO_DICTIONARY=1: without the
// dictionary; XHTMLPREP_SPACING_WRONG=N lists the first N wrong answers).
#include "BenchCapture.h"
#include "LocalJudgeCorpus.h"
#include "ProcessStats.h"
#include "spacing/LocalJudge.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"

#include <QCoreApplication>
#include <QDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <unordered_set>
#include <vector>

using xp::test::thread_cpu_seconds;

namespace {

constexpr double kMinQuestionsPerSecond = 200000;
constexpr qsizetype kDocumentBytes = 52 * 1000 * 1000;

// Korean eojeol built from common nouns, verb stems, particles and endings,
// so the dictionary sees real words and fragments of them, as in a book.
const char16_t* const kNouns[] = {
    u"문서", u"파일", u"프로그램", u"사용자", u"데이터", u"설정", u"시스템", u"기능", u"화면", u"버튼",
    u"메뉴", u"명령", u"옵션", u"항목", u"목록", u"표", u"글꼴", u"문단", u"페이지", u"그림",
    u"서식", u"창", u"도구", u"보기", u"편집", u"삽입", u"저장", u"인쇄", u"검색", u"변경",
    u"패키지", u"배포판", u"설치", u"커널", u"네트워크", u"서버", u"주소", u"이름", u"내용", u"방법",
    u"경우", u"부분", u"문제", u"정보", u"관리", u"사람", u"질문", u"답변", u"필드", u"레코드",
};
const char16_t* const kParticles[] = {u"", u"을", u"를", u"은", u"는", u"이", u"가", u"의", u"에", u"에서",
                                      u"으로", u"로", u"와", u"과", u"도", u"만", u"에는", u"까지"};
const char16_t* const kVerbs[] = {u"선택합니다", u"누릅니다", u"사용하려면", u"표시됩니다", u"지정합니다",
                                  u"변경하면", u"있습니다", u"없습니다", u"만들어", u"입력한", u"열고",
                                  u"설치하는", u"실행하십시오", u"확인하고", u"바꾸려면", u"나타납니다"};

// Syllables of Sino-Korean nouns: two or three of them make a noun, most of
// them unknown to the dictionary, as a book's rarer words are.
constexpr char16_t kRoots[] = u"가간감강개거건검결경계고공과관교구국권규기난남내노단대도동등량력련론료류리명문물미반방배법변보복본부분비사산상생서선설성세소속수순시식신실심안양어업역연영예오완외요용운원위유율음의이인일자작장재전점정제조종주중증지직진질차참창처체초총최추축출치탄태통특판편평포표품하학한합항해행향현형호화확환활회효후";

QString make_word(std::mt19937& rng)
{
    if (rng() % 4 == 0) return QString::fromUtf16(kVerbs[rng() % std::size(kVerbs)]);
    QString w;
    if (rng() % 3 == 0) {
        const int n = 2 + int(rng() % 2);
        for (int i = 0; i < n; ++i) w += QChar(kRoots[rng() % (std::size(kRoots) - 1)]);
    } else {
        w = QString::fromUtf16(kNouns[rng() % std::size(kNouns)]);
        if (rng() % 3 == 0) w += QString::fromUtf16(kNouns[rng() % std::size(kNouns)]);   // compounds
    }
    return w + QString::fromUtf16(kParticles[rng() % std::size(kParticles)]);
}

// An extracted document whose paragraphs are set in columns of about 30
// characters, breaking anywhere between two letters, merged as the program
// merges it.
QString make_merged_document(qsizetype bytes)
{
    std::mt19937 rng(7);
    const QString span = QStringLiteral("<span style=\"font-family:'Batang';font-size:10.5pt;\">");
    QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html>\n<body>\n");
    qsizetype utf8 = doc.size();
    while (utf8 < bytes) {
        QString para;
        const int words = 20 + int(rng() % 60);
        for (int i = 0; i < words; ++i) {
            if (i) para += u' ';
            para += make_word(rng);
        }
        para += u'.';
        QString lines;
        qsizetype at = 0;
        while (at < para.size()) {
            qsizetype len = std::min<qsizetype>(para.size() - at, 26 + qsizetype(rng() % 8));
            // Never leave a space at a line's edge.
            while (at + len < para.size() && (para[at + len] == u' ' || para[at + len - 1] == u' ')) ++len;
            const QString piece = para.mid(at, len).trimmed();
            lines += QStringLiteral("<p>") + span + piece + QStringLiteral("</span></p>\n");
            at += len;
        }
        doc += lines;
        utf8 += lines.toUtf8().size();
    }
    doc += QStringLiteral("</body>\n</html>\n");
    return *xp::merge_tag_lines(doc);
}

struct Workload {
    QString document;
    std::vector<xp::WordPair> questions;
    double mb = 0;
};

const Workload& workload()
{
    static const Workload w = [] {
        Workload out;
        out.document = make_merged_document(kDocumentBytes);
        std::unordered_set<xp::WordPair> seen;
        for (const auto& m : xp::find_judgement_markers(out.document))
            if (seen.insert(m.pair).second) out.questions.push_back(m.pair);
        out.mb = double(out.document.toUtf8().size()) / 1e6;
        return out;
    }();
    return w;
}

struct Figure {
    std::vector<double> cpu;
    size_t answered = 0;
};
std::map<std::string, Figure> g_figures;

void BM_LocalJudge(benchmark::State& state, bool with_dictionary)
{
    const Workload& w = workload();
    xp::LocalJudgeOptions options;
    options.use_dictionary = with_dictionary;
    const xp::LocalJudge judge(options);
    if (with_dictionary && !judge.has_dictionary()) {
        state.SkipWithError("no Korean dictionary installed");
        return;
    }
    Figure& fig = g_figures[with_dictionary ? "with dictionary" : "without dictionary"];
    for (auto _ : state) {
        const double c0 = thread_cpu_seconds();
        const auto verdicts = judge.judge(w.document, w.questions);
        fig.cpu.push_back(thread_cpu_seconds() - c0);
        fig.answered = verdicts.size();
        benchmark::DoNotOptimize(verdicts);
    }
    state.counters["questions"] = double(w.questions.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.questions.size()));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

QString corpus_folder(const char* variable, const char* fallback)
{
    const QByteArray set = qgetenv(variable);
    if (!set.isEmpty()) return QString::fromLocal8Bit(set);
    return QDir(QStringLiteral(XHTMLPREP_SOURCE_DIR)).filePath(QString::fromLatin1(fallback));
}

} // namespace

BENCHMARK_CAPTURE(BM_LocalJudge, with_dictionary, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LocalJudge, without_dictionary, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    xp::test::initialize_interleaved(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool ok = true;
    if (!g_figures.empty()) {
        const Workload& w = workload();
        std::printf("\nLocal judge on a merged document of %.1f MB with %zu distinct questions (median CPU time)\n",
                    w.mb, w.questions.size());
        for (const auto& [name, f] : g_figures) {
            const double rate = double(w.questions.size()) / median(f.cpu);
            ok = xp::test::report_bound(("questions per second, " + name).c_str(), rate, kMinQuestionsPerSecond,
                                        "q/s", xp::test::Bound::AtLeast) && ok;
            std::printf("  %s: %zu answered\n", name.c_str(), f.answered);
        }
    }

    // XHTMLPREP_SPACING_NO_DICTIONARY=1 measures the judge without it.
    xp::LocalJudgeOptions options;
    options.use_dictionary = qEnvironmentVariableIntValue("XHTMLPREP_SPACING_NO_DICTIONARY") == 0;
    const xp::LocalJudge judge(options);
    for (const auto& [title, variable, fallback] :
         {std::tuple{"Development corpus", "XHTMLPREP_SPACING_CORPUS", "build-corpus/spacing"},
          std::tuple{"Held-out corpus", "XHTMLPREP_SPACING_HELDOUT", "build-corpus/spacing-heldout"},
          std::tuple{"Genre corpus", "XHTMLPREP_SPACING_GENRE", "build-corpus/spacing-genre"}}) {
        const QString folder = corpus_folder(variable, fallback);
        xp::test::CorpusMeasurement m;
        const size_t wrong = size_t(qEnvironmentVariableIntValue("XHTMLPREP_SPACING_WRONG"));
        if (xp::test::measure_corpus(folder, judge, m, wrong, qEnvironmentVariable("XHTMLPREP_SPACING_DUMP")))
            print_measurement((std::string(title) + " (" + folder.toStdString() + ")").c_str(), m);
        else
            std::printf("\n%s: none at %s\n", title, qPrintable(folder));
    }
    return ok ? 0 : 1;
}
