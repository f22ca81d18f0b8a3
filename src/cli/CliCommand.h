#pragma once
// Subcommands of xhtmlprep-cli register themselves here, one source file each.

#include <QStringList>
#include <atomic>
#include <functional>

namespace xp {
class ConfigManager;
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

struct Registrar {
    Registrar(const char* name, const char* usage, Handler handler);
};

// Message on stderr (UTF-8, with a line feed).
void print_error(const QString& text);
// Line on stdout (UTF-8, with a line feed).
void print_line(const QString& text);

} // namespace xp::cli
