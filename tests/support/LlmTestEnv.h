#pragma once
// A ready test environment for code that talks to the LLM: a temporary base
// folder with its own app.log, a ConfigManager (memory credential store)
// whose api_url points at a FakeLlmServer on 127.0.0.1, and the two
// process-wide judgement clients pointed at that ConfigManager. Retries of
// judgement requests do not sleep: their waits are recorded and return at
// once (unless the run was stopped), so tests of failing servers stay fast;
// use_real_retry_waits() puts the real wait back.

#include "FakeLlmServer.h"
#include "core/ConfigManager.h"

#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace xp::test {

class LlmTestEnv {
public:
    // endpoint_path: "/api/generate" (Ollama) or "/v1/chat/completions".
    explicit LlmTestEnv(const std::string& endpoint_path = "/api/generate");
    ~LlmTestEnv();

    QString path(const QString& name) const;   // file in the temporary folder
    QString log_text() const;                  // app.log so far ("" when none)
    int log_count(const QString& needle) const;   // occurrences in app.log

    // The waits retries asked for so far, in order.
    std::vector<std::chrono::milliseconds> retry_waits() const;
    void use_real_retry_waits();

    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    FakeLlmServer server;

private:
    struct Waits {
        std::mutex mutex;
        std::vector<std::chrono::milliseconds> list;
    };
    std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();
};

} // namespace xp::test
