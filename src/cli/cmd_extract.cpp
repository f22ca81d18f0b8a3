// `extract [--batch-header] [--ocr auto|off|always] PDF OUT`: the extraction
// of the single export (or, with --batch-header, of batch stage 1) from the
// command line; --ocr overrides the setting ocr_mode for this run.
#include "cli/CliCommand.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "pdf/XhtmlExtractor.h"

#include <optional>

namespace {

constexpr const char* kExtractUsage = "extract [--batch-header] [--ocr auto|off|always] PDF OUT";

// Arguments are checked before any setting is read or PDF opened, so a usage error returns kUsage
// without starting an extraction.
int run_extract(xp::cli::Context& ctx, const QStringList& args)
{
    QStringList rest = args;
    bool batch = false;
    std::optional<xp::OcrMode> ocr;
    bool bad = false;
    // Options count only ahead of the first path: "PDF OUT --batch-header" leaves three entries in
    // rest and ends in the usage message.
    while (!rest.isEmpty() && rest.first().startsWith(QLatin1String("--"))) {
        const QString option = rest.takeFirst();
        // An --ocr with nothing after it fails the size test here and falls through to the
        // unknown-option branch.
        if (option == QLatin1String("--batch-header")) {
            batch = true;
        } else if (option == QLatin1String("--ocr") && !rest.isEmpty()) {
            ocr = xp::parse_ocr_mode(rest.takeFirst());
            // Stays set once raised, so "--ocr foo --ocr off" is refused although the second value
            // parses.
            bad = bad || !ocr;
        } else {
            bad = true;
        }
    }
    if (bad || rest.size() != 2) {
        xp::cli::print_error(QStringLiteral("사용법: xhtmlprep-cli ") + QString::fromLatin1(kExtractUsage));
        return xp::cli::kUsage;
    }
    xp::ExtractionSettings settings = xp::ExtractionSettings::from(ctx.config);
    // Changes only this local copy; without --ocr the configured mode stands.
    if (ocr) settings.ocr = *ocr;
    try {
        // Filled in by extract_pdf and read afterwards for the messages below, including the one
        // for a PDF without text.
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
        // These notes go to stderr and leave the exit code at kOk.
        if (!pages.text_layer_warning.isEmpty()) xp::cli::print_error(pages.text_layer_warning);
        if (pages.ocr_pages > 0) xp::cli::print_error(pages.ocr_note());
        return xp::cli::kOk;
    } catch (const std::exception& e) {
        xp::log::error_with_trace(batch ? QStringLiteral("Batch PDF Error: ") : xp::export_failure_label(e), e,
                                  batch);
        xp::cli::print_error(QStringLiteral("추출 실패: ") + xp::error_message(e));
        return xp::cli::kFailure;
    }
}

// With needs left at its default, Local, main runs this without the endpoint hooks or an API key.
const xp::cli::Registrar reg("extract", kExtractUsage, run_extract);

} // namespace
