/*
 * Turns the editor's text into a separate final file in one pass: propose a path, ask for the
 * target, refuse the open file, finalize, write, report. A cancelled dialog, a refused target or a
 * failed write returns early, so the success message appears only once the write has returned. No
 * state is kept between calls.
 */
#include "tabs/xhtml/FinalDocumentSave.h"

#include "core/AppError.h"
#include "core/TextFile.h"
#include "gui/Dialogs.h"
#include "spacing/FinalDocument.h"

#include <QDir>
#include <QFileInfo>

void FinalDocumentSave::run(QWidget* parent, const QString& text, const QString& current, bool as_text)
{
    // report_raw_merged_llm_clean.xhtml proposes report_final.xhtml (or .txt)
    // beside it.
    const QString name = current.isEmpty() ? QString() : xp::final_document_name(current);
    const QString offered =
        current.isEmpty()
            ? xp::dialog_start_folder()
            : QFileInfo(current).dir().filePath(name + (as_text ? QStringLiteral("_final.txt")
                                                                : QStringLiteral("_final.xhtml")));
    const QString title = as_text ? QStringLiteral("텍스트로 저장") : QStringLiteral("최종본 저장");
    const QString path = xp::dialogs().save_file(
        parent, title, offered,
        as_text ? QStringLiteral("Text Files (*.txt)") : QStringLiteral("XHTML Files (*.xhtml *.html)"));
    if (path.isEmpty()) return;
    // Runs before the checks below, so the chosen path is remembered even when the target is then
    // refused or the write fails.
    xp::remember_dialog_path(path);
    // The review is saved in the current file: the final document never
    // replaces it.
    if (!current.isEmpty() && QFileInfo(path) == QFileInfo(current)) {
        xp::dialogs().warning(parent, QStringLiteral("경고"),
                              QStringLiteral("최종본은 지금 열린 파일과 다른 이름으로 저장하세요."));
        return;
    }
    // Without a current file, name is empty here, and so is the title passed on.
    const xp::FinalDocument final_doc = xp::finalize_document(text, name);
    try {
        // Plain text is derived from the finalized XHTML, so both formats come from the same final
        // document.
        xp::write_text_file(path, as_text ? xp::document_plain_text(final_doc.text) : final_doc.text);
    } catch (const std::exception& e) {
        xp::dialogs().critical(parent, QStringLiteral("저장 실패"),
                               QStringLiteral("오류가 발생했습니다:\n") + xp::error_message(e));
        return;
    }
    // Open questions don't block the save; they only add a note to the success message.
    QString message = QStringLiteral("최종본이 저장되었습니다:\n") + QDir::toNativeSeparators(path);
    if (final_doc.open_questions > 0)
        message += QStringLiteral("\n\n") + xp::open_questions_note(final_doc.open_questions);
    xp::dialogs().information(parent, QStringLiteral("저장 완료"), message);
}
