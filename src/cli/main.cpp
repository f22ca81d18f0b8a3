// xhtmlprep-cli: the engines of the desktop program for servers and scripts.
//   xhtmlprep-cli [--config-dir DIR] COMMAND ARGS...

#include "cli/CliCommand.h"
#include "core/AppPaths.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/Log.h"
#include "spacing/LlmClient.h"

#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <map>

namespace xp::cli {

namespace {
struct Command {
    const char* usage;
    Handler handler;
};
std::map<QString, Command>& registry()
{
    static std::map<QString, Command> r;
    return r;
}

std::atomic<bool> g_running{true};
// First Ctrl+C: the job stops at its next check. Second: end at once with
// 130; requests in flight die with the process and no output is committed
// (files are written to a temporary name and renamed).
extern "C" void on_sigint(int)
{
    if (g_running.exchange(false)) return;
    std::_Exit(130);
}

void print_usage()
{
    QString text = QStringLiteral("사용법: xhtmlprep-cli [--config-dir DIR] COMMAND ...\n");
    for (const auto& [name, cmd] : registry())
        text += QStringLiteral("  xhtmlprep-cli [--config-dir DIR] ") + QString::fromUtf8(cmd.usage) +
                QLatin1Char('\n');
    std::fputs(text.toUtf8().constData(), stderr);
}
} // namespace

Registrar::Registrar(const char* name, const char* usage, Handler handler)
{
    registry()[QString::fromUtf8(name)] = Command{usage, std::move(handler)};
}

void print_error(const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

void print_line(const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace xp::cli

int main(int argc, char** argv)
{
    using namespace xp::cli;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("xhtmlprep"));
    QStringList args = QCoreApplication::arguments().mid(1);

    QString config_dir;
    if (!args.isEmpty() && args.first() == QLatin1String("--config-dir")) {
        if (args.size() < 2) {
            print_usage();
            return kUsage;
        }
        config_dir = args.at(1);
        args = args.mid(2);
    }
    if (args.isEmpty() || !registry().count(args.first())) {
        print_usage();
        return kUsage;
    }
    if (config_dir.isEmpty()) {
        config_dir = xp::resolve_base_dir().path;
    } else if (!QDir(config_dir).exists() && !QDir().mkpath(config_dir)) {
        print_error(QStringLiteral("설정 폴더를 만들 수 없습니다: %1").arg(config_dir));
        return kFailure;
    }
    xp::set_base_dir(config_dir);
    xp::log::open(QDir(config_dir).filePath(QStringLiteral("app.log")));

    std::signal(SIGINT, on_sigint);

    // The key comes from XHTMLPREP_API_KEY when set, otherwise from the
    // credential store.
    std::shared_ptr<xp::CredentialStore> store;
    const QByteArray env_key = qgetenv("XHTMLPREP_API_KEY");
    if (!env_key.isEmpty()) {
        auto memory = std::make_shared<xp::MemoryCredentialStore>(true);
        memory->write_key(QString::fromUtf8(env_key));
        store = memory;
    } else {
        store = std::make_shared<xp::KeychainCredentialStore>();
    }
    xp::ConfigManager config(config_dir, store);
    if (!env_key.isEmpty()) config.set_value("api_key", QString::fromUtf8(env_key).toStdString());
    xp::LlmClient::init(config);

    const QString name = args.takeFirst();
    Context ctx{config, g_running};
    int rc = registry()[name].handler(ctx, args);
    xp::LlmClient::shutdown();
    xp::log::close();
    return rc;
}
