#include "spacing/JudgementRun.h"

#include "core/AppError.h"
#include "core/Log.h"
#include "core/TextFile.h"
#include "core/UnicodeSpace.h"
#include "spacing/HttpTransfer.h"
#include "spacing/LlmClient.h"
#include "spacing/RequestPool.h"

#include <QDir>

#include <cmath>
#include <memory>
#include <optional>
#include <mutex>
#include <unordered_set>

namespace xp {

namespace {

const char* const kAmbiguous = "ambiguous";

// Position of the pair an item names, or -1 to skip the item. Throws when the
// id makes the chunk fail.
long long item_position(const Json& id, std::size_t chunk_len)
{
    const long long len = (long long)chunk_len;
    if (id.is_boolean()) return id.get<bool>() ? (1 < len ? 1 : -1) : (0 < len ? 0 : -1);
    if (id.is_number_unsigned()) {
        const auto v = id.get<unsigned long long>();
        return v < (unsigned long long)len ? (long long)v : -1;
    }
    if (id.is_number_integer()) {
        const long long v = id.get<long long>();
        return v >= 0 && v < len ? v : -1;
    }
    if (id.is_number_float()) {
        const double v = id.get<double>();
        if (v >= 0 && v < double(len))
            throw UnreadableReply(QStringLiteral("응답 항목의 id가 정수가 아닙니다: %1").arg(QString::fromStdString(id.dump())));
        return -1;
    }
    throw UnreadableReply(QStringLiteral("응답 항목의 id가 숫자가 아닙니다 (%1).").arg(QString::fromUtf8(id.type_name())));
}

// An id written as a text of ASCII digits (white space around it allowed),
// as a number; nullopt for any other value.
std::optional<Json> digit_text_id(const Json& id)
{
    if (!id.is_string()) return std::nullopt;
    const std::string& text = id.get_ref<const std::string&>();
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    const std::string digits = text.substr(first, last - first + 1);
    // Longer than any chunk position can be: outside the chunk.
    if (digits.size() > 9) return digits.find_first_not_of("0123456789") == std::string::npos
                                      ? std::optional<Json>(Json(-1))
                                      : std::nullopt;
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return Json(std::stoll(digits));
}

// A verdict text that could end the data-result attribute or the marker, or
// start markup or a character reference, is not written as it came.
bool safe_in_attribute(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'<' || u == u'>' || u == u'&' || u < 0x20 || (u >= 0x7F && u <= 0x9F) ||
            u == 0xFFFE || u == 0xFFFF)
            return false;
    }
    return true;
}

} // namespace

std::vector<WordPair> distinct_pairs(const std::vector<JudgementMatch>& matches)
{
    std::vector<WordPair> pairs;
    std::unordered_set<WordPair> seen;
    for (const JudgementMatch& m : matches)
        if (seen.insert(m.pair).second) pairs.push_back(m.pair);
    return pairs;
}

std::vector<std::vector<WordPair>> make_chunks(const std::vector<WordPair>& pairs, std::size_t size)
{
    std::vector<std::vector<WordPair>> chunks;
    // size must be above zero, or i would never advance. 45 pairs in chunks of 20 give 20, 20 and
    // 5; no pairs give no chunks.
    for (std::size_t i = 0; i < pairs.size(); i += size) {
        const std::size_t end = std::min(pairs.size(), i + size);
        chunks.emplace_back(pairs.begin() + std::ptrdiff_t(i), pairs.begin() + std::ptrdiff_t(end));
    }
    return chunks;
}

std::optional<QString> canonical_verdict(const QString& text)
{
    const QString folded = strip(text).toCaseFolded();
    for (const char* v : {"spaced", "nospaced", "ambiguous"})
        if (folded == QLatin1String(v)) return QString::fromLatin1(v);
    for (const char* v : {"no_spaced", "no-spaced", "nospace"})
        if (folded == QLatin1String(v)) return QStringLiteral("nospaced");
    return std::nullopt;
}

