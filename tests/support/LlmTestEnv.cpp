/*
 * Ties a temporary folder, its log and a fake server to the process-wide LlmClient. The
 * constructor installs a retry hook that records waits instead of sleeping, and the destructor
 * removes it, so two environments must not overlap in one process.
 */
#include "LlmTestEnv.h"

#include "core/CredentialStore.h"
#include "core/Log.h"
#include "spacing/LlmClient.h"

#include <QDir>
#include <QFile>

namespace xp::test {

LlmTestEnv::LlmTestEnv(const std::string& endpoint_path)
{
    if (!dir.isValid()) throw std::runtime_error("cannot create a temporary folder");
    log::open(path(QStringLiteral("app.log")));
    config = std::make_unique<ConfigManager>(dir.path(), std::make_shared<MemoryCredentialStore>(true));
    config->set_value("api_url", server.url(endpoint_path).toStdString());
    config->set_value("model_name", "test-model");
    LlmClient::init(*config);
    // The hook shares ownership of the list, so a late retry can still record after this object is
    // gone.
    LlmClient::set_retry_wait([waits = waits_](std::chrono::milliseconds wait, const std::atomic<bool>* running) {
        {
            std::lock_guard lock(waits->mutex);
            waits->list.push_back(wait);
        }
        // A null flag counts as still running.
        return !(running && !running->load()) && !LlmClient::is_shutting_down();
    });
}

LlmTestEnv::~LlmTestEnv()
{
    LlmClient::set_retry_wait(nullptr);
    // Runs before the members are destroyed, so the log is closed before its folder is deleted.
    log::close();
}

std::vector<std::chrono::milliseconds> LlmTestEnv::retry_waits() const
{
    std::lock_guard lock(waits_->mutex);
    return waits_->list;
}

void LlmTestEnv::use_real_retry_waits() { LlmClient::set_retry_wait(nullptr); }

QString LlmTestEnv::path(const QString& name) const { return QDir(dir.path()).filePath(name); }

QString LlmTestEnv::log_text() const
{
    QFile f(path(QStringLiteral("app.log")));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

int LlmTestEnv::log_count(const QString& needle) const { return int(log_text().count(needle)); }

} // namespace xp::test
