// The API key in a real Secret Service (gnome-keyring in a private D-Bus
// session, started by run_with_keyring.sh).

#include "TestUtil.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace {
QString unique_service()
{
    return QStringLiteral("xhtmlprep-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

TEST(KeychainStore, MissingEntryReadsEmptyThenRoundTrips)
{
    xp::KeychainCredentialStore store(unique_service());
    const auto missing = store.read_key();
    ASSERT_TRUE(missing.has_value()) << "the Secret Service did not answer";
    EXPECT_EQ(*missing, QString());
    EXPECT_TRUE(store.is_available());

    QString error;
    ASSERT_TRUE(store.write_key(QStringLiteral("sk-키-123"), &error)) << error.toStdString();
    EXPECT_EQ(store.read_key().value_or(QStringLiteral("<none>")), QStringLiteral("sk-키-123"));

    ASSERT_TRUE(store.write_key(QString(), &error)) << error.toStdString();   // removes the entry
    EXPECT_EQ(store.read_key().value_or(QStringLiteral("<none>")), QString());
}

TEST(KeychainStore, OldSettingsKeyMigratesIntoTheStore)
{
    QTemporaryDir dir;
    const QString service = unique_service();
    xp::test::write_file(dir.filePath(QStringLiteral("settings.json")), R"({"api_key": "sk-migrate"})");
    {
        xp::ConfigManager cm(dir.path(), std::make_shared<xp::KeychainCredentialStore>(service));
        EXPECT_TRUE(cm.key_is_remembered());
        cm.save_settings();
    }
    EXPECT_FALSE(xp::test::read_file(dir.filePath(QStringLiteral("settings.json"))).contains("sk-migrate"));
    xp::ConfigManager again(dir.path(), std::make_shared<xp::KeychainCredentialStore>(service));
    EXPECT_EQ(again.text("api_key"), QStringLiteral("sk-migrate"));
    again.set_value("api_key", "");
    again.save_settings();
}
