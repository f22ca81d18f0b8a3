// The API key in a real Secret Service (gnome-keyring in a private D-Bus
// session, started by run_with_keyring.sh).

#include "TestUtil.h"
#include "WaitFor.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace {
// A fresh random name for each call keeps entries of different tests and runs apart, so a test can
// count on starting without an entry.
QString unique_service()
{
    return QStringLiteral("xhtmlprep-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The store answers through a callback; this waits for it and returns the result, so tests read
// top to bottom.
xp::CredentialResult read(xp::CredentialStore& store)
{
    return xp::wait_for_result([&](xp::CredentialStore::Done done) { store.read_key(std::move(done)); });
}

xp::CredentialResult write(xp::CredentialStore& store, const QString& key)
{
    return xp::wait_for_result([&](xp::CredentialStore::Done done) { store.write_key(key, std::move(done)); });
}
} // namespace

TEST(KeychainStore, MissingEntryReadsEmptyThenRoundTrips)
{
    xp::KeychainCredentialStore store(unique_service());
    // A missing entry is a success with an empty key; only ok tells it from a store that failed.
    const auto missing = read(store);
    ASSERT_TRUE(missing.ok) << "the Secret Service did not answer: " << missing.error.toStdString();
    EXPECT_EQ(missing.key, QString());

    // The Korean letters check that the key survives the round trip beyond ASCII.
    const auto written = write(store, QStringLiteral("sk-키-123"));
    ASSERT_TRUE(written.ok) << written.error.toStdString();
    EXPECT_EQ(read(store).key, QStringLiteral("sk-키-123"));

    ASSERT_TRUE(write(store, QString()).ok);   // removes the entry
    const auto removed = read(store);
    EXPECT_TRUE(removed.ok);
    EXPECT_EQ(removed.key, QString());
    EXPECT_TRUE(write(store, QString()).ok) << "removing a missing entry is no failure";
}

TEST(KeychainStore, OldSettingsKeyMigratesIntoTheStore)
{
    QTemporaryDir dir;
    const QString service = unique_service();
    const QString settings = dir.filePath(QStringLiteral("settings.json"));
    // Written before the manager exists, since constructing it is all that sets off the migration.
    xp::test::write_file(settings, R"({"api_key": "sk-migrate"})");
    {
        xp::ConfigManager cm(dir.path(), std::make_shared<xp::KeychainCredentialStore>(service));
        ASSERT_TRUE(xp::test::wait_for([&] { return !xp::test::read_file(settings).contains("sk-migrate"); }, 20000));
        EXPECT_TRUE(cm.key_is_remembered());
    }
    // The settings file no longer holds the key, so a second manager with the same service can
    // only get it from the store.
    xp::ConfigManager again(dir.path(), std::make_shared<xp::KeychainCredentialStore>(service));
    again.ensure_key();
    ASSERT_TRUE(xp::test::wait_for([&] { return again.key_loaded(); }, 20000));
    EXPECT_EQ(again.text("api_key"), QStringLiteral("sk-migrate"));
    again.set_value("api_key", "");
    again.save_settings();
    // A separate store object looks at the entry itself, not at what the manager remembers, and
    // polls because the removal may finish after save_settings() returns.
    xp::KeychainCredentialStore check(service);
    EXPECT_TRUE(xp::test::wait_for([&] { return read(check).key.isEmpty(); }, 20000))
        << "an emptied key removes the entry";
}
