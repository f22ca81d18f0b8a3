#pragma once
// Where the answers of "hybrid" and "local" judgement runs came from: the
// distinct questions each source of the local judge answered, how many went
// to the LLM and how many a "local" run left for the reviewer. Plain value;
// a batch adds up the counts of its files.

#include <QMetaType>
#include <QString>

namespace xp {

struct JudgeCounts {
    int document = 0;     // answered from the document itself
    int dictionary = 0;   // answered by the Korean dictionary
    int rule = 0;         // answered by a grammar or typography rule
    int asked = 0;        // sent to the LLM ("hybrid")
    int unanswered = 0;   // left as before-markers ("local")
    bool hybrid = false;  // a "hybrid" run is among the counted ones
    bool local = false;   // a "local" run is among the counted ones

    int answered_locally() const { return document + dictionary + rule; }
    // No "hybrid" or "local" run was counted.
    bool empty() const { return !hybrid && !local; }
    void add(const JudgeCounts& other);

    // "문서·사전 판정 412개 (문서 200 · 사전 100 · 규칙 112) · LLM 질문 188개";
    // with a "local" run "· 판정이 없는 질문 N개" instead of (or besides) the
    // LLM part. Empty when empty().
    QString text() const;
};

} // namespace xp

Q_DECLARE_METATYPE(xp::JudgeCounts)
