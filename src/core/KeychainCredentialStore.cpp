// KeychainCredentialStore (declared in CredentialStore.h), apart from the
// memory store: only a program that creates it loads QtKeychain.
#include "core/CredentialStore.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace xp {

KeychainCredentialStore::KeychainCredentialStore(QString service, QString entry)
    : service_(std::move(service)), entry_(std::move(entry))
{
}

namespace {
// QtKeychain jobs are asynchronous: run one to its end in a local event loop.
// A store that does not answer within the time limit counts as unavailable.
bool run_job(QKeychain::Job& job)
{
    QEventLoop loop;
    bool done = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    job.start();
    if (!done) loop.exec();
    return done;
}
} // namespace

std::optional<QString> KeychainCredentialStore::read_key()
{
    if (!available_) return std::nullopt;
    QKeychain::ReadPasswordJob job(service_);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(entry_);
    if (!run_job(job)) {
        available_ = false;
        return std::nullopt;
    }
    if (job.error() == QKeychain::NoError) return job.textData();
    if (job.error() == QKeychain::EntryNotFound) return QString();
    available_ = false;
    return std::nullopt;
}

bool KeychainCredentialStore::write_key(const QString& key, QString* error)
{
    if (!available_) {
        if (error) *error = QStringLiteral("credential store unavailable");
        return false;
    }
    if (key.isEmpty()) {
        QKeychain::DeletePasswordJob job(service_);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(entry_);
        if (!run_job(job)) {
            available_ = false;
            if (error) *error = QStringLiteral("credential store did not answer");
            return false;
        }
        if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound) return true;
        available_ = false;
        if (error) *error = job.errorString();
        return false;
    }
    QKeychain::WritePasswordJob job(service_);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(entry_);
    job.setTextData(key);
    if (!run_job(job)) {
        available_ = false;
        if (error) *error = QStringLiteral("credential store did not answer");
        return false;
    }
    if (job.error() == QKeychain::NoError) return true;
    available_ = false;
    if (error) *error = job.errorString();
    return false;
}

} // namespace xp
