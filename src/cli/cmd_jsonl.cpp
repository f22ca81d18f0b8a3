// `jsonl IN OUT`: writes one JSON line per after-marker of IN, the same bytes
// as the word table's "데이터 JSONL 저장".
#include "cli/CliCommand.h"
#include "core/AppError.h"
#include "core/TextFile.h"
#include "spacing/WordRows.h"

namespace {
const xp::cli::Registrar reg("jsonl", "jsonl IN OUT", [](xp::cli::Context& ctx, const QStringList& args) {
    if (args.size() != 2) {
        xp::cli::print_error(QStringLiteral("사용법: xhtmlprep-cli jsonl IN OUT"));
        return xp::cli::kUsage;
    }
    try {
        const QString text = xp::read_text_file(args.at(0));
        const std::vector<xp::WordRow> rows = xp::word_rows(text);
        QByteArray bytes = xp::jsonl_from_rows(rows);
        int lines = 0, open = 0;
        for (const xp::WordRow& row : rows) {
            if (row.kind == xp::MarkerKind::Before) ++open;
            else if (!row.after.isEmpty()) ++lines;
        }
        if (!ctx.running.load()) {
            xp::cli::print_error(QStringLiteral("JSONL 저장이 중단되었습니다. 파일을 쓰지 않았습니다."));
            return xp::cli::kFailure;
        }
#ifdef Q_OS_WIN
        // Line feeds only end records (JSON escapes those inside values).
        bytes.replace("\n", "\r\n");
#endif
        xp::write_bytes_file(args.at(1), bytes);
        // As the tab's message: what the file leaves out.
        const QString note = xp::jsonl_left_out_note(lines, open);
        if (!note.isEmpty()) xp::cli::print_error(note);
    } catch (const std::exception& e) {
        xp::cli::print_error(QStringLiteral("JSONL 저장 실패: %1").arg(xp::error_message(e)));
        return xp::cli::kFailure;
    }
    return xp::cli::kOk;
});
}
