// `extract [--batch-header] PDF OUT`: the extraction of the single export (or,
// with --batch-header, of batch stage 1) from the command line.
#include "cli/CliCommand.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "pdf/XhtmlExtractor.h"

namespace {

int run_extract(xp::cli::Context& ctx, const QStringList& args)
{
    QStringList rest = args;
    bool batch = false;
    if (!rest.isEmpty() && rest.first() == QLatin1String("--batch-header")) {
        batch = true;
        rest.removeFirst();
    }
    if (rest.size() != 2 || rest.first().startsWith(QLatin1String("--"))) {
        xp::cli::print_error(QStringLiteral("사용법: xhtmlprep-cli extract [--batch-header] PDF OUT"));
        return xp::cli::kUsage;
    }
    const xp::ExtractionSettings settings = xp::ExtractionSettings::from(ctx.config);
    try {
        xp::ExtractPages pages;
        const xp::ExtractOutcome outcome =
            xp::extract_pdf(rest.at(0), rest.at(1), settings,
                            batch ? xp::HeaderVariant::Batch : xp::HeaderVariant::Export, ctx.running, {}, &pages);
        if (outcome == xp::ExtractOutcome::Cancelled) {
            xp::cli::print_error(QStringLiteral("중단되었습니다. 파일을 쓰지 않았습니다."));
            return xp::cli::kFailure;
        }
        if (outcome == xp::ExtractOutcome::NoText) {
            xp::cli::print_error(pages.no_text_message());
            return xp::cli::kFailure;
        }
        // Pages left out by the page limit are said, as the PDF tab says them.
        if (pages.cut()) xp::cli::print_error(pages.cut_note());
        if (!pages.text_layer_warning.isEmpty()) xp::cli::print_error(pages.text_layer_warning);
        return xp::cli::kOk;
    } catch (const std::exception& e) {
        xp::log::error_with_trace(batch ? QStringLiteral("Batch PDF Error: ") : QStringLiteral("저장 오류: "), e,
                                  batch);
        xp::cli::print_error(QStringLiteral("추출 실패: ") + xp::error_message(e));
        return xp::cli::kFailure;
    }
}

const xp::cli::Registrar reg("extract", "extract [--batch-header] PDF OUT", run_extract);

} // namespace
