/*
 * Adds up judgement counts and words the total as one line, showing only the parts that apply.
 */
#include "spacing/JudgeCounts.h"

#include "spacing/TokenUsage.h"

namespace xp {

void JudgeCounts::add(const JudgeCounts& other)
{
    document += other.document;
    dictionary += other.dictionary;
    rule += other.rule;
    asked += other.asked;
    unanswered += other.unanswered;
    // A flag once set stays set, so a mixed total shows both parts.
    hybrid = hybrid || other.hybrid;
    local = local || other.local;
}

QString JudgeCounts::text() const
{
    if (empty()) return QString();
    const auto n = [](int v) { return grouped_number(v); };
    QString out = QStringLiteral("문서·사전 판정 %1개").arg(n(answered_locally()));
    if (answered_locally() > 0)
        out += QStringLiteral(" (문서 %1 · 사전 %2 · 규칙 %3)").arg(n(document), n(dictionary), n(rule));
    if (hybrid) out += QStringLiteral(" · LLM 질문 %1개").arg(n(asked));
    // Tests the flag, not the number, so a "local" run without leftovers still reports 0.
    if (local) out += QStringLiteral(" · 판정이 없는 질문 %1개").arg(n(unanswered));
    return out;
}

} // namespace xp
