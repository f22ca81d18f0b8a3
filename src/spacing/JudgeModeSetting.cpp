#include "spacing/JudgeModeSetting.h"

#include "core/ConfigManager.h"

namespace xp {

JudgeMode judge_mode(const ConfigManager& config)
{
    const Json v = config.value(kJudgeModeKey);
    if (!v.is_string()) return JudgeMode::Llm;
    return judge_mode_from_name(QString::fromStdString(v.get<std::string>())).value_or(JudgeMode::Llm);
}

} // namespace xp
