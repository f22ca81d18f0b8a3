/*
 * Joins a temporary folder, its log, a config and the fake server, in the order the constructor
 * body needs.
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
    // Opened before the config and the clients are set up, so what they log goes to this file.
    log::open(path(QStringLiteral("app.log")));
    config = std::make_unique<ConfigManager>(dir.path(), std::make_shared<MemoryCredentialStore>(true));
    config->set_value("api_url", server.url(endpoint_path).toStdString());
    config->set_value("model_name", "test-model");
    LlmClient::init(*config);
}

// Members are destroyed after this body, so the log is closed before `dir` removes its folder.
LlmTestEnv::~LlmTestEnv() { log::close(); }

QString LlmTestEnv::path(const QString& name) const { return QDir(dir.path()).filePath(name); }

QString LlmTestEnv::log_text() const
{
    QFile f(path(QStringLiteral("app.log")));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

int LlmTestEnv::log_count(const QString& needle) const { return int(log_text().count(needle)); }

} // namespace xp::test
