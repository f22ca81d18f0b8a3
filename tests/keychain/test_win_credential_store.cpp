// The API key in the Windows credential manager: what the settings dialog
// saves lands in a generic credential that Windows itself reads back
// (CredReadW, as the Credential Manager shows it), never in settings.json.

#include "TestUtil.h"
#include "WaitFor.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"

#include <QTemporaryDir>
#include <QUuid>
#include <optional>
#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

namespace {
// The credential as Windows holds it, or nothing.
std::optional<QByteArray> windows_credential(const QString& target)
{
    PCREDENTIALW cred = nullptr;
    const std::wstring name = target.toStdWString();
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &cred)) return std::nullopt;
    QByteArray blob(reinterpret_cast<const char*>(cred->CredentialBlob), int(cred->CredentialBlobSize));
    CredFree(cred);
    return blob;
}
} // namespace

TEST(WindowsCredentialManager, SavedKeyLivesInTheCredentialManagerOnly)
{
    const QString service = QStringLiteral("xhtmlprep-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString target = service + QStringLiteral("/api_key");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("settings.json"));
    {
        xp::ConfigManager cm(dir.path(), std::make_shared<xp::KeychainCredentialStore>(service));
        cm.set_value("api_key", "sk-윈도-비밀-42");
        cm.save_settings();
        ASSERT_TRUE(xp::test::wait_for([&] { return windows_credential(target).has_value(); }, 20000));
        EXPECT_TRUE(cm.key_is_remembered());
    }
    EXPECT_EQ(windows_credential(target).value_or(QByteArray()), QByteArray("sk-윈도-비밀-42"));
    const QByteArray written = xp::test::read_file(settings);
    EXPECT_FALSE(written.isEmpty());
    EXPECT_FALSE(written.contains("sk-")) << written.constData();
    EXPECT_TRUE(written.contains("\r\n")) << "settings.json uses the platform's line ending";

    // A new session reads it back from the credential manager.
    xp::ConfigManager again(dir.path(), std::make_shared<xp::KeychainCredentialStore>(service));
    again.ensure_key();
    ASSERT_TRUE(xp::test::wait_for([&] { return again.key_loaded(); }, 20000));
    EXPECT_EQ(again.text("api_key"), QStringLiteral("sk-윈도-비밀-42"));

    // An emptied key removes the credential.
    again.set_value("api_key", "");
    again.save_settings();
    EXPECT_TRUE(xp::test::wait_for([&] { return !windows_credential(target).has_value(); }, 20000));
}
