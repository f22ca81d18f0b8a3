// xhtmlprep-cli: the engines of the desktop program for servers and scripts.
//   xhtmlprep-cli [--config-dir DIR] COMMAND ARGS...
// The same entry point serves xhtmlprep-cli-llm, which holds the commands
// that talk to an LLM endpoint (see CliCommand.h).

#include "cli/CliCommand.h"
#include "core/AppPaths.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/Log.h"
#include "spacing/JudgeModeSetting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>
#ifdef Q_OS_WIN
#include <QProcess>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace xp::cli {

namespace {
struct Command {
    const char* usage;
    Handler handler;
    Needs needs;
    BareHandler bare;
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
extern "C" void on_sigint(int sig)
{
#ifdef Q_OS_WIN
    // Microsoft's C runtime resets a handler to the default before calling
    // it: without this the second Ctrl+C would end the program with the
    // system's own code instead of 130.
    std::signal(sig, on_sigint);
#else
    (void)sig;
#endif
    if (g_running.exchange(false)) return;
    std::_Exit(130);
}

QString usage_text()
{
    QString text = QStringLiteral("사용법: xhtmlprep-cli [--config-dir DIR] COMMAND ...\n");
    for (const auto& [name, cmd] : registry())
        text += QStringLiteral("  xhtmlprep-cli [--config-dir DIR] ") + QString::fromUtf8(cmd.usage) +
                QLatin1Char('\n');
    text.chop(1);
    return text;
}

void print_usage()
{
    print_error(usage_text());
}

bool asks_for_help_option(const QString& arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

bool asks_for_help(const QString& arg)
{
    return asks_for_help_option(arg) || arg == QLatin1String("help");
}

// A command that needs nothing of the program's set-up (`version`) answers
// before the application object exists: no event dispatcher, locale or
// argument decoding beyond its own words. Returns the command, or null when
// the arguments name another command (or none), and its arguments in rest.
const Command* bare_command(int argc, char** argv, QStringList* rest)
{
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--config-dir") == 0) first += 2;
    if (first >= argc) return nullptr;
    const auto it = registry().find(QString::fromLocal8Bit(argv[first]));
    if (it == registry().end() || !it->second.bare) return nullptr;
    for (int i = first + 1; i < argc; ++i) rest->append(QString::fromLocal8Bit(argv[i]));
    return &it->second;
}
} // namespace

Registrar::Registrar(const char* name, const char* usage, Handler handler, Needs needs)
{
    registry()[QString::fromUtf8(name)] = Command{usage, std::move(handler), needs, {}};
}

Registrar::Registrar(const char* name, const char* usage, BareHandler handler)
{
    registry()[QString::fromUtf8(name)] = Command{usage, {}, Needs::Local, std::move(handler)};
}

namespace {
EndpointHooks& endpoint_hooks()
{
    static EndpointHooks hooks;
    return hooks;
}

constexpr const char* kHelperName = "xhtmlprep-cli-llm";

// xhtmlprep-cli-llm beside this program (build tree) or in its installed
// place relative to it.
QString helper_path()
{
    const QDir here(QCoreApplication::applicationDirPath());
    const QString name = QString::fromLatin1(kHelperName) + QStringLiteral(XHTMLPREP_EXE_SUFFIX);
    for (const QString& dir : {QString(), QStringLiteral(XHTMLPREP_HELPER_RELDIR)}) {
        const QString path = QDir::cleanPath(here.filePath(dir.isEmpty() ? name : dir + QLatin1Char('/') + name));
        if (QFileInfo(path).isExecutable()) return path;
    }
    return {};
}

// Runs the helper with the same arguments in this process's place (on
// Windows as a child whose exit code is passed on).
int run_helper(int argc, char** argv)
{
    const QString path = helper_path();
    if (path.isEmpty()) {
        print_error(QStringLiteral("이 명령을 실행할 프로그램(%1)을 찾을 수 없습니다.").arg(QLatin1String(kHelperName)));
        return kFailure;
    }
#ifdef Q_OS_WIN
    // The child shares this console, so Ctrl+C reaches it directly; this
    // process only waits for it and passes its exit code on (130 after a
    // second Ctrl+C). The handler is not inherited.
    SetConsoleCtrlHandler(
        [](DWORD event) -> BOOL { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }, TRUE);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    child.start(path, QCoreApplication::arguments().mid(1));
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit) {
        print_error(QStringLiteral("%1을 실행할 수 없습니다: %2").arg(path, child.errorString()));
        return kFailure;
    }
    return child.exitCode();
#else
    const QByteArray file = QFile::encodeName(path);
    std::vector<char*> args(argv, argv + argc);
    args[0] = const_cast<char*>(file.constData());
    args.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    execv(file.constData(), args.data());
    print_error(QStringLiteral("%1을 실행할 수 없습니다: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return kFailure;
#endif
}
} // namespace

EndpointRegistrar::EndpointRegistrar(const EndpointHooks& hooks)
{
    endpoint_hooks() = hooks;
}

namespace {
// A line to stdout or stderr: UTF-8 bytes, and on a Windows console its
// own wide-character output (the console's code page is not UTF-8 there).
void write_line(FILE* stream, const QString& text)
{
#ifdef Q_OS_WIN
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        const std::wstring wide = (text + QLatin1Char('\n')).toStdWString();
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stream);
    std::fflush(stream);
}
} // namespace

bool take_mode_option(ConfigManager& config, const QStringList& args, qsizetype& i)
{
    if (i + 1 >= args.size()) {
        print_error(QStringLiteral("--mode 다음에 판정 방식(llm, hybrid, local)이 필요합니다."));
        return false;
    }
    const QString& value = args.at(++i);
    const std::optional<JudgeMode> mode = judge_mode_from_name(value);
    if (!mode) {
        print_error(QStringLiteral("--mode: 알 수 없는 판정 방식입니다: %1 (llm, hybrid, local 중 하나)").arg(value));
        return false;
    }
    // For this run only: even a settings file written for another reason
    // (an old clear-text key moved to the store) keeps the user's mode.
    config.set_session_value(kJudgeModeKey, judge_mode_name(*mode).toStdString());
    return true;
}

bool runs_locally(const ConfigManager& config, const QStringList& command_args)
{
    const qsizetype at = command_args.indexOf(QStringLiteral("--mode"));
    if (at >= 0 && at + 1 < command_args.size()) return command_args.at(at + 1) == QLatin1String("local");
    return judge_mode(config) == JudgeMode::Local;
}

void print_error(const QString& text)
{
    write_line(stderr, text);
}

void print_line(const QString& text)
{
    write_line(stdout, text);
}

} // namespace xp::cli

int main(int argc, char** argv)
{
    using namespace xp::cli;
    QStringList bare_args;
    if (const Command* bare = bare_command(argc, argv, &bare_args)) return bare->bare(bare_args);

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
    // Help asked for is no usage error: the text goes to stdout, exit 0.
    if (!args.isEmpty() && asks_for_help(args.first())) {
        print_line(usage_text());
        return 0;
    }
    if (args.isEmpty() || !registry().count(args.first())) {
        if (!args.isEmpty()) print_error(QStringLiteral("알 수 없는 명령입니다: %1").arg(args.first()));
        print_usage();
        return kUsage;
    }
    const Command& command = registry()[args.first()];
    // "COMMAND --help": that command's usage, also for one the helper runs.
    if (args.size() > 1 && std::any_of(args.begin() + 1, args.end(), asks_for_help_option)) {
        print_line(QStringLiteral("사용법: xhtmlprep-cli [--config-dir DIR] ") + QString::fromUtf8(command.usage));
        return 0;
    }
    if (command.needs == Needs::Helper) return run_helper(argc, argv);
    const bool endpoint = command.needs == Needs::Endpoint;
    if (endpoint && !endpoint_hooks().make_store) {
        print_error(QStringLiteral("이 프로그램에는 LLM 연결이 없습니다."));
        return kFailure;
    }
    xp::BaseDir base;
    if (config_dir.isEmpty()) {
        base = xp::resolve_base_dir();
        config_dir = base.path;
    } else if (!QDir(config_dir).exists() && !QDir().mkpath(config_dir)) {
        print_error(QStringLiteral("설정 폴더를 만들 수 없습니다: %1").arg(QDir::toNativeSeparators(config_dir)));
        return kFailure;
    } else {
        base.path = QDir(config_dir).absolutePath();
        base.given = true;
    }
    xp::set_base_dir(config_dir);
    xp::log::open(QDir(config_dir).filePath(QStringLiteral("app.log")));
    // Every run names its folder, as the desktop program does; a program
    // folder that cannot be written is worth a warning besides.
    xp::log::info(xp::base_dir_record(base));
    if (base.fell_back && !base.installed)
        xp::log::warning(QStringLiteral("프로그램 폴더에 쓸 수 없어 사용자 데이터 폴더를 사용합니다."));

    std::signal(SIGINT, on_sigint);
#ifdef SIGBREAK
    // Windows: Ctrl+Break, and what a parent sends to a child's process group.
    std::signal(SIGBREAK, on_sigint);
#endif

    // A command that talks to an endpoint takes the key from
    // XHTMLPREP_API_KEY when set, otherwise from the credential store. The
    // others need no key and never touch the store.
    std::shared_ptr<xp::CredentialStore> store;
    const QByteArray env_key = endpoint ? qgetenv("XHTMLPREP_API_KEY") : QByteArray();
    if (!endpoint || !env_key.isEmpty()) {
        store = std::make_shared<xp::MemoryCredentialStore>(true);
    } else {
        store = endpoint_hooks().make_store();
    }
    xp::ConfigManager config(config_dir, store);
    if (!env_key.isEmpty())
        config.set_value("api_key", QString::fromUtf8(env_key).toStdString());
    else if (endpoint && !runs_locally(config, args.mid(1)))
        config.load_key_blocking();
    if (endpoint) endpoint_hooks().init(config);

    args.removeFirst();
    Context ctx{config, g_running};
    int rc = command.handler(ctx, args);
    if (endpoint) endpoint_hooks().shutdown();
    xp::log::close();
    return rc;
}
