// `judge [--prompt NAME] [--batch] [--mode llm|hybrid|local] IN OUT`: the
// spacing judgement run. Without --batch it runs as the XHTML tab does (its
// client and the prompt record NAME, by default the
// selected_preprocess_prompt setting); with --batch exactly as the batch
// pipeline's third stage. --mode overrides the judge_mode setting.
#include "cli/CliCommand.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "batch/BatchMeter.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"

#include <QElapsedTimer>

namespace {

using namespace xp::cli;

int judge(Context& ctx, const QStringList& args)
{
    std::optional<QString> prompt_name;
    bool batch = false;
    QStringList paths;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--prompt")) {
            if (i + 1 >= args.size()) {
                print_error(QStringLiteral("--prompt 다음에 프롬프트 이름이 필요합니다."));
                return kUsage;
            }
            prompt_name = args[++i];
        } else if (a == QLatin1String("--batch")) {
            batch = true;
        } else if (a == QLatin1String("--mode")) {
            if (!take_mode_option(ctx.config, args, i)) return kUsage;
        } else if (a.startsWith(QLatin1String("--"))) {
            print_error(QStringLiteral("알 수 없는 옵션입니다: %1").arg(a));
            return kUsage;
        } else {
            paths << a;
        }
    }
    if (paths.size() != 2) {
        print_error(QStringLiteral("사용법: ") + QString::fromUtf8(kJudgeUsage));
        return kUsage;
    }
    if (batch && prompt_name) {
        print_error(QStringLiteral("--batch 에서는 --prompt 를 쓸 수 없습니다. 배치 프롬프트는 batch_prompt_key 설정을 따릅니다."));
        return kUsage;
    }
    const QString& in = paths[0];
    const QString& out = paths[1];

    const auto stopped = [] {
        print_error(QStringLiteral("중단되었습니다. 출력 파일을 쓰지 않았습니다."));
        return kFailure;
    };
    // A run in which requests failed is a failure even when the output was
    // written: the failed questions are left open in it.
    const auto tokens = [](const xp::JudgementSummary& summary) {
        if (!summary.counts.empty()) print_error(summary.counts.text());
        if (!summary.tokens.empty()) print_error(summary.tokens.text());
    };
    const auto written = [&](const xp::JudgementSummary& summary) {
        print_line(out);
        tokens(summary);
        if (summary.failed_chunks == 0) return kOk;
        print_error(summary.some_failed_text());
        return kFailure;
    };
    const auto all_failed = [&](const xp::JudgementSummary& summary) {
        print_error(summary.all_failed_detail());
        tokens(summary);
        return kFailure;
    };

    if (batch) {
        const xp::LlmCleanResult result = xp::llm_clean(ctx.config, in, out, ctx.running);
        if (result.written) return written(result.summary);
        if (!ctx.running.load()) return stopped();
        if (result.summary.all_failed()) return all_failed(result.summary);
        print_error(QStringLiteral("LLM 판정에 실패했습니다. 자세한 내용은 app.log를 확인하세요."));
        return kFailure;
    }

    const QString name = prompt_name.value_or(ctx.config.text("selected_preprocess_prompt"));
    try {
        xp::JudgementRun run(ctx.config, xp::LlmClient::xhtml(), ctx.config.prompt(name));
        // The time left once a few chunks are answered, from their pace.
        QElapsedTimer clock;
        int answered = 0;
        run.set_answered_observer([&](int done, int) {
            if (done == 0) clock.start();
            answered = done;
        });
        const auto outcome = run.run(in, out, ctx.running, [&](int done, int total) {
            QString line = QStringLiteral("진행: %1/%2").arg(done).arg(total);
            if (const auto left = xp::estimate_seconds_left(double(clock.elapsed()) / 1000.0, answered, total - answered))
                line += QStringLiteral(" · ") + xp::time_left_text(*left);
            print_error(line);
        });
        switch (outcome) {
        case xp::JudgementRun::Outcome::Stopped: return stopped();
        case xp::JudgementRun::Outcome::RequestsFailed: return all_failed(run.summary());
        case xp::JudgementRun::Outcome::Written: return written(run.summary());
        }
    } catch (const std::exception& e) {
        xp::log::error_with_trace(QString(), e, false);
        print_error(QStringLiteral("LLM 판정에 실패했습니다: %1").arg(xp::error_message(e)));
    }
    return kFailure;
}

const Registrar reg("judge", kJudgeUsage, judge, Needs::Endpoint);

} // namespace
