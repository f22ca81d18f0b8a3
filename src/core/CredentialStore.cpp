/*
 * Converts a key to and from blob bytes, keeps one in memory, and lets a caller block on an
 * asynchronous store call. Memory reads and writes hand deliver() a closure, which is queued while
 * hold_ is set and otherwise posted to the event loop. Availability and the stored key are looked
 * at when the closure runs, not at the call.
 */
#include "core/CredentialStore.h"

// The QtKeychain implementation is in KeychainCredentialStore.cpp, so that a
// program using only the memory store does not load QtKeychain and D-Bus.

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringDecoder>
#include <QTimer>

namespace xp {

QByteArray encode_credential_blob(const QString& key)
{
    QByteArray blob;
    blob.reserve(key.size() * 2);
    for (QChar c : key) {
        blob.append(char(c.unicode() & 0xFF));
        blob.append(char(c.unicode() >> 8));
    }
    return blob;
}

QString decode_credential_blob(const QByteArray& blob)
{
    const auto utf16 = [&] {
        QString key;
        key.reserve(blob.size() / 2);
        for (qsizetype i = 0; i + 1 < blob.size(); i += 2)
            key.append(QChar(char16_t(uchar(blob[i]) | (uchar(blob[i + 1]) << 8))));
        return key;
    };
    const bool even = blob.size() % 2 == 0;
    // A zero byte decides for UTF-16 before UTF-8 is tried, because the bytes 41 00 are valid
    // UTF-8 too and would come out as "A" plus a NUL.
    if (even && blob.contains('\0')) return utf16();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString key = decoder(blob);
    if (!decoder.hasError()) return key;
    return even ? utf16() : key;
}

CredentialResult wait_for_result(const std::function<void(CredentialStore::Done)>& start)
{
    QEventLoop loop;
    auto result = std::make_shared<std::optional<CredentialResult>>();
    start([result, &loop](const CredentialResult& r) {
        *result = r;
        loop.quit();
    });
    // A start that calls back at once has already quit a loop not yet running; exec() would then
    // wait for a second quit.
    if (!*result) loop.exec();
    return **result;
}

// ---------------------------------------------------------------------------

void MemoryCredentialStore::deliver(std::function<void()> finish)
{
    if (hold_) {
        held_.push_back(std::move(finish));
        return;
    }
    // The closures capture the store by raw pointer; alive_ dies with it, so a result posted
    // earlier is dropped instead of run.
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, QCoreApplication::instance(), [alive, finish = std::move(finish)] {
        if (alive.lock()) finish();
    });
}

void MemoryCredentialStore::release()
{
    // Cleared first, or deliver() would queue every closure again.
    hold_ = false;
    std::deque<std::function<void()>> held;
    held.swap(held_);
    for (auto& f : held) deliver(std::move(f));
}

void MemoryCredentialStore::read_key(Done done)
{
    ++reads_;
    deliver([this, done = std::move(done)] {
        if (!available_) return done({false, {}, QStringLiteral("credential store unavailable")});
        done({true, key_, {}});
    });
}

void MemoryCredentialStore::write_key(const QString& key, Done done)
{
    ++writes_;
    deliver([this, key, done = std::move(done)] {
        if (!available_) return done({false, {}, QStringLiteral("credential store unavailable")});
        key_ = key;
        done({true, {}, {}});
    });
}

} // namespace xp
