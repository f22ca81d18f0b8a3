#pragma once
// Token counts the LLM service reported, summed over the replies of a run
// (chat completions: usage.prompt_tokens / completion_tokens; Ollama:
// prompt_eval_count / eval_count). A reply without a count adds nothing and
// is remembered as unknown, so a sum over replies that did not all report
// reads "at least". Plain value; TokenCounter adds from several threads.

#include <QMetaType>
#include <QString>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace xp {

struct TokenUsage {
    long long input = 0;
    long long output = 0;
    int replies = 0;          // replies counted
    int input_unknown = 0;    // of them, replies without an input count
    int output_unknown = 0;

    void add_reply(std::optional<long long> in, std::optional<long long> out);
    void add(const TokenUsage& other);
    bool empty() const { return replies == 0; }

    // "토큰: 입력 12,345 · 출력 2,345"; a side no reply reported reads
    // "알 수 없음", one that some replies left out "12,345 이상".
    QString text() const;
};

// The counts of one parsed reply body; nullopt for a count it lacks (or one
// that is not a non-negative integer).
std::pair<std::optional<long long>, std::optional<long long>> reply_token_counts(
    const nlohmann::ordered_json& body, bool ollama);

// 12345 -> "12,345".
QString grouped_number(long long n);

// Adds from any thread.
class TokenCounter {
public:
    void add_reply(std::optional<long long> in, std::optional<long long> out);
    TokenUsage total() const;

private:
    mutable std::mutex mutex_;
    TokenUsage usage_;
};

} // namespace xp

Q_DECLARE_METATYPE(xp::TokenUsage)
