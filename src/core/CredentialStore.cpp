#include "core/CredentialStore.h"

// The QtKeychain implementation is in KeychainCredentialStore.cpp, so that a
// program using only the memory store does not load QtKeychain and D-Bus.

namespace xp {

std::optional<QString> MemoryCredentialStore::read_key()
{
    if (!available_) return std::nullopt;
    return key_;
}

bool MemoryCredentialStore::write_key(const QString& key, QString* error)
{
    ++writes_;
    if (!available_) {
        if (error) *error = QStringLiteral("credential store unavailable");
        return false;
    }
    key_ = key;
    return true;
}

} // namespace xp
