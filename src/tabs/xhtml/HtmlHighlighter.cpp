/*
 * Colours one text block at a time by running an ordered table of patterns over it, each behind a
 * cheap substring test. A coloured block carries a mark in its user data; while colouring is
 * deferred, a changed block loses that mark instead. A later pass over a range of blocks picks out
 * the unmarked ones and sends them through the same colouring.
 */
#include "tabs/xhtml/HtmlHighlighter.h"

#include <QColor>
#include <QTextBlock>
#include <QTextBlockUserData>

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

    // Order matters, since setFormat replaces what an earlier rule set: a quoted value inside a
    // tag ends up in the value colour, and a whole marker element in its own. The constructor's
    // required_text_ is read by the same index and has to keep this order and length.
    return {
        {compiled(QStringLiteral("<[^>]*>")), tag_format},
        {compiled(QStringLiteral("\\b[A-Za-z-]+\\s*(?==)")), attr_format},
        {compiled(QStringLiteral("\"[^\"]*\"")), value_format},
        {compiled(QStringLiteral("<em class=\"llm_gramma_before\"[^>]*>.*?</em>")), marker_format},
        {compiled(QStringLiteral("<em class=\"llm_gramma_after\"[^>]*>.*?</em>")), error_format},
    };
}

// Marks a block whose text has been coloured. Block user data, unlike the
// block state, does not make the highlighter go on to the next block.
class HighlightedMark : public QTextBlockUserData {};

} // namespace

HtmlHighlighter::HtmlHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document),
      highlighting_rules(build_rules()),
      required_text_{QStringLiteral("<"), QStringLiteral("="), QStringLiteral("\""),
                     QStringLiteral("<em class=\"llm_gramma_before\""),
                     QStringLiteral("<em class=\"llm_gramma_after\"")}
{
}

bool HtmlHighlighter::is_highlighted(const QTextBlock& block) const
{
    return dynamic_cast<const HighlightedMark*>(block.userData()) != nullptr;
}

void HtmlHighlighter::highlight_pending(QTextBlock first, const QTextBlock& last)
{
    // A pass while still deferred would colour nothing, as highlightBlock returns early.
    if (deferred_ || !first.isValid()) return;
    // Without a valid last block, just the first one is looked at.
    const int last_number = last.isValid() ? last.blockNumber() : first.blockNumber();
    for (QTextBlock b = first; b.isValid() && b.blockNumber() <= last_number; b = b.next())
        if (!is_highlighted(b)) rehighlightBlock(b);
}

void HtmlHighlighter::highlightBlock(const QString& text)
{
    if (deferred_) {
        // Dropping the mark lets highlight_pending find this block later; the base class starts a
        // block with empty formats, so it shows uncoloured.
        setCurrentBlockUserData(nullptr);
        return;
    }
    // The block takes ownership of the mark, and an existing one is kept.
    if (!dynamic_cast<HighlightedMark*>(currentBlockUserData()))
        setCurrentBlockUserData(new HighlightedMark);
    for (qsizetype i = 0; i < highlighting_rules.size(); ++i) {
        if (!text.contains(required_text_[i])) continue;
        const auto& [pattern, format] = highlighting_rules[i];
        QRegularExpressionMatchIterator it = pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), format);
        }
    }
}
