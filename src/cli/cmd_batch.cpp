// `batch --out OUTDIR PDF...`: the batch tab's pipeline over the given PDFs,
// one status line per file.
#include "cli/CliCommand.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "batch/BatchPipeline.h"

#include <QDir>
#include <QFileInfo>
#include <vector>

namespace {

int usage(const QString& reason)
{
    xp::cli::print_error(reason + QStringLiteral("\n사용법: xhtmlprep-cli batch --out OUTDIR PDF..."));
    return xp::cli::kUsage;
}

int run_batch(xp::cli::Context& ctx, const QStringList& args)
{
    using namespace xp::cli;
    QString out_dir;
    QStringList pdfs;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--out")) {
            if (i + 1 >= args.size()) return usage(QStringLiteral("--out 다음에 출력 폴더가 필요합니다."));
            if (!out_dir.isEmpty()) return usage(QStringLiteral("--out 은 한 번만 줄 수 있습니다."));
            out_dir = args.at(++i);
        } else if (a.startsWith(QLatin1String("--"))) {
            return usage(QStringLiteral("알 수 없는 옵션입니다: %1").arg(a));
        } else {
            pdfs << a;
        }
    }
    if (out_dir.isEmpty()) return usage(QStringLiteral("출력 폴더(--out)를 지정해주세요."));
    if (pdfs.isEmpty()) return usage(QStringLiteral("처리할 PDF 파일을 지정해주세요."));

    if (ctx.config.text("batch_prompt_key").isEmpty()) {
        print_error(QStringLiteral("배치 프롬프트가 지정되지 않았습니다: 설정(batch_prompt_key)에서 LLM 프롬프트를 먼저 선택해주세요."));
        return kUsage;
    }
    if (!QFileInfo(out_dir).isDir()) {
        print_error(QStringLiteral("출력 폴더가 없습니다: %1").arg(out_dir));
        return kFailure;
    }
    for (QString& p : pdfs) p = QFileInfo(p).absoluteFilePath();

    // One line per file: printed when its outcome is known, or at the end
    // for a file that a stop left unfinished or never reached.
    std::vector<QString> last(pdfs.size(), xp::kBatchWaiting);
    std::vector<bool> printed(pdfs.size(), false);
    int failures = 0;
    auto print_row = [&](int row) {
        print_line(QFileInfo(pdfs.at(row)).fileName() + QStringLiteral(": ") + last[row]);
        printed[row] = true;
    };

    xp::BatchPipeline pipeline(pdfs, out_dir, xp::BatchStages::real(ctx.config, ctx.running), ctx.running);
    try {
        pipeline.run([&](int row, const QString& status) {
            last[row] = status;
            const bool failed = xp::is_batch_failure(status);
            if (failed) ++failures;
            if (failed || status == xp::kBatchDone) print_row(row);
        });
    } catch (const std::exception& e) {
        xp::log::error_with_trace(QStringLiteral("일괄 처리 오류: "), e, false);
        print_error(QStringLiteral("일괄 처리 중 치명적인 오류가 발생했습니다: ") + xp::error_message(e));
        return kFailure;
    }
    bool unfinished = false;
    for (int row = 0; row < int(pdfs.size()); ++row) {
        if (printed[row]) continue;
        unfinished = true;
        print_row(row);
    }

    if (unfinished) {
        print_error(QStringLiteral("중지되었습니다: 남은 파일은 처리하지 않았습니다."));
        return kFailure;
    }
    if (failures > 0) {
        print_error(QStringLiteral("%1개 파일을 처리하지 못했습니다. 자세한 내용은 app.log를 확인하세요.").arg(failures));
        return kFailure;
    }
    return kOk;
}

const xp::cli::Registrar reg("batch", "batch --out OUTDIR PDF...", run_batch);

} // namespace
