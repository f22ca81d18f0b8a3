// The final document on any text: finalizing a final document changes
// nothing (titled or not), no marker is left that the replacement could
// still find, and the plain text reads every result.
#include "FuzzSupport.h"
#include "spacing/FinalDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = xp::fuzz::text_of(data, size);
    const xp::FinalDocument once = xp::finalize_document(text);
    XP_FUZZ_CHECK(once.open_questions <= once.markers);
    const xp::FinalDocument twice = xp::finalize_document(once.text);
    XP_FUZZ_CHECK(twice.text == once.text);
    XP_FUZZ_CHECK(twice.markers == 0);
    // Titled by a file's name: the same, and the title stays.
    const QString name = QStringLiteral("보고서 <1> & \"2\"");
    const xp::FinalDocument titled = xp::finalize_document(text, name);
    XP_FUZZ_CHECK(xp::finalize_document(titled.text, name).text == titled.text);
    XP_FUZZ_CHECK(xp::finalize_document(titled.text).text == titled.text);
    (void)xp::document_plain_text(once.text);
    (void)xp::document_plain_text(text);
    return 0;
}
