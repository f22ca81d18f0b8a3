#include "spacing/LocalJudge.h"

namespace xp {

QString source_name(VerdictSource source)
{
    switch (source) {
    case VerdictSource::Document: return QStringLiteral("document");
    case VerdictSource::Dictionary: return QStringLiteral("dictionary");
    case VerdictSource::Rule: return QStringLiteral("rule");
    case VerdictSource::Llm: return QStringLiteral("llm");
    case VerdictSource::None: break;
    }
    return {};
}

VerdictSource source_from_name(QStringView name)
{
    if (name == u"document") return VerdictSource::Document;
    if (name == u"dictionary") return VerdictSource::Dictionary;
    if (name == u"rule") return VerdictSource::Rule;
    if (name == u"llm") return VerdictSource::Llm;
    return VerdictSource::None;
}

QString judge_mode_name(JudgeMode mode)
{
    switch (mode) {
    case JudgeMode::Hybrid: return QStringLiteral("hybrid");
    case JudgeMode::Local: return QStringLiteral("local");
    case JudgeMode::Llm: break;
    }
    return QStringLiteral("llm");
}

std::optional<JudgeMode> judge_mode_from_name(QStringView name)
{
    if (name == u"llm") return JudgeMode::Llm;
    if (name == u"hybrid") return JudgeMode::Hybrid;
    if (name == u"local") return JudgeMode::Local;
    return std::nullopt;
}

struct LocalJudge::Impl {};

LocalJudge::LocalJudge() : impl_(std::make_unique<Impl>()) {}
LocalJudge::~LocalJudge() = default;

bool LocalJudge::has_dictionary() const { return false; }

// First version: only the sentence and clause punctuation rule. A word that
// ends a sentence or clause is followed by a space.
LocalVerdicts LocalJudge::judge(QStringView, const std::vector<WordPair>& questions,
                                const std::atomic<bool>* running) const
{
    LocalVerdicts out;
    for (const WordPair& q : questions) {
        if (running && !running->load()) break;
        if (q.w1.endsWith(u',') || q.w1.endsWith(u';') || q.w1.endsWith(u':'))
            out.emplace(q, LocalVerdict{true, VerdictSource::Rule, "punctuation"});
    }
    return out;
}

} // namespace xp
