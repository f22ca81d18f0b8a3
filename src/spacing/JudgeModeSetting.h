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

} // namespace xp
