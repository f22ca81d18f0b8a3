// `prettify IN OUT`: reformats an XHTML file with the XHTML tab's prettifier.
#include "cli/CliCommand.h"
#include "core/AppError.h"
#include "core/TextFile.h"
#include "xhtml/Prettifier.h"

namespace {
const xp::cli::Registrar reg("prettify", "prettify IN OUT", [](xp::cli::Context&, const QStringList& args) {
    if (args.size() != 2) {
        xp::cli::print_error(QStringLiteral("사용법: xhtmlprep-cli prettify IN OUT"));
        return xp::cli::kUsage;
    }
    try {
        const QString text = xp::read_text_file(args.at(0));
        // The text is read and reformatted in full before write_text_file is called, so a failed
        // read or an exception from prettify leaves OUT as it was and ends in the catch below with
        // kFailure.
        xp::write_text_file(args.at(1), xp::prettify(text));
    } catch (const std::exception& e) {
        xp::cli::print_error(QStringLiteral("정렬 실패: %1").arg(xp::error_message(e)));
        return xp::cli::kFailure;
    }
    return xp::cli::kOk;
});
}
