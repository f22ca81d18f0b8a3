// `version`: prints the program version.
#include "cli/CliCommand.h"

namespace {
// Needs no configuration or log: it answers as soon as the program is up.
const xp::cli::Registrar reg("version", "version", xp::cli::BareHandler([](const QStringList& args) {
    if (!args.isEmpty()) return xp::cli::kUsage;
    xp::cli::print_line(QStringLiteral("xhtmlprep-cli 0.1"));
    return xp::cli::kOk;
}));
}
