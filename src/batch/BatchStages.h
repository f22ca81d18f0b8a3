#pragma once
// The three stages of the batch pipeline as callables: each takes an input and
// an output path, returns true when it wrote its output file, and false when
// it failed (having logged the failure itself) or saw the running flag
// cleared. No stage throws.

#include <QString>
#include <atomic>
#include <functional>

namespace xp {

class ConfigManager;

struct BatchStages {
    using Stage = std::function<bool(const QString& in_path, const QString& out_path)>;

    Stage extract_pdf;   // PDF -> raw XHTML
    Stage merge_tags;    // raw -> merged
    Stage llm_clean;     // merged -> judged

    // The program's stages. Each reads the settings it needs from config when
    // it starts, so changes made in a dialog during a run reach the next file.
    // config and running must outlive the returned stages.
    static BatchStages real(ConfigManager& config, const std::atomic<bool>& running);
};

} // namespace xp
