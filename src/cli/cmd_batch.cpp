// `batch [--resume] [--mode llm|hybrid|local] --out OUTDIR PDF...`: the
// batch tab's pipeline over the given PDFs, one status line per file;
// --resume goes on from the output folder's manifest as "완료된 파일
// 건너뛰기" does; --mode overrides the judge_mode setting.
#include "cli/CliCommand.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "batch/BatchMeter.h"
#include "batch/BatchPipeline.h"
#include "spacing/JudgementRun.h"

#include <QDir>
#include <QFileInfo>

namespace {

int usage(const QString& reason)
{
    xp::cli::print_error(reason + QStringLiteral("\n사용법: xhtmlprep-cli ") + QString::fromUtf8(xp::cli::kBatchUsage));
    return xp::cli::kUsage;
}

int run_batch(xp::cli::Context& ctx, const QStringList& args)
{
    using namespace xp::cli;
    QString out_dir;
    QStringList pdfs;
    bool resume = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--out")) {
            if (i + 1 >= args.size()) return usage(QStringLiteral("--out 다음에 출력 폴더가 필요합니다."));
            if (!out_dir.isEmpty()) return usage(QStringLiteral("--out 은 한 번만 줄 수 있습니다."));
            out_dir = args.at(++i);
        } else if (a == QLatin1String("--resume")) {
            resume = true;
        } else if (a == QLatin1String("--mode")) {
            if (!take_mode_option(ctx.config, args, i)) return kUsage;
        } else if (a.startsWith(QLatin1String("--"))) {
            return usage(QStringLiteral("알 수 없는 옵션입니다: %1").arg(a));
        } else {
            pdfs << a;
        }
    }
    if (out_dir.isEmpty()) return usage(QStringLiteral("출력 폴더(--out)를 지정해주세요."));
    if (pdfs.isEmpty()) return usage(QStringLiteral("처리할 PDF 파일을 지정해주세요."));

    // "local" sends no request: it needs no prompt.
    if (ctx.config.text("batch_prompt_key").isEmpty() && xp::judge_mode(ctx.config) != xp::JudgeMode::Local) {
        print_error(QStringLiteral("배치 프롬프트가 지정되지 않았습니다: 설정(batch_prompt_key)에서 LLM 프롬프트를 먼저 선택해주세요."));
        return kUsage;
    }
    // The same file named twice (another spelling of its path) runs once;
    // different files whose outputs would overwrite each other's are refused.
    pdfs = xp::unique_batch_inputs(pdfs);
    const QStringList colliding = xp::colliding_batch_inputs(pdfs);
    if (!colliding.isEmpty()) {
        print_error(xp::collision_message(colliding));
        return kUsage;
    }
    // Found before any file is extracted.
    const QString folder_problem = xp::output_folder_problem(out_dir);
    if (!folder_problem.isEmpty()) {
        print_error(folder_problem);
        return kFailure;
    }
    for (QString& p : pdfs) p = QFileInfo(p).absoluteFilePath();

    // One line per file, in the order given: a file's line is printed once
    // its outcome and those of the files before it are known (files run
    // overlapped, so a later one may end first), the rest at the end.
    QStringList last(pdfs.size(), xp::kBatchWaiting);
    int printed = 0;
    auto name_of = [&](int row) { return QFileInfo(pdfs.at(row)).fileName(); };
    auto print_through = [&](int end) {
        for (; printed < end; ++printed) print_line(name_of(printed) + QStringLiteral(": ") + last[printed]);
    };

    xp::BatchPipeline pipeline(pdfs, out_dir, xp::BatchStages::real(ctx.config, ctx.running), ctx.running);
    // The manifest is kept either way; --resume skips what it says is done.
    pipeline.set_resume(true, resume);
    // The sentence about the mode without a server is said once, at the
    // end, not after every file whose server could not be reached.
    const QString hint_line = QLatin1Char('\n') + xp::server_unreachable_hint();
    bool hint_due = false;
    pipeline.set_detail_sink([&](int row, const QString& detail) {
        QString text = detail;
        if (text.contains(hint_line)) {
            text.remove(hint_line);
            hint_due = true;
        }
        print_error(name_of(row) + QStringLiteral(": ") + text);
    });
    // The time left, on stderr, whenever its text changes.
    QString time_left;
    pipeline.set_progress_sink([&](const xp::BatchProgress& p) {
        if (!p.seconds_left) return;
        const QString text = xp::time_left_text(*p.seconds_left);
        if (text == time_left) return;
        time_left = text;
        print_error(QStringLiteral("진행: ") + text);
    });
    try {
        pipeline.run([&](int row, const QString& status) {
            last[row] = status;
            int end = printed;
            while (end < int(pdfs.size()) && xp::is_batch_final(last[end])) ++end;
            print_through(end);
        });
    } catch (const std::exception& e) {
        xp::log::error_with_trace(QStringLiteral("일괄 처리 오류: "), e, false);
        print_error(QStringLiteral("일괄 처리 중 치명적인 오류가 발생했습니다: ") + xp::error_message(e));
        return kFailure;
    }
    print_through(int(pdfs.size()));
    if (!pipeline.counts().empty()) print_error(pipeline.counts().text());
    if (!pipeline.tokens().empty()) print_error(pipeline.tokens().text());
    if (pipeline.server_unreachable() || hint_due) print_error(xp::server_unreachable_hint());

    const QString summary = xp::batch_summary_text(last);
    const bool all_done = xp::batch_end(last) == xp::BatchEnd::AllDone;
    // Said when something failed or stopped, and when files were skipped.
    if (!all_done || last.contains(xp::kBatchSkipped)) print_error(summary);
    return all_done ? kOk : kFailure;
}

const xp::cli::Registrar reg("batch", xp::cli::kBatchUsage, run_batch, xp::cli::Needs::Endpoint);

} // namespace
