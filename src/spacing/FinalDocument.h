#pragma once
// The final document: an XHTML text with every spacing marker replaced by
// its words as the verdict says, and the document's language set to Korean;
// and its plain text, one element per line. Pure functions, any thread.

#include <QString>
#include <QStringView>

namespace xp {

struct FinalDocument {
    QString text;
    // Before-markers still open: their words were kept with one space.
    int open_questions = 0;
    // Markers replaced by their words, open ones included.
    int markers = 0;
};

// The element lines of one paragraph first become one element, and a
// question after a short line two (see FinalParagraphs.h); the head then
// says so (a meta element), and a document that says so keeps its
// paragraphs. Every after-marker becomes its words: joined for exactly "nospaced", with
// one space for any other verdict (taken from data-before; the content when
// that is absent). Every before-marker becomes its words with one space and
// is counted as open. Both marker kinds are found by their fixed opening
// fragment; the matching "</em>" goes with the opening tag, so the document
// keeps its nesting. The <html> element gets lang="ko" and xml:lang="ko"
// where it lacks them. title, when given, takes the place of the
// extraction's title "Extracted Document" (a title of the document's own
// stays). Everything else stays as written, so finalizing a final document
// changes nothing.
FinalDocument finalize_document(QStringView xhtml, const QString& title = QString());

// The text of the document's body: one line per element (p, h1 to h6 and the
// other block elements), tags dropped, character references decoded, HTML
// whitespace runs as one space, blank lines left out. Each line ends with a
// line feed.
QString document_plain_text(QStringView xhtml);

// The name of a document's final version: the file name of path without its
// folder and extension, cut before its first "_raw" ("report_raw_merged_
// llm_clean.xhtml" gives "report"). The final files are NAME_final.xhtml and
// NAME_final.txt, and NAME is the final document's title.
QString final_document_name(const QString& path);

// "판정이 없는 질문 N개는 띄어 썼습니다." (empty for none).
QString open_questions_note(int open_questions);

} // namespace xp