void fold_reply(const Json& reply, const std::vector<WordPair>& chunk, Verdicts& results, bool tolerant)
{
    // Collected first, so a failing item leaves no verdicts of this chunk.
    // A list or object as a verdict is kept as null: it reads as "ambiguous"
    // all the same, and the reply's structure is never copied.
    std::vector<std::pair<std::size_t, Json>> found;
    auto take = [&](const Json& item) {
        if (!item.is_object()) return;
        auto id = item.find("id");
        if (id == item.end() || id->is_null()) return;
        const std::optional<Json> digits = tolerant ? digit_text_id(*id) : std::nullopt;
        const long long pos = item_position(digits ? *digits : *id, chunk.size());
        if (pos < 0) return;
        auto result = item.find("result");
        Json verdict = result == item.end() ? Json(kAmbiguous) : result->is_structured() ? Json(nullptr) : *result;
        if (tolerant && verdict.is_string()) {
            if (auto v = canonical_verdict(QString::fromStdString(verdict.get<std::string>())))
                verdict = v->toStdString();
        }
        found.emplace_back(std::size_t(pos), std::move(verdict));
    };
    const Json* list = &reply;
    // {"results": [...]}: the list a JSON-object mode (or the chat dialect's
    // schema) wrapped.
    if (tolerant && reply.is_object() && reply.size() == 1 && reply.begin().value().is_array())
        list = &reply.begin().value();
    if (list->is_object()) {
        take(*list);   // an object counts as a list holding this one object
    } else if (list->is_array()) {
        for (const Json& item : *list) take(item);
    } else {
        return;   // a text, number, boolean or null gives no verdicts
    }
    for (auto& [pos, verdict] : found) results[chunk[pos]] = std::move(verdict);
}

QString verdict_text(const Json& verdict)
{
    if (verdict.is_string()) {
        QString text = QString::fromStdString(verdict.get<std::string>());
        // The text is not compared with the three words the prompt allows: any other text passes
        // through if it holds none of the refused characters.
        return safe_in_attribute(text) ? text : QString::fromLatin1(kAmbiguous);
    }
    if (verdict.is_number() || verdict.is_boolean()) return QString::fromStdString(verdict.dump());
    return QString::fromLatin1(kAmbiguous);
}

QString replace_markers(const QString& text, const std::vector<JudgementMatch>& matches,
                        const Verdicts& results, const OpenPairs& open, const VerdictSources* sources)
{
    QString out;
    out.reserve(text.size() + qsizetype(matches.size()) * 48);
    qsizetype pos = 0;
    const QString ambiguous = QString::fromLatin1(kAmbiguous);
    for (const JudgementMatch& m : matches) {
        out += QStringView(text).mid(pos, m.start - pos);
        pos = m.end;
        if (open.count(m.pair)) {
            out += QStringView(text).mid(m.start, m.end - m.start);
            continue;
        }
        auto it = results.find(m.pair);
        const QString verdict = it == results.end() ? ambiguous : verdict_text(it->second);
        if (!sources) {
            out += after_marker(m.pair, verdict);
            continue;
        }
        const auto source = sources->find(m.pair);
        out += after_marker(m.pair, verdict, source_name(source == sources->end() ? VerdictSource::Llm : source->second));
    }
    out += QStringView(text).mid(pos);
    return out;
}

QString server_unreachable_hint()
{
    // Says where the setting is: the message is read in the desktop program
    // as often as on the command line.
    return QStringLiteral("LLM 서버 없이 판정하려면 \"API/프롬프트 설정\"의 판정 방식을 \"문서·사전만 (LLM 없이)\"로 "
                          "바꾸세요(명령줄에서는 --mode local).");
}

QString JudgementSummary::all_failed_text() const
{
    return QStringLiteral("요청 %1개가 모두 실패했습니다.").arg(chunks);
}

QString JudgementSummary::structured_output_note() const
{
    return unreadable_replies > 0 && !structured_output ? structured_output_hint() : QString();
}

QString JudgementSummary::all_failed_detail() const
{
    const QString note = structured_output_note();
    QString text = all_failed_text() + QLatin1Char('\n') + first_error;
    if (unreachable) text += QLatin1Char('\n') + server_unreachable_hint();
    if (!note.isEmpty()) text += QLatin1Char('\n') + note;
    return text;
}

