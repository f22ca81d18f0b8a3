#pragma once
// Base fixture for PDF tab tests: a real MainWindow over a fresh base folder
// (its own settings, app.log and .thumbs), scripted dialogs, and the tab.

#include "TestUtil.h"
#include "WaitFor.h"
#include "app/MainWindow.h"
#include "core/AppPaths.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "gui/ScriptedDialogs.h"
#include "tabs/pdf/PdfTab.h"

#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace xp::test {

class PdfWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_base_dir(base.path());
        log::open(base.filePath(QStringLiteral("app.log")));
        config = std::make_unique<ConfigManager>(base.path());
        window = std::make_unique<MainWindow>(*config);
        tab = window->pdf_tab;
    }
    void TearDown() override
    {
        window.reset();
        log::close();
    }

    QString status() const { return window->statusBar()->currentMessage(); }

    // The page view renders off the GUI thread: waits until the image last
    // asked for is shown (or has failed), as page_view_updated tells.
    bool wait_page_view(int timeout_ms = 20000)
    {
        return wait_for([&] { return !tab->render_pending(); }, timeout_ms);
    }
    // The page view's image once it has arrived.
    QPixmap shown_page()
    {
        EXPECT_TRUE(wait_page_view());
        return tab->pdf_label->pixmap();
    }

    QTemporaryDir base;
    ScriptedDialogs dialogs;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<MainWindow> window;
    PdfTab* tab = nullptr;
};

} // namespace xp::test
