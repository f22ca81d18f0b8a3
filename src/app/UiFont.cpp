#include "app/UiFont.h"

#include <QApplication>
#include <QFont>
#include <QStringList>

namespace xp {

void use_korean_ui_font()
{
    // Korean fonts of Linux first, then the older Windows ones.
    QFont::insertSubstitutions(QStringLiteral("Malgun Gothic"),
                               {QStringLiteral("Noto Sans CJK KR"), QStringLiteral("NanumGothic"),
                                QStringLiteral("Noto Sans KR"), QStringLiteral("UnDotum"),
                                QStringLiteral("Gulim"), QStringLiteral("Dotum")});
    QFont font(QStringLiteral("Malgun Gothic"));
    font.setPointSize(10);
    QApplication::setFont(font);
}

} // namespace xp