QString JudgementSummary::some_failed_text() const
{
    const QString note = structured_output_note();
    return QStringLiteral("요청 %1개 중 %2개 실패: 낱말 %3개는 질문으로 남겨 두었습니다. "
                          "다시 실행하면 그 낱말만 묻습니다.")
               .arg(chunks)
               .arg(failed_chunks)
               .arg(open_questions) +
           (note.isEmpty() ? QString() : QLatin1Char(' ') + note) +
           // Every request failed (a "hybrid" run that still wrote its local
           // verdicts): why, and what runs without a server.
           (all_failed() ? QLatin1Char('\n') + first_error : QString()) +
           (unreachable ? QLatin1Char('\n') + server_unreachable_hint() : QString());
}

// ---------------------------------------------------------------------------

JudgementRun::JudgementRun(ConfigManager& config, LlmClient& client, Json prompt_data)
    : config_(config), client_(client), batch_(false), prompt_data_(std::move(prompt_data))
{
}

JudgementRun::JudgementRun(ConfigManager& config, LlmClient& client)
    : config_(config), client_(client), batch_(true)
{
}

Json JudgementRun::record_for_request() const
{
    // The batch variant looks the record up again at each call, so edited sampling values apply to
    // the next request, while the instruction text composed once in run stays the same.
    if (!batch_) return prompt_data_;
    return config_.prompt(config_.text("batch_prompt_key"));
}

void JudgementRun::fold_or_fail(const std::vector<WordPair>& chunk, const std::function<Json()>& reply,
                                Verdicts& results, OpenPairs& open)
{
    ++summary_.chunks;
    QString message;
    try {
        fold_reply(reply(), chunk, results, summary_.structured_output);
        // A question the reply gave no verdict for is open, not "ambiguous".
        std::vector<WordPair> missing;
        for (const WordPair& p : chunk)
            if (!results.count(p)) missing.push_back(p);
        summary_.answered += int(chunk.size() - missing.size());
        if (missing.empty()) return;
        message = QStringLiteral("응답에 판정이 없는 질문 %1개(요청한 %2개 중)는 질문으로 남겨 두었습니다.")
                      .arg(missing.size())
                      .arg(chunk.size());
        log::error(QStringLiteral("LLM API 실패: ") + message);
        ++summary_.failed_chunks;
        ++summary_.unreadable_replies;
        if (summary_.first_error.isEmpty()) summary_.first_error = message;
        for (const WordPair& p : missing)
            if (open.insert(p).second) ++summary_.open_questions;
        return;
    } catch (const RequestStopped&) {
        // A stop during a retry's wait: no failure, the run ends as stopped.
        --summary_.chunks;
        throw;
    } catch (const std::exception& e) {
        message = error_message(e);
        if (dynamic_cast<const UnreadableReply*>(&e)) ++summary_.unreadable_replies;
        // A transport failure: the request got no answer from the server.
        if (dynamic_cast<const HttpError*>(&e)) ++summary_.transport_failures;
        // At program exit the transfers are aborted on purpose: no failure.
        if (!LlmClient::is_shutting_down()) log::error_with_trace(QStringLiteral("LLM API 실패: "), e);
    } catch (...) {
        message = QStringLiteral("알 수 없는 오류가 발생했습니다.");
        if (!LlmClient::is_shutting_down()) log::error(QStringLiteral("LLM API 실패: ") + message);
    }
    // No answer is no verdict: the questions stay open for a later run.
    ++summary_.failed_chunks;
    if (summary_.first_error.isEmpty()) summary_.first_error = message;
    for (const WordPair& p : chunk) {
        results.erase(p);
        if (open.insert(p).second) ++summary_.open_questions;
    }
}

