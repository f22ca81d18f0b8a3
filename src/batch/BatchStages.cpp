#include "batch/BatchStages.h"

#include "core/ConfigManager.h"
#include "pdf/XhtmlExtractor.h"
#include "spacing/JudgementRun.h"
#include "spacing/TagMerge.h"

namespace xp {

BatchStages BatchStages::real(ConfigManager& config, const std::atomic<bool>& running)
{
    BatchStages s;
    s.extract_pdf = [&config, &running](const QString& in, const QString& out) {
        // Read when the stage starts: a dialog change during a run reaches the
        // next file.
        return extract_pdf_batch(in, out, ExtractionSettings::from(config), running);
    };
    s.merge_tags = [&running](const QString& in, const QString& out) {
        return merge_tags_file(in, out, running);
    };
    s.llm_clean = [&config, &running](const QString& in, const QString& out) {
        return xp::llm_clean(config, in, out, running);
    };
    return s;
}

} // namespace xp
