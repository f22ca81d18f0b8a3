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

protected:
    void highlightBlock(const QString& text) override;
};
