// `merge IN OUT`: joins words split by line breaks into before-markers, as the
// XHTML tab's tag merge does. Ctrl+C stops before the next line; OUT is then
// left untouched.
#include "cli/CliCommand.h"
#include "core/AppError.h"
#include "spacing/TagMerge.h"

namespace {
const xp::cli::Registrar reg("merge", "merge IN OUT", [](xp::cli::Context& ctx, const QStringList& args) {
    if (args.size() != 2) {
        xp::cli::print_error(QStringLiteral("사용법: xhtmlprep-cli merge IN OUT"));
        return xp::cli::kUsage;
    }
    try {
        // On the file's bytes, no conversion to UTF-16 and back; the output
        // goes to its temporary file as the merge goes.
        if (!xp::merge_tag_file_to(args.at(0), args.at(1), [&ctx] { return !ctx.running.load(); })) {
            xp::cli::print_error(QStringLiteral("태그 정리가 중단되었습니다. 파일을 쓰지 않았습니다."));
            return xp::cli::kFailure;
        }
    } catch (const std::exception& e) {
        xp::cli::print_error(QStringLiteral("태그 정리 실패: %1").arg(xp::error_message(e)));
        return xp::cli::kFailure;
    }
    return xp::cli::kOk;
});
}
