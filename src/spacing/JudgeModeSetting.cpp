/*
 * Turns the stored judge mode into an enum value, with Llm as the fallback, and a mode into its
 * label.
 */
#include "spacing/JudgeModeSetting.h"

#include "core/ConfigManager.h"

namespace xp {

JudgeMode judge_mode(const ConfigManager& config)
{
    const Json v = config.value(kJudgeModeKey);
    // Checked first because get<std::string>() throws on a non-string value.
    if (!v.is_string()) return JudgeMode::Llm;
    return judge_mode_from_name(QString::fromStdString(v.get<std::string>())).value_or(JudgeMode::Llm);
}

QString judge_mode_label(JudgeMode mode)
{
    switch (mode) {
    case JudgeMode::Hybrid: return QStringLiteral("문서·사전 먼저, 나머지는 LLM");
    case JudgeMode::Local: return QStringLiteral("문서·사전만 (LLM 없이)");
    default: return QStringLiteral("LLM");
    }
}

} // namespace xp
