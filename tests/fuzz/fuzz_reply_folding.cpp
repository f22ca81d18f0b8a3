// The road of an LLM reply body to the verdicts in the document: body parse
// and reply text (the dialect chosen by the first byte's lowest bit, strict or
// tolerant reading by the next), fence removal and parse, folding into a
// chunk of three questions, and the after-markers
// written for them. Whatever the reply, the failure is an xp::AppError and
// the markers written read back through the review rule with their verdict.
#include "FuzzSupport.h"
#include "core/AppError.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"


namespace {

const std::vector<xp::WordPair>& chunk()
{
    static const std::vector<xp::WordPair> pairs = {
        {QStringLiteral("새로운"), QStringLiteral("프로"), QStringLiteral("젝트를"), QStringLiteral("시작")},
        {QString(), QStringLiteral("대한"), QStringLiteral("민국"), QString()},
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")},
    };
    return pairs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool ollama = data[0] & 1;
    const bool tolerant = data[0] & 2;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    xp::Verdicts verdicts;
    try {
        const xp::Json parsed = xp::parse_reply_body(body);
        const xp::Json reply = xp::parse_reply_text(xp::extract_reply_text(parsed, ollama), tolerant);
        xp::fold_reply(reply, chunk(), verdicts, tolerant);
    } catch (const xp::AppError&) {
        return 0;   // a failed chunk
    }
    QString doc;
    std::vector<xp::JudgementMatch> matches;
    for (const xp::WordPair& p : chunk()) {
        xp::JudgementMatch m;
        m.start = doc.size();
        doc += xp::before_marker(p);
        m.end = doc.size();
        m.pair = p;
        matches.push_back(m);
        doc += QLatin1Char('\n');
    }
    const QString out = xp::replace_markers(doc, matches, verdicts);
    const auto read = xp::find_review_markers(out);
    XP_FUZZ_CHECK(read.size() == chunk().size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        XP_FUZZ_CHECK(read[i].kind == xp::MarkerKind::After);
        auto it = verdicts.find(chunk()[i]);
        const QString want = it == verdicts.end() ? QStringLiteral("ambiguous") : xp::verdict_text(it->second);
        XP_FUZZ_CHECK(read[i].result == want);
    }
    return 0;
}