JudgementRun::Outcome JudgementRun::run(const QString& in_path, const QString& out_path,
                                        const std::atomic<bool>& running, const Progress& progress)
{
    summary_ = JudgementSummary();
    const QString text = read_text_file(in_path);
    const std::vector<JudgementMatch> matches = find_judgement_markers(text);
    if (matches.empty()) {
        write_text_file(out_path, text);
        return Outcome::Written;
    }

    const JudgeMode mode = mode_.value_or(judge_mode(config_));
    summary_.mode = mode;
    Verdicts results;
    OpenPairs open;
    std::vector<WordPair> to_ask = distinct_pairs(matches);
    // "hybrid" and "local": the local judge first; what it answers never
    // reaches the LLM, and its after-markers say where the answer came from.
    std::optional<VerdictSources> sources;
    if (mode != JudgeMode::Llm) {
        const std::vector<WordPair> questions = std::move(to_ask);
        to_ask.clear();
        const LocalVerdicts local = judge_locally(text, questions, running);
        if (!running.load()) return Outcome::Stopped;   // its answers may be partial
        sources.emplace();
        JudgeCounts& counts = summary_.counts;
        counts.hybrid = mode == JudgeMode::Hybrid;
        counts.local = mode == JudgeMode::Local;
        for (const WordPair& q : questions) {
            const auto it = local.find(q);
            if (it == local.end()) {
                if (mode == JudgeMode::Hybrid) to_ask.push_back(q);
                else open.insert(q);   // stays a question for the reviewer
                continue;
            }
            results[q] = std::string(it->second.spaced ? "spaced" : "nospaced");
            (*sources)[q] = it->second.source;
            switch (it->second.source) {
            case VerdictSource::Document: ++counts.document; break;
            case VerdictSource::Dictionary: ++counts.dictionary; break;
            default: ++counts.rule; break;
            }
        }
        counts.asked = int(to_ask.size());
        counts.unanswered = int(open.size());
        if (to_ask.empty()) return finish(out_path, text, matches, results, open, &*sources);
    }

    const std::vector<std::vector<WordPair>> chunks = make_chunks(to_ask);
    const int n = int(chunks.size());
    const bool parallel = config_.boolean("use_llm_parallel");
    summary_.structured_output = llm_structured_output(config_);
    const QString prompt_text = compose_prompt_text(record_for_request());
    TokenCounter tokens;
    int taken = 0;
    if (answered_) answered_(0, n);
    // Whatever way the run ends, the summary holds what the replies cost.
    struct Tally {
        JudgementSummary& summary;
        TokenCounter& tokens;
        ~Tally() { summary.tokens = tokens.total(); }
    } tally{summary_, tokens};

    // limit: the pool's, when the request runs in one.
    auto request = [&](std::size_t k, AdaptiveLimit* limit) {
        if (LlmClient::is_shutting_down())
            throw AppError(QStringLiteral("프로그램을 종료하는 중이라 요청을 보내지 않았습니다."));
        CallOptions options;
        options.running = &running;
        options.limit = limit;
        options.tokens = &tokens;
        options.structured_output = summary_.structured_output;
        options.waiting = retry_;
        return client_.call_llm(chunks[k], prompt_text, record_for_request(), options);
    };

    // Program exit aborts the requests; the run then ends as if stopped
    // rather than write a file of verdicts that were never given.
    auto go_on = [&] { return running.load() && !LlmClient::is_shutting_down(); };

    // A stop during a retry's wait ends the run at once, as stopped; the
    // parallel group's destructor waits for the requests still in flight.
    try {
        if (!parallel) {
            for (int k = 0; k < n; ++k) {
                if (!go_on()) return Outcome::Stopped;
                if (progress) progress(k + 1, n);
                fold_or_fail(chunks[std::size_t(k)], [&] {
                    if (!shared_pool_) return request(std::size_t(k), nullptr);
                    RequestPool::Group one(*shared_pool_, 1, [&](std::size_t) {
                        return request(std::size_t(k), &shared_pool_->limit());
                    });
                    RequestPool::Completion done = one.next();
                    if (done.error) std::rethrow_exception(done.error);
                    return done.reply;
                }, results, open);
                if (answered_) answered_(++taken, n);
            }
            if (LlmClient::is_shutting_down()) return Outcome::Stopped;
        } else {
            std::unique_ptr<RequestPool> own;
            if (!shared_pool_) own = std::make_unique<RequestPool>(std::min(chunks.size(), kParallelRequests));
            RequestPool& requests = shared_pool_ ? *shared_pool_ : *own;
            RequestPool::Group pool(requests, chunks.size(),
                                    [&](std::size_t k) { return request(k, &requests.limit()); });
            for (int c = 1; c <= n; ++c) {
                RequestPool::Completion done = pool.next();
                if (!go_on()) {
                    // Chunks not begun are never sent; those in flight are waited
                    // for and their replies dropped.
                    pool.wait();
                    return Outcome::Stopped;
                }
                if (progress) progress(c, n);
                fold_or_fail(chunks[done.index], [&] {
                    if (done.error) std::rethrow_exception(done.error);
                    return done.reply;
                }, results, open);
                if (answered_) answered_(++taken, n);
            }
            pool.wait();
            if (LlmClient::is_shutting_down()) return Outcome::Stopped;
        }
    } catch (const RequestStopped&) {
        return Outcome::Stopped;
    }

    summary_.tokens = tokens.total();
    log::info(QStringLiteral("LLM 판정 끝 (요청 %1개, 실패 %2개): ").arg(summary_.chunks).arg(summary_.failed_chunks) +
              summary_.tokens.text());
    return finish(out_path, text, matches, results, open, sources ? &*sources : nullptr);
}

