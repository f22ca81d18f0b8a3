/*
 * Gives each test a temporary folder, a settings store inside it and a shown tab of fixed size,
 * with dialogs answered from a script. The folder is made first, then prepare_config may fill it,
 * then the store and the tab are built on it. The helpers read the tab's own widgets, so they need
 * a SetUp that got as far as creating the tab.
 */
#pragma once
// A fixture for XHTML tab tests: a private configuration folder, scripted
// dialogs and one shown XhtmlTab, plus small helpers to write files and wait.

#include "TestUtil.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/TextFile.h"
#include "gui/ScriptedDialogs.h"
#include "tabs/xhtml/CodeEditor.h"
#include "tabs/xhtml/WordTable.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace xp::test {

class XhtmlTabFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(config_dir());
        prepare_config(config_dir());
        config = std::make_unique<ConfigManager>(config_dir(),
                                                 std::make_shared<MemoryCredentialStore>());
        tab = std::make_unique<XhtmlTab>(*config, nullptr);
        tab->resize(1000, 600);
        tab->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    }

    // Destroys the tab while the store it was given by reference, the scripted dialogs and the
    // folder still exist.
    void TearDown() override { tab.reset(); }

    // Runs before the store is created: tests write settings files here.
    virtual void prepare_config(const QString&) {}

    QString config_dir() const { return dir.filePath(QStringLiteral("config")); }
    QString path(const QString& name) const { return dir.filePath(name); }

    QString write(const QString& name, const QString& text)
    {
        const QString p = path(name);
        // Creates missing parent folders, so a name may be a relative path such as "a/b.xhtml".
        QDir().mkpath(QFileInfo(p).path());
        write_text_file(p, text);
        return p;
    }

    QString editor_text() const { return tab->text_preview->toPlainText(); }

    // Keeps handling events between checks, so queued signals and timers can make the condition
    // true. False means the time ran out.
    static bool wait_for(const std::function<bool()>& pred, int timeout_ms = 5000)
    {
        return QTest::qWaitFor(pred, timeout_ms);
    }

    QString cell(int row, int column) const
    {
        const QTableWidgetItem* item = tab->word_table->item(row, column);
        // A cell without an item reads the same as one with empty text.
        return item ? item->text() : QString();
    }

    // Rows come in the order of the selection model, which need not be ascending.
    QList<int> selected_rows() const
    {
        QList<int> rows;
        for (const QModelIndex& i : tab->word_table->selectionModel()->selectedRows())
            rows << i.row();
        return rows;
    }

    // Declared first and so destroyed last, after everything that may use files in it.
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<XhtmlTab> tab;
};

} // namespace xp::test
