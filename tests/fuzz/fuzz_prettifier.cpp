// The prettifier on any text: a result or an xp::AppError ("정렬 실패"),
// within its output budget.
#include "FuzzSupport.h"
#include "core/AppError.h"
#include "xhtml/HtmlRewriter.h"
#include "xhtml/Prettifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = xp::fuzz::text_of(data, size);
    try {
        const QString out = xp::prettify(text);
        XP_FUZZ_CHECK(out.size() <= qsizetype(xp::kMaxGrowth) * text.size() + qsizetype(xp::kGrowthAllowance));
    } catch (const xp::AppError&) {
    }
    return 0;
}
