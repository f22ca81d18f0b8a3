#pragma once
// Coverage and precision of the local judge on a corpus of correctly spaced
// Korean prose set in narrow columns, truth known:
//   <root>/<habit>/<size>/<name>_raw.xhtml  an extracted document
//   <root>/<habit>/<size>/<name>.truth.jsonl  one line per line break inside a
//     paragraph, in document order: {"w1", "w2", "answer": "spaced"|"nospaced"}
// Each document is merged as the program merges it; the questions the merge
// made are aligned in order with the truth (breaks the merge does not join
// have no question), judged, and counted per marker: answered (coverage) and
// right (precision), by habit and size, source and rule.

#include "ProcessStats.h"
#include "core/TextFile.h"
#include "spacing/LocalJudge.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace xp::test {

struct Tally {
    long questions = 0, answered = 0, right = 0;
    void add(bool was_answered, bool was_right)
    {
        ++questions;
        if (was_answered) ++answered;
        if (was_answered && was_right) ++right;
    }
    double coverage() const { return questions ? double(answered) / double(questions) : 0; }
    double precision() const { return answered ? double(right) / double(answered) : 0; }
};

struct CorpusMeasurement {
    int documents = 0;
    long unaligned = 0;                       // markers without a truth entry
    std::map<std::string, Tally> by_group;    // "anywhere/book", ..., "all"
    std::map<std::string, Tally> by_source;   // "<group> <source>": answered ones only
    std::map<std::string, Tally> by_rule;     // "<habit> <rule>"
    std::vector<std::string> wrong;           // a sample of wrong answers
    double judge_cpu_seconds = 0;             // the judge alone, document index included
    long distinct_questions = 0;
};

struct TruthEntry {
    QString w1, w2;
    bool spaced = true;
};

inline std::vector<TruthEntry> read_truth(const QString& path)
{
    std::vector<TruthEntry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        out.push_back({o.value("w1").toString(), o.value("w2").toString(),
                       o.value("answer").toString() != QStringLiteral("nospaced")});
    }
    return out;
}

// Measures every document under root; false when root holds none.
inline bool measure_corpus(const QString& root, const LocalJudge& judge, CorpusMeasurement& m,
                           size_t wrong_sample = 40, const QString& dump_path = {})
{
    // Every question with its truth and answer, one tab-separated line each,
    // for looking closer at a rule.
    QDirIterator it(root, {QStringLiteral("*_raw.xhtml")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) files << it.next();
    files.sort();
    if (files.isEmpty()) return false;
    QFile dump(dump_path);
    if (!dump_path.isEmpty()) dump.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (const QString& path : files) {
        const QString dir = QFileInfo(path).path();
        const QString size = QFileInfo(dir).fileName();
        const QString habit = QFileInfo(QFileInfo(dir).path()).fileName();
        const QString name = QFileInfo(path).fileName().chopped(int(qstrlen("_raw.xhtml")));
        const auto truth = read_truth(dir + u'/' + name + QStringLiteral(".truth.jsonl"));
        if (truth.empty()) continue;
        QString text;
        try {
            text = read_text_file(path);
        } catch (...) {
            continue;
        }
        const auto merged = merge_tag_lines(text);
        if (!merged) continue;
        const auto markers = find_judgement_markers(*merged);
        std::vector<WordPair> questions;
        std::unordered_set<WordPair> seen;
        for (const auto& mk : markers)
            if (seen.insert(mk.pair).second) questions.push_back(mk.pair);
        const double c0 = thread_cpu_seconds();
        const LocalVerdicts verdicts = judge.judge(*merged, questions);
        m.judge_cpu_seconds += thread_cpu_seconds() - c0;
        m.distinct_questions += long(questions.size());
        ++m.documents;
        const std::string group = (habit + u'/' + size).toStdString();
        size_t t = 0;
        for (const auto& mk : markers) {
            size_t k = t;
            while (k < truth.size() && (truth[k].w1 != mk.pair.w1 || truth[k].w2 != mk.pair.w2)) ++k;
            if (k == truth.size()) {
                ++m.unaligned;
                continue;
            }
            t = k + 1;
            const bool spaced = truth[k].spaced;
            const auto v = verdicts.find(mk.pair);
            const bool answered = v != verdicts.end();
            const bool right = answered && v->second.spaced == spaced;
            if (dump.isOpen())
                dump.write((QStringList{habit, size, name, mk.pair.prev_w, mk.pair.w1, mk.pair.w2, mk.pair.next_w,
                                        spaced ? QStringLiteral("spaced") : QStringLiteral("nospaced"),
                                        answered ? QString::fromLatin1(v->second.rule) : QStringLiteral("-"),
                                        answered ? (right ? QStringLiteral("right") : QStringLiteral("wrong"))
                                                 : QStringLiteral("-")}
                                .join(u'\t') + u'\n').toUtf8());
            for (const std::string& g : {group, std::string("all/") + habit.toStdString(), std::string("all")})
                m.by_group[g].add(answered, right);
            if (!answered) continue;
            const std::string source = source_name(v->second.source).toStdString();
            m.by_source[group + " " + source].add(true, right);
            m.by_source["all " + source].add(true, right);
            m.by_rule[habit.toStdString() + " " + v->second.rule].add(true, right);
            if (!right && m.wrong.size() < wrong_sample)
                m.wrong.push_back(name.toStdString() + ": " + mk.pair.prev_w.toStdString() + " [" +
                                  mk.pair.w1.toStdString() + " | " + mk.pair.w2.toStdString() + "] " +
                                  mk.pair.next_w.toStdString() + "  truth " + (spaced ? "spaced" : "nospaced") +
                                  ", " + v->second.rule);
        }
    }
    return m.documents > 0;
}

inline void print_measurement(const char* title, const CorpusMeasurement& m)
{
    std::printf("\n%s: %d documents, %ld markers without truth; the judge answered %ld distinct questions at "
                "%.0f per second (CPU)\n",
                title, m.documents, m.unaligned, m.distinct_questions,
                m.judge_cpu_seconds > 0 ? double(m.distinct_questions) / m.judge_cpu_seconds : 0.0);
    std::printf("  %-34s %9s %9s %9s\n", "group", "questions", "coverage", "precision");
    for (const auto& [g, t] : m.by_group)
        std::printf("  %-34s %9ld %8.1f%% %9.4f\n", g.c_str(), t.questions, 100 * t.coverage(), t.precision());
    std::printf("  %-34s %9s %9s %9s\n", "source (share of the group)", "answered", "right", "precision");
    for (const auto& [g, t] : m.by_source)
        std::printf("  %-34s %9ld %9ld %9.4f\n", g.c_str(), t.answered, t.right, t.precision());
    std::printf("  %-34s %9s %9s %9s\n", "rule", "answered", "right", "precision");
    for (const auto& [g, t] : m.by_rule)
        std::printf("  %-34s %9ld %9ld %9.4f\n", g.c_str(), t.answered, t.right, t.precision());
    if (!m.wrong.empty()) {
        std::printf("  wrong answers (first %zu):\n", m.wrong.size());
        for (const std::string& w : m.wrong) std::printf("    %s\n", w.c_str());
    }
}

} // namespace xp::test
