// `finalize [--text] IN OUT`: the final document of a reviewed XHTML file,
// every marker replaced by its words as the verdict says; with --text its
// plain text, one element per line. The XHTML tab's "최종본 저장" and
// "텍스트로 저장" write the same.
#include "cli/CliCommand.h"
#include "core/AppError.h"
#include "core/TextFile.h"
#include "spacing/FinalDocument.h"

namespace {
const xp::cli::Registrar reg("finalize", "finalize [--text] IN OUT", [](xp::cli::Context& ctx, const QStringList& args) {
    QStringList files;
    bool text = false;
    for (const QString& a : args) {
        if (a == QLatin1String("--text"))
            text = true;
        else
            files << a;
    }
    if (files.size() != 2 || files.at(0).startsWith(QLatin1String("--")) ||
        files.at(1).startsWith(QLatin1String("--"))) {
        xp::cli::print_error(QStringLiteral("사용법: xhtmlprep-cli finalize [--text] IN OUT"));
        return xp::cli::kUsage;
    }
    try {
        const xp::FinalDocument final_doc = xp::finalize_document(xp::read_text_file(files.at(0)),
                                                                    xp::final_document_name(files.at(0)));
        const QString out = text ? xp::document_plain_text(final_doc.text) : final_doc.text;
        if (!ctx.running.load()) {
            xp::cli::print_error(QStringLiteral("최종본 저장이 중단되었습니다. 파일을 쓰지 않았습니다."));
            return xp::cli::kFailure;
        }
        xp::write_text_file(files.at(1), out);
        if (final_doc.open_questions > 0)
            xp::cli::print_error(xp::open_questions_note(final_doc.open_questions));
    } catch (const std::exception& e) {
        xp::cli::print_error(QStringLiteral("최종본 저장 실패: %1").arg(xp::error_message(e)));
        return xp::cli::kFailure;
    }
    return xp::cli::kOk;
});
}
