/*
 * Hands credential results to callbacks, and can block until one arrives. Memory reads and writes
 * wrap their outcome in a closure that is either held back or posted to the event loop.
 * Availability and the key are looked at when that closure runs, so a result reflects the state at
 * delivery, not at the call.
 */
#include "core/CredentialStore.h"

// The QtKeychain implementation is in KeychainCredentialStore.cpp, so that a
// program using only the memory store does not load QtKeychain and D-Bus.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace xp {

CredentialResult wait_for_result(const std::function<void(CredentialStore::Done)>& start)
{
    QEventLoop loop;
    auto result = std::make_shared<std::optional<CredentialResult>>();
    start([result, &loop](const CredentialResult& r) {
        *result = r;
        loop.quit();
    });
    // A quit before exec has no effect, so if start already ran the callback the loop must be
    // skipped.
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
    // The closures use the store itself; the weak pointer drops them once it is destroyed.
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, QCoreApplication::instance(), [alive, finish = std::move(finish)] {
        if (alive.lock()) finish();
    });
}

void MemoryCredentialStore::release()
{
    // Cleared first, or deliver would queue each closure again.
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
