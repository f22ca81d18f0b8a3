// The three marker readers on any text, and the writers on the pairs they
// read: a before-marker written from a pair of plain words reads back as
// that pair, and its after-marker is found by the review rule.
#include "FuzzSupport.h"
#include "core/UnicodeSpace.h"
#include "spacing/Markers.h"

#include <QList>

namespace {

// Picks the words for which the round trip is demanded: a quote, an angle bracket or white space
// rules a word out, and an empty word passes only where may_be_empty is true, as for the two
// neighbour words.
bool plain_word(const QString& w, bool may_be_empty)
{
    if (w.isEmpty()) return may_be_empty;
    for (QChar c : w)
        if (c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>') || xp::isUnicodeSpace(c.unicode()))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = xp::fuzz::text_of(data, size);
    const auto judged = xp::find_judgement_markers(text);
    // End of the previous match, so start >= last_end demands text order without overlap; a marker
    // that begins exactly where the last one ended still passes.
    qsizetype last_end = 0;
    for (const auto& m : judged) {
        XP_FUZZ_CHECK(m.start >= last_end && m.end > m.start && m.end <= text.size());
        XP_FUZZ_CHECK(!m.pair.w1.contains(QLatin1Char('<')));
        last_end = m.end;
        const xp::WordPair& p = m.pair;
        if (plain_word(p.w1, false) && plain_word(p.w2, false) && plain_word(p.prev_w, true) &&
            plain_word(p.next_w, true)) {
            const auto again = xp::find_judgement_markers(xp::before_marker(p));
            XP_FUZZ_CHECK(again.size() == 1 && again[0].pair == p);
            const auto after = xp::find_review_markers(xp::after_marker(p, QStringLiteral("nospaced")));
            // The content must be both words joined without a space: "ab" and "cd" give "abcd".
            XP_FUZZ_CHECK(after.size() == 1 && after[0].kind == xp::MarkerKind::After &&
                          after[0].content == p.w1 + p.w2);
        }
    }
    // Reset because the second reader scans the same text from its beginning.
    last_end = 0;
    for (const auto& m : xp::find_review_markers(text)) {
        XP_FUZZ_CHECK(m.start >= last_end && m.end > m.start && m.end <= text.size());
        XP_FUZZ_CHECK(!m.content.contains(QLatin1Char('<')));
        last_end = m.end;
        // The result is dropped; the call only has to survive whatever fields the reader returned.
        xp::restore_marker(m.prev, m.next, m.before);
    }
    // This reader gets one line at a time, so its offsets are checked against the line and not the
    // whole text.
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        for (const auto& m : xp::find_highlight_markers(line))
            XP_FUZZ_CHECK(m.start >= 0 && m.length > 0 && m.start + m.length <= line.size());
    }
    return 0;
}
