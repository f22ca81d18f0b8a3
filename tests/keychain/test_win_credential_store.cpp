// The API key in the Windows credential manager: what the settings dialog
// saves lands in a generic credential that Windows itself reads back
// (CredReadW, as the Credential Manager shows it), as UTF-16 like a password
// that Windows' own tools wrote, never in settings.json; and a key written
// by another program (cmdkey: UTF-16) reads as it was written.

#include "TestUtil.h"
#include "WaitFor.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"

#include <QTemporaryDir>
#include <QUuid>
#include <optional>
#include <vector>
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

QByteArray utf16le(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Writes the credential as another program does (cmdkey /generic:... /pass:...).
bool write_windows_credential(const QString& target, const QByteArray& blob)
{
    const std::wstring name = target.toStdWString();
    std::wstring user = L"someone";
    QByteArray data = blob;
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = const_cast<wchar_t*>(name.c_str());
    cred.UserName = user.data();
    cred.CredentialBlobSize = DWORD(data.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(data.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&cred, 0);
}

void delete_windows_credential(const QString& target)
{
    const std::wstring name = target.toStdWString();
    CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0);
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
    EXPECT_EQ(windows_credential(target).value_or(QByteArray()), utf16le(QStringLiteral("sk-윈도-비밀-42")));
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

TEST(WindowsCredentialManager, KeyWrittenByAnotherProgramReadsAsWritten)
{
    const QString service = QStringLiteral("xhtmlprep-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString target = service + QStringLiteral("/api_key");
    struct Case {
        const char* what;
        QByteArray blob;
        QString key;
    };
    const std::vector<Case> cases = {
        {"cmdkey, Latin", utf16le(QStringLiteral("sk-proj-A1b2")), QStringLiteral("sk-proj-A1b2")},
        {"Credential Manager's edit page, Hangul", utf16le(QStringLiteral("키-비밀-7")), QStringLiteral("키-비밀-7")},
        {"an earlier version of this program (UTF-8)", QByteArray("sk-윈도-42"), QStringLiteral("sk-윈도-42")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(write_windows_credential(target, c.blob)) << c.what;
        QTemporaryDir dir;
        xp::ConfigManager cm(dir.path(), std::make_shared<xp::KeychainCredentialStore>(service));
        cm.ensure_key();
        ASSERT_TRUE(xp::test::wait_for([&] { return cm.key_loaded(); }, 20000)) << c.what;
        EXPECT_EQ(cm.text("api_key"), c.key) << c.what;
    }
    delete_windows_credential(target);
}
