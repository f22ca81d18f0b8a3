// The keyring's own prompt, cancelled: gnome-keyring without a login keyring
// (run_with_prompting_keyring.sh) asks for the password of a new keyring when
// a secret is stored. The program once waited 10 s for it in a nested event
// loop, dropped the job and crashed when the prompt was cancelled later.

#include "TestUtil.h"
#include "WaitFor.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/types.h>

namespace {

// The prompter that this test's private D-Bus session started, if any.
pid_t session_prompter()
{
    const QByteArray bus = "DBUS_SESSION_BUS_ADDRESS=" + qgetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric) continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "gcr-prompter") continue;
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        if (env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains(bus)) return pid;
    }
    return 0;
}

} // namespace

TEST(KeyringPrompt, CancelledPromptKeepsTheProgramRunningAndTheKeyForTheSession)
{
    QTemporaryDir dir;
    xp::log::open(dir.filePath(QStringLiteral("app.log")));
    const QString service = QStringLiteral("xhtmlprep-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    xp::ConfigManager cm(dir.path(), std::make_shared<xp::KeychainCredentialStore>(service));
    int told = 0;
    cm.set_store_unavailable_listener([&] { ++told; });
    cm.set_value("api_key", "sk-prompted-4410");

    // The event loop keeps running while the store waits for its prompt.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QElapsedTimer clock;
    clock.start();
    cm.save_settings();
    EXPECT_LT(clock.elapsed(), 1000) << "saving never waits for the store";

    // Longer than the old 10-second limit, then the user cancels.
    const bool answered_early = xp::test::wait_for([&] { return told > 0; }, 11000);
    if (!answered_early) {
        EXPECT_GT(ticks, 100) << "the event loop ran while the prompt was open";
        const pid_t prompter = session_prompter();
        ASSERT_NE(prompter, 0) << "no answer and no prompt";
        ::kill(prompter, SIGTERM);
    } else {
        std::cout << "note: the store answered without a prompt (no display for the prompter?)\n";
    }
    ASSERT_TRUE(xp::test::wait_for([&] { return told > 0; }, 20000));
    // Late callbacks of the dismissed prompt must find nothing destroyed.
    xp::test::wait_for([] { return false; }, 1000);

    EXPECT_FALSE(cm.key_is_remembered());
    EXPECT_EQ(cm.text("api_key"), QStringLiteral("sk-prompted-4410"));
    const QByteArray log = xp::test::read_file(dir.filePath(QStringLiteral("app.log")));
    EXPECT_TRUE(log.contains(" - WARNING - ")) << log.constData();
    EXPECT_FALSE(log.contains("sk-prompted"));
    EXPECT_FALSE(xp::test::read_file(dir.filePath(QStringLiteral("settings.json"))).contains("sk-prompted"));
    xp::log::close();
}
