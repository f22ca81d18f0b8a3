#pragma once
// A ready test environment for code that talks to the LLM: a temporary base
// folder with its own app.log, a ConfigManager (memory credential store)
// whose api_url points at a FakeLlmServer on 127.0.0.1, and the two
// process-wide judgement clients pointed at that ConfigManager.

#include "FakeLlmServer.h"
#include "core/ConfigManager.h"

#include <QTemporaryDir>
#include <memory>

namespace xp::test {

class LlmTestEnv {
public:
    // endpoint_path: "/api/generate" (Ollama) or "/v1/chat/completions".
    explicit LlmTestEnv(const std::string& endpoint_path = "/api/generate");
    ~LlmTestEnv();

    QString path(const QString& name) const;   // file in the temporary folder
    QString log_text() const;                  // app.log so far ("" when none)
    int log_count(const QString& needle) const;   // occurrences in app.log

    QTemporaryDir dir;
    std::unique_ptr<ConfigManager> config;
    FakeLlmServer server;
};

} // namespace xp::test
