// The tag merge on real Korean prose set in narrow columns (tests/fixtures/spacing):
// every break the truth file marks as merged becomes one before-marker with the
// truth's words, in document order, and no other break does.
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"

#include "TestUtil.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace xp;
using namespace Qt::StringLiterals;

namespace {

struct Break {
    int line = 0;   // 1-based raw line that ends at the break
    QString w1, w2, answer;
    bool merged = false;
};

struct Sample {
    QString name;
    QStringList raw_lines;
    QString raw;
    std::vector<Break> breaks;
};

QStringList sample_names()
{
    QStringList names = QDir(test::fixture(u"spacing"_s)).entryList({u"*_raw.xhtml"_s}, QDir::Files, QDir::Name);
    for (QString& n : names) n.chop(QStringLiteral("_raw.xhtml").size());
    return names;
}

Sample load(const QString& name)
{
    Sample s;
    s.name = name;
    s.raw = QString::fromUtf8(test::read_file(test::fixture(u"spacing/"_s + name + u"_raw.xhtml"_s)));
    s.raw_lines = s.raw.split(u'\n');
    const QByteArray truth = test::read_file(test::fixture(u"spacing/"_s + name + u".truth.jsonl"_s));
    for (const QByteArray& line : truth.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << name.toStdString() << ": " << line.toStdString();
        s.breaks.push_back({o.value(u"line"_s).toInt(), o.value(u"w1"_s).toString(), o.value(u"w2"_s).toString(),
                            o.value(u"answer"_s).toString(), o.value(u"merged"_s).toBool()});
    }
    return s;
}

// The words of a raw line's text, tags left out.
QStringList words(const QString& line)
{
    static const QRegularExpression tag(u"<[^>]*>"_s);
    return QString(line).remove(tag).split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
}

// Index of the first line at or after i that is not blank.
qsizetype next_filled(const QStringList& lines, qsizetype i)
{
    while (i < lines.size() && lines[i].trimmed().isEmpty()) ++i;
    return i;
}

bool never_joins_after(QChar c)
{
    return QStringView(u"‘’“”…!\"'.>?").contains(c);
}

} // namespace

TEST(SpacingSamples, TruthFilesDescribeTheirRawDocuments)
{
    const QStringList names = sample_names();
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const Sample s = load(name);
        ASSERT_FALSE(s.breaks.empty());
        const Break* before = nullptr;
        for (const Break& b : s.breaks) {
            SCOPED_TRACE(b.line);
            ASSERT_GT(b.line, 0);
            ASSERT_LT(b.line, s.raw_lines.size());
            if (before) {
                EXPECT_GT(b.line, before->line);
            }
            const QString& first = s.raw_lines[b.line - 1];
            const qsizetype next = next_filled(s.raw_lines, b.line);
            ASSERT_LT(next, s.raw_lines.size());
            EXPECT_EQ(words(first).value(words(first).size() - 1), b.w1);
            EXPECT_EQ(words(s.raw_lines[next]).value(0), b.w2);
            // Both lines are paragraph lines with the same single span, so the
            // merge may join them.
            EXPECT_TRUE(first.startsWith(u"<p><span style=\""_s)) << first.toStdString();
            EXPECT_EQ(first.left(first.indexOf(u'>', 3)), s.raw_lines[next].left(s.raw_lines[next].indexOf(u'>', 3)));
            EXPECT_TRUE(b.answer == u"spaced"_s || b.answer == u"nospaced"_s) << b.answer.toStdString();
            // A break merges unless w1 ends where the merge never joins, or the
            // line was itself joined and held only w2, whose marker then ends it.
            const bool chained = before && before->merged && next_filled(s.raw_lines, before->line) == b.line - 1 &&
                                 words(first).size() == 1;
            EXPECT_EQ(b.merged, !never_joins_after(b.w1.back()) && !chained) << b.w1.toStdString();
            before = &b;
        }
    }
}

TEST(SpacingSamples, MergeMarksExactlyTheMergedBreaksInOrder)
{
    for (const QString& name : sample_names()) {
        SCOPED_TRACE(name.toStdString());
        const Sample s = load(name);
        const auto merged = merge_tag_lines(s.raw);
        ASSERT_TRUE(merged.has_value());
        // The byte path of the batch and the command line gives the same text.
        const auto bytes = merge_tag_lines_utf8(s.raw.toUtf8());
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(QString::fromUtf8(*bytes), *merged);

        std::vector<std::pair<QString, QString>> expected;
        qsizetype removed = 0;  // lines the joins take away: the joined line and blank lines before it
        for (const Break& b : s.breaks) {
            if (!b.merged) continue;
            expected.emplace_back(b.w1, b.w2);
            removed += next_filled(s.raw_lines, b.line) - (b.line - 1);
        }
        std::vector<std::pair<QString, QString>> found;
        for (const JudgementMatch& m : find_judgement_markers(*merged)) found.emplace_back(m.pair.w1, m.pair.w2);
        ASSERT_EQ(found.size(), expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].first, expected[i].first) << "marker " << i + 1;
            EXPECT_EQ(found[i].second, expected[i].second) << "marker " << i + 1;
        }
        const QStringList out_lines = merged->split(u'\n');
        EXPECT_EQ(out_lines.size(), s.raw_lines.size() - removed);

        // Where each raw line went: a joined line and the blank lines before it
        // go into the line above. A break that does not merge stays a line end.
        std::vector<qsizetype> out_index(s.raw_lines.size());
        std::vector<bool> absorbed(s.raw_lines.size(), false);
        for (const Break& b : s.breaks)
            if (b.merged)
                for (qsizetype i = b.line; i <= next_filled(s.raw_lines, b.line); ++i) absorbed[i] = true;
        qsizetype out = -1;
        for (qsizetype i = 0; i < s.raw_lines.size(); ++i) out_index[i] = absorbed[i] ? out : ++out;
        for (const Break& b : s.breaks) {
            if (b.merged) continue;
            SCOPED_TRACE(b.line);
            const qsizetype at = out_index[b.line - 1], next = out_index[next_filled(s.raw_lines, b.line)];
            ASSERT_LT(at, next);
            ASSERT_LT(next, out_lines.size());
            EXPECT_TRUE(out_lines[at].endsWith(b.w1 + u"</span></p>"_s)) << out_lines[at].toStdString();
            EXPECT_EQ(words(out_lines[next]).value(0), b.w2);
        }
    }
}

TEST(SpacingSamples, CoverBothHabitsAndBothAnswers)
{
    // The samples are what the local judge's tests read: a document broken
    // anywhere has both answers, one broken at spaces only "spaced", and some
    // breaks that never become questions.
    bool anywhere = false, spaces = false, unmerged = false;
    for (const QString& name : sample_names()) {
        SCOPED_TRACE(name.toStdString());
        const Sample s = load(name);
        const auto nospaced = std::count_if(s.breaks.begin(), s.breaks.end(),
                                            [](const Break& b) { return b.answer == u"nospaced"_s; });
        unmerged |= std::any_of(s.breaks.begin(), s.breaks.end(), [](const Break& b) { return !b.merged; });
        if (name.startsWith(u"anywhere-"_s)) {
            anywhere = true;
            EXPECT_GT(nospaced, 0);
            EXPECT_LT(nospaced, static_cast<qsizetype>(s.breaks.size()));
        } else {
            ASSERT_TRUE(name.startsWith(u"spaces-"_s));
            spaces = true;
            EXPECT_EQ(nospaced, 0);
        }
    }
    EXPECT_TRUE(anywhere);
    EXPECT_TRUE(spaces);
    EXPECT_TRUE(unmerged);
}
