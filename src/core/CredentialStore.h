#pragma once
// Where the API key lives: the platform's credential store (QtKeychain), or
// memory only. GUI thread (the keychain implementation runs a local event loop).

#include <QString>
#include <memory>
#include <optional>

namespace xp {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored key; an empty text when there is no entry; nullopt when the
    // store could not be reached.
    virtual std::optional<QString> read_key() = 0;
    // Stores the key (an empty key removes the entry). False when the store
    // could not be reached; `error` then says why.
    virtual bool write_key(const QString& key, QString* error = nullptr) = 0;
    // False once the store has been found unreachable; the key then lives in
    // memory for this session only.
    virtual bool is_available() const = 0;
};

// Keeps the key in memory; for tests and as the stand-in when no platform
// store exists.
class MemoryCredentialStore final : public CredentialStore {
public:
    explicit MemoryCredentialStore(bool available = true) : available_(available) {}
    std::optional<QString> read_key() override;
    bool write_key(const QString& key, QString* error = nullptr) override;
    bool is_available() const override { return available_; }

    QString stored() const { return key_; }
    int writes() const { return writes_; }

private:
    bool available_;
    QString key_;
    int writes_ = 0;
};

// Windows Credential Manager, macOS Keychain or the Secret Service on Linux,
// through QtKeychain. Its plaintext fallback stays disabled.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("xhtmlprep"),
                                     QString entry = QStringLiteral("api_key"));
    std::optional<QString> read_key() override;
    bool write_key(const QString& key, QString* error = nullptr) override;
    bool is_available() const override { return available_; }

private:
    QString service_;
    QString entry_;
    bool available_ = true;
};

} // namespace xp
