// The UI font: "Malgun Gothic" by name, and where the system has no font of
// that name a Korean font stands in, so Hangul is drawn, not boxes.
#include "app/UiFont.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <gtest/gtest.h>

TEST(UiFont, MalgunGothicOrAKoreanFontInItsPlace)
{
    xp::use_korean_ui_font();
    const QFont font = QApplication::font();
    EXPECT_EQ(font.family(), QStringLiteral("Malgun Gothic"));
    EXPECT_EQ(font.pointSize(), 10);
    const QFontMetrics metrics(font);
    for (char16_t c : {u'한', u'글', u'띄', u'쓰'}) EXPECT_TRUE(metrics.inFont(QChar(c))) << int(c);
    const QString used = QFontInfo(font).family();
    const bool has_malgun = QFontDatabase::families().contains(QStringLiteral("Malgun Gothic"));
    if (!has_malgun) {
        EXPECT_NE(used, QStringLiteral("Malgun Gothic"));
        EXPECT_TRUE(QFontDatabase::writingSystems(used).contains(QFontDatabase::Korean)) << used.toStdString();
    }
}
