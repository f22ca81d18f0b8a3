// In xhtmlprep-cli: the commands that talk to an LLM endpoint are run by
// xhtmlprep-cli-llm (see CliCommand.h).
#include "cli/CliCommand.h"

namespace {
const xp::cli::Registrar judge("judge", xp::cli::kJudgeUsage, {}, xp::cli::Needs::Helper);
const xp::cli::Registrar batch("batch", xp::cli::kBatchUsage, {}, xp::cli::Needs::Helper);
} // namespace
