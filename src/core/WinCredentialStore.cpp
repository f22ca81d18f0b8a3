// KeychainCredentialStore (declared in CredentialStore.h) on Windows: the
// Windows Credential Manager through the Win32 credential API, one generic
// credential per service and entry ("xhtmlprep/api_key"), kept for the
// user on this machine. The key is stored as UTF-16, as Windows' own tools
// (the Credential Manager's edit page, cmdkey) store a password; a key
// stored as UTF-8 by earlier versions reads as well.
//
// The API answers at once (it never prompts), so each operation runs in the
// call and its result is delivered through the event loop afterwards, as
// the interface promises.
#include "core/CredentialStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <windows.h>
#include <wincred.h>

namespace xp {

namespace {
QString target_name(const QString& service, const QString& entry)
{
    return service + QLatin1Char('/') + entry;
}

QString last_error_text(const char* what)
{
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString();
    if (buffer) LocalFree(buffer);
    return QStringLiteral("%1 failed (error %2)%3")
        .arg(QLatin1String(what))
        .arg(code)
        .arg(text.isEmpty() ? QString() : QStringLiteral(": ") + text);
}

// Delivers a result on the next turn of the receiver's event loop, unless
// the receiver is gone by then.
void deliver(QObject* receiver, CredentialStore::Done done, CredentialResult result)
{
    QTimer::singleShot(0, receiver, [done = std::move(done), result = std::move(result)] { done(result); });
}

CredentialResult read_credential(const QString& target)
{
    PCREDENTIALW cred = nullptr;
    const std::wstring name = target.toStdWString();
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
        if (GetLastError() == ERROR_NOT_FOUND) return {true, {}, {}};
        return {false, {}, last_error_text("CredReadW")};
    }
    QByteArray blob(reinterpret_cast<const char*>(cred->CredentialBlob), int(cred->CredentialBlobSize));
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    const QString key = decode_credential_blob(blob);
    blob.fill('\0');
    return {true, key, {}};
}

CredentialResult write_credential(const QString& target, const QString& user, const QString& key)
{
    const std::wstring name = target.toStdWString();
    if (key.isEmpty()) {
        if (!CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
            return {false, {}, last_error_text("CredDeleteW")};
        return {true, {}, {}};
    }
    QByteArray blob = encode_credential_blob(key);
    std::wstring user_name = user.toStdWString();
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = const_cast<wchar_t*>(name.c_str());
    cred.UserName = user_name.data();
    cred.CredentialBlobSize = DWORD(blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = CredWriteW(&cred, 0);
    const QString error = ok ? QString() : last_error_text("CredWriteW");
    SecureZeroMemory(blob.data(), size_t(blob.size()));
    return {ok, {}, error};
}
} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, QString entry)
    : service_(std::move(service)), entry_(std::move(entry)), receiver_(std::make_unique<QObject>())
{
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

void KeychainCredentialStore::read_key(Done done)
{
    deliver(receiver_.get(), std::move(done), read_credential(target_name(service_, entry_)));
}

void KeychainCredentialStore::write_key(const QString& key, Done done)
{
    deliver(receiver_.get(), std::move(done), write_credential(target_name(service_, entry_), entry_, key));
}

} // namespace xp
