// The endpoint layer of xhtmlprep-cli-llm: the credential store and the LLM
// client, set up only for the commands that talk to an endpoint.
#include "cli/CliCommand.h"
#include "core/CredentialStore.h"
#include "spacing/LlmClient.h"

namespace {

std::shared_ptr<xp::CredentialStore> make_store()
{
    return std::make_shared<xp::KeychainCredentialStore>();
}

void init(xp::ConfigManager& config)
{
    xp::LlmClient::init(config);
}

void shutdown()
{
    xp::LlmClient::shutdown();
}

const xp::cli::EndpointRegistrar reg({make_store, init, shutdown});

} // namespace
