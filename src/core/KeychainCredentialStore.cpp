// KeychainCredentialStore (declared in CredentialStore.h), apart from the
// memory store: only a program that creates it loads QtKeychain.
#include "core/CredentialStore.h"

#include <qt6keychain/keychain.h>

namespace xp {

KeychainCredentialStore::KeychainCredentialStore(QString service, QString entry)
    : service_(std::move(service)), entry_(std::move(entry)), receiver_(std::make_unique<QObject>())
{
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

namespace {
// Starts a job that deletes itself once finished; done gets its outcome
// unless the receiver is gone by then.
void start_job(QKeychain::Job* job, QObject* receiver, std::function<void(QKeychain::Job*)> done)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, receiver,
                     [done = std::move(done)](QKeychain::Job* j) { done(j); });
    job->start();
}
} // namespace

void KeychainCredentialStore::read_key(Done done)
{
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(entry_);
    start_job(job, receiver_.get(), [done = std::move(done)](QKeychain::Job* j) {
        if (j->error() == QKeychain::NoError)
            return done({true, static_cast<QKeychain::ReadPasswordJob*>(j)->textData(), {}});
        if (j->error() == QKeychain::EntryNotFound) return done({true, {}, {}});
        done({false, {}, j->errorString()});
    });
}

void KeychainCredentialStore::write_key(const QString& key, Done done)
{
    QKeychain::Job* job = nullptr;
    if (key.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(service_);
    } else {
        auto* write = new QKeychain::WritePasswordJob(service_);
        write->setTextData(key);
        job = write;
    }
    job->setKey(entry_);
    const bool removing = key.isEmpty();
    start_job(job, receiver_.get(), [removing, done = std::move(done)](QKeychain::Job* j) {
        if (j->error() == QKeychain::NoError || (removing && j->error() == QKeychain::EntryNotFound))
            return done({true, {}, {}});
        done({false, {}, j->errorString()});
    });
}

} // namespace xp
