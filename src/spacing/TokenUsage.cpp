/*
 * Turns the token figures of LLM replies into running sums and a Korean status text.
 * reply_token_counts reads two optional counts from a parsed body, add_reply books them, and text
 * shows each sum as exact, as a lower bound or as unknown. TokenCounter puts one TokenUsage behind
 * a mutex so that several threads can book into it.
 */
#include "spacing/TokenUsage.h"

#include <limits>

namespace xp {

// replies rises even when both counts are missing, so neither unknown counter can outgrow it; side
// compares the two.
void TokenUsage::add_reply(std::optional<long long> in, std::optional<long long> out)
{
    ++replies;
    if (in) input += *in;
    else ++input_unknown;
    if (out) output += *out;
    else ++output_unknown;
}

void TokenUsage::add(const TokenUsage& other)
{
    input += other.input;
    output += other.output;
    replies += other.replies;
    input_unknown += other.input_unknown;
    output_unknown += other.output_unknown;
}

QString grouped_number(long long n)
{
    const bool negative = n < 0;
    QString digits = QString::number(negative ? -n : n);
    // Working from the right keeps the positions still to come valid: 1234567 gets a comma at 4,
    // then at 1. Stopping at 0 spares 123456 a leading comma.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

namespace {

QString side(long long sum, int unknown, int replies)
{
    // Here the sum is 0 only for lack of data, so no number is shown.
    if (replies == 0 || unknown == replies) return QStringLiteral("알 수 없음");
    return unknown > 0 ? grouped_number(sum) + QStringLiteral(" 이상") : grouped_number(sum);
}

std::optional<long long> count_at(const nlohmann::ordered_json& object, const char* key)
{
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // Read as unsigned first: a value above the signed maximum would otherwise turn negative or
    // wrong in the conversion.
    if (it->is_number_unsigned()) {
        const auto v = it->get<unsigned long long>();
        if (v > (unsigned long long)std::numeric_limits<long long>::max()) return std::nullopt;
        return (long long)v;
    }
    const long long v = it->get<long long>();
    return v < 0 ? std::nullopt : std::optional<long long>(v);
}

} // namespace

QString TokenUsage::text() const
{
    return QStringLiteral("토큰: 입력 %1 · 출력 %2")
        .arg(side(input, input_unknown, replies), side(output, output_unknown, replies));
}

std::pair<std::optional<long long>, std::optional<long long>> reply_token_counts(
    const nlohmann::ordered_json& body, bool ollama)
{
    if (ollama) return {count_at(body, "prompt_eval_count"), count_at(body, "eval_count")};
    if (!body.is_object()) return {std::nullopt, std::nullopt};
    auto usage = body.find("usage");
    if (usage == body.end()) return {std::nullopt, std::nullopt};
    return {count_at(*usage, "prompt_tokens"), count_at(*usage, "completion_tokens")};
}

void TokenCounter::add_reply(std::optional<long long> in, std::optional<long long> out)
{
    std::lock_guard lock(mutex_);
    usage_.add_reply(in, out);
}

// The copy is made under the lock, so its sums and counters belong to the same moment.
TokenUsage TokenCounter::total() const
{
    std::lock_guard lock(mutex_);
    return usage_;
}

} // namespace xp
