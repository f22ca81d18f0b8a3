/*
 * Generates repeatable Korean HTML from a fixed word list, with no randomness, so equal arguments
 * give equal text. The extracted document is built line by line from an index until it reaches a
 * byte size, while the question document turns a list of word pairs into one marked paragraph
 * each.
 */
#include "SampleDocuments.h"

#include <QStringList>

namespace xp::test {

namespace {
const char* const kWords[] = {"한국어",   "문장이",   "여기에", "있습니다", "그리고", "계속",
                              "이어지는", "단어들의", "간격을", "확인합니다", "프로",  "젝트를"};
constexpr int kWordCount = int(sizeof(kWords) / sizeof(kWords[0]));

// Wraps around the list: words(11, 2) joins the last word and the first. from must not be
// negative.
QString words(int from, int count)
{
    QStringList w;
    for (int i = 0; i < count; ++i) w << QString::fromUtf8(kWords[(from + i) % kWordCount]);
    return w.join(QLatin1Char(' '));
}
} // namespace

QString sample_element_line(int index, bool with_marker)
{
    const QString style = QStringLiteral("font-family:'NanumGothic';font-size:10.0pt;");
    // Headings ignore with_marker, so a marker due at index 0, 25 or 50 is dropped.
    if (index % 25 == 0) {
        return QStringLiteral("<h2><span style=\"font-family:'NanumGothic';font-size:16.0pt;"
                              "font-weight:bold;\">%1</span></h2>")
            .arg(words(index, 3));
    }
    QString marker;
    if (with_marker) {
        // Parity picks the kind, so an even marker_every yields only "before" markers, while 3
        // alternates: index 3 is "after", 6 is "before".
        if (index % 2 == 0)
            marker = QStringLiteral(" <em class=\"llm_gramma_before\" data-prev=\"%1\" "
                                    "data-next=\"%2\">프로 젝트를</em>")
                         .arg(words(index, 1), words(index + 3, 1));
        else
            marker = QStringLiteral(" <em class=\"llm_gramma_after\" data-prev=\"%1\" data-next=\"%2\" "
                                    "data-before=\"프로 젝트를\" data-result=\"nospaced\">프로젝트를</em>")
                         .arg(words(index, 1), words(index + 3, 1));
    }
    return QStringLiteral("<p><span style=\"%1\">%2%3 %4</span> <span style=\"%1color:#ff0000;\">%5</span></p>")
        .arg(style, words(index, 6), marker, words(index + 6, 2), words(index + 2, 2));
}

QString sample_extracted_document(const SampleOptions& o)
{
    QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE html>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
        "<head>\n"
        "    <title>Extracted Document</title>\n"
        "    <style>\n"
        "        body { font-family: sans-serif; line-height: 1.6; padding: 20px; }\n"
        "    </style>\n"
        "</head>\n"
        "<body>");
    // Counted in UTF-8, where a Hangul syllable takes 3 bytes, and kept as a running total so the
    // growing text is not encoded again for each line.
    qsizetype bytes = text.toUtf8().size();
    // The size is checked before each line, so the result passes target_bytes by up to one line
    // plus the closing tags. A target below the header's size gives an empty body.
    for (int i = 0; bytes < o.target_bytes; ++i) {
        // A blank line opens each page, the first included; lines_per_page must not be zero.
        if (i % o.lines_per_page == 0) {
            text += QLatin1Char('\n');
            ++bytes;
        }
        const QString line = sample_element_line(i, o.marker_every > 0 && i % o.marker_every == 0);
        text += QLatin1Char('\n');
        text += line;
        bytes += 1 + line.toUtf8().size();
    }
    text += QStringLiteral("\n</body>\n</html>");
    return text;
}

// The number keeps pairs distinct: 3 gives 앞3, 단3, 어3, while the last text is the same for all.
WordPair numbered_pair(int i)
{
    return {QStringLiteral("앞%1").arg(i), QStringLiteral("단%1").arg(i), QStringLiteral("어%1").arg(i),
            QStringLiteral("뒤")};
}

std::vector<WordPair> numbered_pairs(int n)
{
    std::vector<WordPair> out;
    for (int i = 0; i < n; ++i) out.push_back(numbered_pair(i));
    return out;
}

QString question_document(const std::vector<WordPair>& pairs)
{
    QString text = QStringLiteral("<html>\n<body>\n");
    for (const WordPair& p : pairs) text += QStringLiteral("<p>") + before_marker(p) + QStringLiteral("</p>\n");
    return text + QStringLiteral("</body>\n</html>\n");
}

} // namespace xp::test
