#pragma once
// Syntax colouring for the XHTML editor: tags, attribute names, quoted values
// and the two spacing markers. Each block is coloured by itself; later rules
// replace the format of earlier ones. GUI thread only.

#include <QList>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <utility>

class HtmlHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit HtmlHighlighter(QTextDocument* document);

    // (pattern, format) in the order they are applied; built once.
    const QList<std::pair<QRegularExpression, QTextCharFormat>> highlighting_rules;

    // While deferred, blocks that change are left uncoloured (and unmarked).
    // Loading a large document this way and then colouring only the blocks
    // on screen (highlight_pending) keeps a 20 MB load from running every
    // pattern over every line before the first paint.
    void set_deferred(bool deferred) { deferred_ = deferred; }
    bool is_highlighted(const QTextBlock& block) const;
    // Colours the blocks from first to last (inclusive) that a deferred
    // change left uncoloured.
    void highlight_pending(QTextBlock first, const QTextBlock& last);

protected:
    void highlightBlock(const QString& text) override;

private:
    bool deferred_ = false;
    // Per rule, a text that every match contains: a line without it cannot
    // match, and the pattern is not run on it.
    QList<QString> required_text_;
};
