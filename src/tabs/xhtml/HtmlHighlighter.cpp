#include "tabs/xhtml/HtmlHighlighter.h"

#include <QColor>

namespace {

// Without UseUnicodePropertiesOption the classes \b, \s and \w are ASCII only:
// Hangul counts as a non-word character, and white space is space, tab, VT,
// FF, CR and LF.
QRegularExpression compiled(const QString& pattern)
{
    QRegularExpression re(pattern);
    re.optimize();
    return re;
}

QList<std::pair<QRegularExpression, QTextCharFormat>> build_rules()
{
    QTextCharFormat tag_format;
    tag_format.setForeground(QColor(QStringLiteral("#0055FF")));
    tag_format.setFontWeight(QFont::Bold);

    QTextCharFormat attr_format;
    attr_format.setForeground(QColor(QStringLiteral("#AA00AA")));

    QTextCharFormat value_format;
    value_format.setForeground(QColor(QStringLiteral("#00AA00")));

    QTextCharFormat marker_format;
    marker_format.setForeground(QColor(QStringLiteral("#FF0000")));
    marker_format.setBackground(QColor(QStringLiteral("#FFFF00")));
    marker_format.setFontWeight(QFont::Bold);

    QTextCharFormat error_format;
    error_format.setForeground(QColor(QStringLiteral("#FF0000")));
    error_format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    error_format.setUnderlineColor(QColor(QStringLiteral("#FF0000")));

    return {
        {compiled(QStringLiteral("<[^>]*>")), tag_format},
        {compiled(QStringLiteral("\\b[A-Za-z-]+\\s*(?==)")), attr_format},
        {compiled(QStringLiteral("\"[^\"]*\"")), value_format},
        {compiled(QStringLiteral("<em class=\"llm_gramma_before\"[^>]*>.*?</em>")), marker_format},
        {compiled(QStringLiteral("<em class=\"llm_gramma_after\"[^>]*>.*?</em>")), error_format},
    };
}

} // namespace

HtmlHighlighter::HtmlHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document), highlighting_rules(build_rules())
{
}

void HtmlHighlighter::highlightBlock(const QString& text)
{
    for (const auto& [pattern, format] : highlighting_rules) {
        QRegularExpressionMatchIterator it = pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), format);
        }
    }
}