JudgementRun::Outcome JudgementRun::finish(const QString& out_path, const QString& text,
                                           const std::vector<JudgementMatch>& matches, const Verdicts& results,
                                           const OpenPairs& open, const VerdictSources* sources)
{
    summary_.unreachable = summary_.all_failed() && summary_.transport_failures == summary_.failed_chunks;
    if (!summary_.counts.empty())
        log::info(QStringLiteral("판정 방식 %1: ").arg(judge_mode_name(summary_.mode)) + summary_.counts.text());
    // With local answers the file is worth writing even when no request got
    // through: the LLM's questions stay open for a later run.
    if (summary_.all_failed() && summary_.counts.answered_locally() == 0) return Outcome::RequestsFailed;
    write_text_file(out_path, replace_markers(text, matches, results, open, sources));
    return Outcome::Written;
}

namespace {

std::mutex g_local_judge_mutex;
JudgementRun::LocalJudgeFn g_local_judge;

} // namespace

void JudgementRun::set_default_local_judge(LocalJudgeFn judge)
{
    std::lock_guard lock(g_local_judge_mutex);
    g_local_judge = std::move(judge);
}

LocalVerdicts JudgementRun::judge_locally(QStringView text, const std::vector<WordPair>& questions,
                                          const std::atomic<bool>& running) const
{
    if (local_judge_) return local_judge_(text, questions, &running);
    LocalJudgeFn replacement;
    {
        std::lock_guard lock(g_local_judge_mutex);
        replacement = g_local_judge;
    }
    if (replacement) return replacement(text, questions, &running);
    // One judge for the process: it is const after construction and serves
    // several runs at once (the batch judges files in parallel).
    static const LocalJudge judge;
    return judge.judge(text, questions, &running);
}

// ---------------------------------------------------------------------------

LlmCleanResult llm_clean(ConfigManager& config, const QString& in_path, const QString& out_path,
                         const std::atomic<bool>& running, RequestPool* pool, const JudgementRun::Progress& answered,
                         const JudgementRun::RetryObserver& waiting)
{
    LlmCleanResult result;
    try {
        JudgementRun run(config, LlmClient::batch());
        run.share_pool(pool);
        run.set_answered_observer(answered);
        run.set_retry_observer(waiting);
        result.written = run.run(in_path, out_path, running) == JudgementRun::Outcome::Written;
        result.summary = run.summary();
        return result;
    } catch (const std::exception& e) {
        log::file_error_with_trace(QStringLiteral("Batch LLM Error: "), in_path, e);
        result.error = error_message(e);
    } catch (...) {
        log::error(QStringLiteral("Batch LLM Error: 알 수 없는 오류가 발생했습니다. (") + QDir::toNativeSeparators(in_path) + QLatin1Char(')'));
        result.error = QStringLiteral("알 수 없는 오류가 발생했습니다.");
    }
    return result;
}

} // namespace xp
