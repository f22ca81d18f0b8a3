#pragma once
// The judge_mode setting: how judgement runs settle their questions. Apart
// from the judgement run so that the command-line tool's local commands can
// read it without linking the LLM client.

#include "spacing/LocalJudge.h"

namespace xp {

class ConfigManager;

// The settings key of the judge mode: "llm" (the default), "hybrid" or
// "local"; a missing key or any other value reads as "llm". Written to the
// settings file only once the user changed it. Any thread.
inline constexpr const char* kJudgeModeKey = "judge_mode";
JudgeMode judge_mode(const ConfigManager& config);

// The mode's name in the settings dialog's "판정 방식": "LLM",
// "문서·사전 먼저, 나머지는 LLM", "문서·사전만 (LLM 없이)".
QString judge_mode_label(JudgeMode mode);

} // namespace xp
