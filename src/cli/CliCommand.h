#pragma once
// Subcommands of xhtmlprep-cli register themselves here, one source file each.

#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

namespace xp {
class ConfigManager;
class CredentialStore;
}

namespace xp::cli {

// Exit codes.
constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

struct Context {
    ConfigManager& config;
    // Cleared by Ctrl+C: the job stops at its next check and writes nothing.
    const std::atomic<bool>& running;
};

using Handler = std::function<int(Context&, const QStringList& args)>;

// What a command needs besides the engines. The program is built twice:
// xhtmlprep-cli holds the local commands and starts in the time of a plain Qt
// Core program; the commands that talk to an LLM endpoint live in
// xhtmlprep-cli-llm, which alone links the HTTP client and the credential
// store, and which xhtmlprep-cli runs in its own place (same process) for them.
enum class Needs {
    Local,      // files and engines only
    Endpoint,   // the LLM client and the API key
    Helper,     // run by xhtmlprep-cli-llm (no handler here)
};

// A command that needs neither the configuration nor the log (version).
using BareHandler = std::function<int(const QStringList& args)>;

struct Registrar {
    Registrar(const char* name, const char* usage, Handler handler, Needs needs = Needs::Local);
    Registrar(const char* name, const char* usage, BareHandler handler);
};

// Set up by the endpoint layer of xhtmlprep-cli-llm; absent in xhtmlprep-cli,
// which thus never loads the HTTP or credential-store libraries.
struct EndpointHooks {
    std::shared_ptr<CredentialStore> (*make_store)() = nullptr;
    void (*init)(ConfigManager&) = nullptr;
    void (*shutdown)() = nullptr;
};
struct EndpointRegistrar {
    explicit EndpointRegistrar(const EndpointHooks& hooks);
};

// Usage lines of the endpoint commands, shared by both programs.
inline constexpr const char* kJudgeUsage = "judge [--prompt NAME] [--batch] [--mode llm|hybrid|local] IN OUT";
inline constexpr const char* kBatchUsage = "batch [--resume] [--mode llm|hybrid|local] --out OUTDIR PDF...";

// --mode VALUE at args[i] (i is moved past the value): sets the judge_mode
// setting for this run only (the command-line tool never writes the settings
// file). False, with the reason printed, for a missing or unknown value.
bool take_mode_option(ConfigManager& config, const QStringList& args, qsizetype& i);
// The command's run is in "local" mode (its --mode option, else the
// setting): it sends no request, so the API key is not read (a credential
// store may ask the user for it).
bool runs_locally(const ConfigManager& config, const QStringList& command_args);

// Message on stderr (UTF-8, with a line feed).
void print_error(const QString& text);
// Line on stdout (UTF-8, with a line feed).
void print_line(const QString& text);

} // namespace xp::cli
