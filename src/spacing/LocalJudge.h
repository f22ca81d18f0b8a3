#pragma once
// The local judge: answers spacing questions without an LLM, from the
// document itself (the joined word or the spaced pair standing inside a line
// elsewhere in the same document), the Korean dictionary (hunspell-ko) and
// Korean grammar and typography rules. Every answer is "spaced" or
// "nospaced" with the source it came from; a question it cannot settle
// confidently gets no answer and is left for the LLM or the reviewer.
//
// Plain Qt Core; const after construction, so one judge may serve several
// threads at once.

#include "spacing/Markers.h"

#include <QString>
#include <QStringView>

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace xp {

// Where a verdict came from. Written as data-source="..." on the after-markers
// of "hybrid" and "local" runs; None is a marker without that attribute.
enum class VerdictSource { None, Document, Dictionary, Rule, Llm };

// "document", "dictionary", "rule", "llm"; empty for None.
QString source_name(VerdictSource source);
// The inverse of source_name; None for any other text.
VerdictSource source_from_name(QStringView name);

// How a judgement run settles its questions (setting judge_mode).
//   Llm:    every question goes to the LLM (the default);
//   Hybrid: the local judge first, the LLM gets only what it leaves;
//   Local:  the local judge alone; what it leaves stays a before-marker.
enum class JudgeMode { Llm, Hybrid, Local };

// "llm", "hybrid", "local".
QString judge_mode_name(JudgeMode mode);
// The inverse of judge_mode_name; nullopt for any other text.
std::optional<JudgeMode> judge_mode_from_name(QStringView name);

struct LocalVerdict {
    bool spaced = true;   // true: "spaced", false: "nospaced"
    VerdictSource source = VerdictSource::Rule;
    // Short name of the rule or evidence that gave the answer ("punctuation",
    // "particle", "document-joined", ...), for measurement and the log.
    const char* rule = "";
};
using LocalVerdicts = std::unordered_map<WordPair, LocalVerdict>;

struct LocalJudgeOptions {
    // Whether to use the Korean dictionary at all.
    bool use_dictionary = true;
    // The folder with ko.aff and ko.dic; empty: the program's dictionary
    // (KoreanDictionary::find_folder), loaded once per process.
    QString dictionary_folder;
};

class LocalJudge {
public:
    // Uses the Korean dictionary when one is installed (see
    // KoreanDictionary::find_folder); without it the judge answers from the
    // document and the rules only.
    LocalJudge();
    explicit LocalJudge(const LocalJudgeOptions& options);
    ~LocalJudge();
    LocalJudge(const LocalJudge&) = delete;
    LocalJudge& operator=(const LocalJudge&) = delete;

    // document: the text of the judged file as the judgement run reads it
    // (markup, before-markers and after-markers included). questions: its
    // distinct questions. Returns an answer for each question it settles and
    // none for the others. Returns early, with no answers (the caller
    // treats the run as stopped), when running is given and found cleared.
    LocalVerdicts judge(QStringView document, const std::vector<WordPair>& questions,
                        const std::atomic<bool>* running = nullptr) const;

    // Whether this judge has the dictionary.
    bool has_dictionary() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace xp
