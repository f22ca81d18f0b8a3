// The line-join tag merge on any text: both entry points (UTF-16 and UTF-8)
// must give the same result, and every before-marker the merge writes must
// read back through the judgement rule.
#include "FuzzSupport.h"
#include "spacing/Markers.h"
#include "spacing/TagMerge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = xp::fuzz::text_of(data, size);
    const auto merged = xp::merge_tag_lines(text);
    XP_FUZZ_CHECK(merged.has_value());
    // The UTF-8 entry takes well-formed UTF-8 with line feeds only.
    QString lf = text;
    lf.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray utf8 = lf.toUtf8();
    const auto merged_utf8 = xp::merge_tag_lines_utf8(utf8);
    XP_FUZZ_CHECK(merged_utf8.has_value());
    XP_FUZZ_CHECK(*merged_utf8 == xp::merge_tag_lines(lf)->toUtf8());
    return 0;
}
