// Thumbnails that arrive after the placeholders take their full size in the
// page list (the icon view re-measures its items).

#include "PdfFixtures.h"
#include "app/MainWindow.h"
#include "core/AppPaths.h"
#include "core/ConfigManager.h"
#include "tabs/pdf/PdfTab.h"

#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include "WaitFor.h"
#include <gtest/gtest.h>

TEST(ThumbnailLayout, ArrivedThumbnailsAreLaidOutAtTheirSize)
{
    QTemporaryDir dir;
    xp::set_base_dir(dir.path());
    xp::ConfigManager config(dir.path());
    MainWindow window(config);
    window.show();
    const QString pdf = xp::test::write_numbered_pages(dir.filePath(QStringLiteral("three.pdf")), 3);
    window.pdf_tab->load_pdf(pdf);
    QListWidget* list = window.pdf_tab->thumb_list;
    ASSERT_EQ(list->count(), 3);
    const int placeholder_width = list->visualItemRect(list->item(0)).width();
    EXPECT_LT(placeholder_width, 100);
    // The thumbnails are 220 px wide, shown at most at the list's icon width.
    ASSERT_TRUE(xp::test::wait_for([&] { return list->visualItemRect(list->item(2)).width() >= list->iconSize().width() - 2; }, 10000));
    EXPECT_GT(list->visualItemRect(list->item(0)).height(), list->iconSize().height() / 2);
}
