// The API key and the credential store: read only when first needed, an old
// clear-text key blanked only after the store confirmed it, an unavailable or
// refusing store keeps the key for the session; plus the saves that must not
// lose an unparsable file, and the platform line ending of the written files.

#include "TestUtil.h"
#include "WaitFor.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/CredentialStore.h"
#include "core/Log.h"
#include "core/TextFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

using xp::ConfigManager;
using xp::MemoryCredentialStore;
using xp::test::read_file;
using xp::test::wait_for;
using xp::test::write_file;

namespace {

// Follows the API key between settings file, memory and credential store, and checks after each
// step where it may and may not be found. Tests build a ConfigManager on a temporary folder with
// an in-memory store that answers later, through the event loop, so results are awaited with
// wait_for. The store's state must be set before the manager is built, because construction
// already starts moving an old key. Holding the store and releasing it later opens the time
// between request and answer to inspection. The remaining tests cover the copy kept of an
// unparsable file, line endings and the byte form of a stored key.
const QByteArray kOldKey = "sk-old-secret-7781";

class KeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The log goes into the test's folder, so a test can look there for warnings and make sure
        // that no key was logged.
        xp::log::open(path("app.log"));
    }
    void TearDown() override
    {
        // Closed before the fixture's folder is removed, since Windows does not delete an open
        // file. The line ending and the copy function are process-wide and would otherwise carry
        // over into the next test.
        xp::log::close();
        xp::set_line_ending_override({});
        ConfigManager::set_copy_file_for_tests(nullptr);
    }

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QByteArray settings_file() const { return read_file(path("settings.json")); }
    QByteArray log_text() const
    {
        // A log that does not exist reads as empty, so the checks for absent text work before
        // anything was logged.
        return QFile::exists(path("app.log")) ? read_file(path("app.log")) : QByteArray();
    }
    void write_old_key() { write_file(path("settings.json"), "{\"api_key\": \"" + kOldKey + "\"}"); }

    QTemporaryDir dir;
    // Shared, so that a second manager in the same test meets what the first one stored, as after
    // a restart of the program.
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

} // namespace

TEST_F(KeyTest, StartWithoutAClearTextKeyNeverTouchesTheStore)
{
    ConfigManager cm(dir.path(), store);
    cm.save_settings();   // as the XHTML tab does during every start
    // Gives a delayed request to the store the chance to run; without it the zero counts below
    // could be taken too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(store->reads(), 0);
    EXPECT_EQ(store->writes(), 0);
    EXPECT_FALSE(cm.key_loaded());
    // The field stays in the file but empty, even though the store was not asked.
    EXPECT_TRUE(settings_file().contains("\"api_key\": \"\""));
}

TEST_F(KeyTest, KeyIsReadWhenFirstNeeded)
{
    store->write_key(QStringLiteral("sk-stored"), [](const xp::CredentialResult&) {});
    // The write completes later as well, so the test waits until the key is really in the store
    // before it builds the manager.
    ASSERT_TRUE(wait_for([&] { return store->stored() == QStringLiteral("sk-stored"); }));
    ConfigManager cm(dir.path(), store);
    // Before the key is loaded, the main thread gets an empty string at once instead of waiting.
    EXPECT_EQ(cm.text("api_key"), QString()) << "the GUI thread never waits for the store";

    bool called = false;
    cm.ensure_key([&] { called = true; });
    EXPECT_FALSE(called) << "the store answers later, through the event loop";
    ASSERT_TRUE(wait_for([&] { return called; }));
    EXPECT_EQ(cm.text("api_key"), QStringLiteral("sk-stored"));
    EXPECT_EQ(store->reads(), 1);
    // The key is loaded by now, so this second call must not reach the store; the read count stays
    // at 1.
    cm.ensure_key();
    EXPECT_EQ(store->reads(), 1) << "read once per session";
}

TEST_F(KeyTest, WorkerThatNeedsTheKeyWaitsForTheStore)
{
    store->write_key(QStringLiteral("sk-for-worker"), [](const xp::CredentialResult&) {});
    ASSERT_TRUE(wait_for([&] { return !store->stored().isEmpty(); }));
    ConfigManager cm(dir.path(), store);
    // Prepared on the main thread before the worker starts. The hold set next keeps the answer
    // back, so that the waiting can be observed.
    cm.load_key_on_demand();
    store->set_hold(true);   // a prompt that is still open

    std::atomic<bool> done{false};
    QString seen;
    // The lambda uses locals by reference, so the thread has to end before the test returns.
    // QThread::create leaves ownership with the caller, hence the wait and the delete at the end.
    QThread* worker = QThread::create([&] {
        // The plain string is written before the atomic flag is set, and the main thread reads it
        // only after the flag and wait(), so the two threads do not touch it at the same time.
        seen = cm.text("api_key");
        done = true;
    });
    worker->start();
    // The main thread must keep its event loop running here while the worker is blocked; a plain
    // join at this point could wait forever.
    ASSERT_TRUE(wait_for([&] { return store->reads() == 1; }));
    EXPECT_FALSE(done.load()) << "the worker waits while the store has not answered";
    store->release();
    ASSERT_TRUE(wait_for([&] { return done.load(); }));
    worker->wait();
    delete worker;
    EXPECT_EQ(seen, QStringLiteral("sk-for-worker"));
}

TEST_F(KeyTest, OldClearTextKeyLeavesTheFileOnlyAfterTheStoreConfirmed)
{
    write_old_key();
    // Set before construction, so that the write started there stays unanswered.
    store->set_hold(true);
    ConfigManager cm(dir.path(), store);
    // The old key is usable at once from the file, without waiting for the store.
    EXPECT_EQ(cm.text("api_key"), QString::fromUtf8(kOldKey));
    EXPECT_EQ(store->writes(), 1) << "start-up moves the key";
    // A save in this interval must write the key again: if it were blanked now and the store then
    // refused, the key would be lost.
    cm.save_settings();
    EXPECT_TRUE(settings_file().contains(kOldKey)) << "not yet confirmed: the file keeps it";

    store->release();
    // No save is called after the release; the confirmation itself leads to the file being
    // rewritten.
    ASSERT_TRUE(wait_for([&] { return !settings_file().contains(kOldKey); }));
    EXPECT_TRUE(settings_file().contains("\"api_key\": \"\""));
    EXPECT_EQ(store->stored(), QString::fromUtf8(kOldKey));
    EXPECT_TRUE(log_text().contains(" - INFO - ")) << log_text().constData();
    EXPECT_FALSE(log_text().contains(kOldKey));

    // A later start leaves the store alone until the key is needed.
    ConfigManager again(dir.path(), store);
    // The file now holds an empty key, so this start has nothing to move and makes no request.
    EXPECT_FALSE(again.key_loaded());
    again.ensure_key();
    ASSERT_TRUE(wait_for([&] { return again.key_loaded(); }));
    EXPECT_EQ(again.text("api_key"), QString::fromUtf8(kOldKey));
}

TEST_F(KeyTest, MigrationWithTheStoreUnavailableKeepsTheKeyOnDisk)
{
    write_old_key();
    store->set_available(false);
    {
        ConfigManager cm(dir.path(), store);
        // Waits for the refusal to arrive, so the saves below run with the failure already known.
        ASSERT_TRUE(wait_for([&] { return !cm.key_is_remembered(); }));
        cm.save_settings();
        EXPECT_EQ(cm.text("api_key"), QString::fromUtf8(kOldKey));
        // An unrelated setting has to reach the file while the old key stays in it; neither may
        // cost the other.
        cm.set_value("word_wrap", true);
        cm.save_settings();
    }
    EXPECT_TRUE(settings_file().contains("\"api_key\": \"" + kOldKey + "\""));
    EXPECT_TRUE(settings_file().contains("\"word_wrap\": true"));
    EXPECT_TRUE(log_text().contains(" - WARNING - ")) << log_text().constData();
    EXPECT_FALSE(log_text().contains(kOldKey));

    // Once the store works again the key moves at the next start.
    store->set_available(true);
    // A new manager on the same folder stands for the next start, and moving the key begins again
    // from the file.
    ConfigManager later(dir.path(), store);
    ASSERT_TRUE(wait_for([&] { return !settings_file().contains(kOldKey); }));
    EXPECT_EQ(store->stored(), QString::fromUtf8(kOldKey));
}

TEST_F(KeyTest, StoreThatNeverAnswersLeavesTheKeyOnDiskWithAWarning)
{
    write_old_key();
    store->set_hold(true);   // a bus or prompt that never answers
    {
        ConfigManager cm(dir.path(), store);
        cm.save_settings();
        // Nothing is wrong yet while the answer is pending. The warning counted below is written
        // when the manager is destroyed with the move unfinished.
        EXPECT_FALSE(log_text().contains(" - WARNING - "));
    }
    EXPECT_TRUE(settings_file().contains("\"api_key\": \"" + kOldKey + "\""));
    EXPECT_EQ(log_text().count(" - WARNING - "), 1) << log_text().constData();
    EXPECT_FALSE(log_text().contains(kOldKey));
}

TEST_F(KeyTest, RefusedWriteKeepsTheKeyForTheSessionAndSaysSo)
{
    ConfigManager cm(dir.path(), store);
    int told = 0;
    cm.set_store_unavailable_listener([&] { ++told; });
    // Loading the key first separates the read, which succeeds, from the later write, which is
    // refused.
    cm.ensure_key();
    ASSERT_TRUE(wait_for([&] { return cm.key_loaded(); }));

    store->set_hold(true);
    cm.set_value("api_key", "sk-typed-5521");
    cm.save_settings();
    // The order matters: the save has already started the write, the store then becomes
    // unavailable, and the release delivers that refusal. Released first, the write would have
    // succeeded.
    store->set_available(false);   // the user cancels the store's prompt
    store->release();
    ASSERT_TRUE(wait_for([&] { return told == 1; }));
    EXPECT_FALSE(cm.key_is_remembered());
    EXPECT_EQ(cm.text("api_key"), QStringLiteral("sk-typed-5521"));
    EXPECT_TRUE(log_text().contains(" - WARNING - "));

    // Later saves neither retry (no second prompt) nor repeat the warning.
    const int writes = store->writes();
    cm.save_settings();
    // The key is still not stored, but the count must stay the same after another save, since each
    // try could open a prompt again.
    EXPECT_EQ(store->writes(), writes);
    EXPECT_EQ(log_text().count(" - WARNING - "), 1);
    EXPECT_FALSE(settings_file().contains("sk-typed"));
    EXPECT_FALSE(log_text().contains("sk-typed"));
}

TEST_F(KeyTest, UnavailableStoreOnFirstReadKeepsWhatTheUserTypes)
{
    store->set_available(false);
    ConfigManager cm(dir.path(), store);
    cm.ensure_key();
    // Loaded means that the store has answered, even with a failure; whether the key will be kept
    // is told by key_is_remembered().
    ASSERT_TRUE(wait_for([&] { return cm.key_loaded(); }));
    EXPECT_FALSE(cm.key_is_remembered());
    EXPECT_TRUE(log_text().contains(" - WARNING - "));
    cm.set_value("api_key", "sk-session-only");
    EXPECT_NO_THROW(cm.save_settings());
    EXPECT_EQ(cm.text("api_key"), QStringLiteral("sk-session-only"));
    EXPECT_FALSE(settings_file().contains("sk-session-only"));
    EXPECT_FALSE(log_text().contains("sk-session-only"));
}

TEST_F(KeyTest, ChangedAndClearedKeysReachTheStoreButNeverAFile)
{
    ConfigManager cm(dir.path(), store);
    cm.ensure_key();
    ASSERT_TRUE(wait_for([&] { return cm.key_loaded(); }));
    cm.set_value("api_key", "sk-live-1234567890");
    cm.save_settings();
    ASSERT_TRUE(wait_for([&] { return store->stored() == QStringLiteral("sk-live-1234567890"); }));
    // The earlier key is in the store by now, so the empty value tests a removal and not just a
    // missing key.
    cm.set_value("api_key", "");
    cm.save_settings();   // an empty key removes the stored entry
    ASSERT_TRUE(wait_for([&] { return store->stored().isEmpty(); }));
    EXPECT_FALSE(settings_file().contains("sk-live"));
    EXPECT_FALSE(log_text().contains("sk-live"));
}

// ---------------------------------------------------------------------------

struct AsideCase {
    // Used as the last part of the generated test name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    const char* file;
    // Chooses the save to call: true for the preprocess prompts, false for the settings. It has to
    // match the file named above.
    bool prompts;
};

class FailedCopyAside : public KeyTest, public ::testing::WithParamInterface<AsideCase> {};

TEST_P(FailedCopyAside, StopsTheOverwrite)
{
    const AsideCase& c = GetParam();
    const QByteArray broken = "{\"margin_top\": 5,";
    // The JSON object is left unclosed, and it is written before the manager is built, so loading
    // meets a file it cannot parse.
    write_file(path(c.file), broken);
    ConfigManager cm(dir.path(), store);
    // Replaced only after construction, yet the save still fails, so the copy is made when the
    // file is about to be overwritten and not while it is loaded.
    ConfigManager::set_copy_file_for_tests([](const QString&, const QString&) { return false; });
    const auto save = [&] { c.prompts ? cm.save_preprocess_prompts() : cm.save_settings(); };
    EXPECT_THROW(save(), xp::AppError);
    // The broken file may hold the user's only data, so without a copy it must stay as it is, byte
    // for byte.
    EXPECT_EQ(read_file(path(c.file)), broken);
    EXPECT_TRUE(log_text().contains(" - ERROR - ")) << log_text().constData();

    // The next save tries again, and with a working copy goes through.
    ConfigManager::set_copy_file_for_tests(nullptr);
    EXPECT_NO_THROW(save());
    EXPECT_NE(read_file(path(c.file)), broken);
    const QStringList copies =
        QDir(dir.path()).entryList({QString::fromUtf8(c.file) + QStringLiteral(".corrupt-*")}, QDir::Files);
    // One copy after two saves: the failed try left nothing behind. Fatal, because first() needs
    // an entry.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(read_file(dir.filePath(copies.first())), broken);
}

INSTANTIATE_TEST_SUITE_P(Files, FailedCopyAside,
                         ::testing::Values(AsideCase{"settings", "settings.json", false},
                                           AsideCase{"prompts", "preprocess_prompt.json", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyTest, WrittenFilesUseThePlatformLineEnding)
{
    // Set before the manager is built, because a line written earlier with a bare line feed would
    // upset the counts below.
    xp::set_line_ending_override("\r\n");   // as on Windows
    ConfigManager cm(dir.path(), store);
    cm.set_prompt(QStringLiteral("두 줄"), xp::Json{{"content", "a\nb"}});
    cm.save_settings();
    cm.save_preprocess_prompts();
    xp::log::info(QStringLiteral("첫 줄\n둘째 줄"));
    xp::write_text_file(path("doc.xhtml"), QStringLiteral("<p>\n</p>\n"));

    for (const char* name : {"settings.json", "preprocess_prompt.json", "app.log", "doc.xhtml"}) {
        const QByteArray bytes = read_file(path(name));
        ASSERT_TRUE(bytes.contains("\r\n")) << name;
        // The counts agree only if no line feed lacks its CR; doc.xhtml, for example, gives 2 and
        // 2.
        EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n")) << name << ": every line feed is CR LF";
    }
    EXPECT_EQ(read_file(path("doc.xhtml")), QByteArray("<p>\r\n</p>\r\n"));
    EXPECT_TRUE(read_file(path("app.log")).endsWith(" - INFO - 첫 줄\r\n둘째 줄\r\n"));
    // The line break inside the prompt is stored as the JSON escape, a backslash and an n, so the
    // line ending of the file does not alter the value.
    EXPECT_TRUE(read_file(path("preprocess_prompt.json")).contains("\"content\": \"a\\nb\""));

    // Such files read back as they were written.
    xp::set_line_ending_override({});
    // Read with the override removed, so reading must accept CR LF whatever the platform writes
    // itself.
    ConfigManager again(dir.path(), store);
    EXPECT_EQ(again.prompt(QStringLiteral("두 줄"))["content"], "a\nb");
    EXPECT_EQ(xp::read_text_file(path("doc.xhtml")), QStringLiteral("<p>\n</p>\n"));
    xp::log::close();
    // A second file keeps this line, written with the platform's own ending, apart from the CR LF
    // lines of the first log.
    xp::log::open(path("app2.log"));
    xp::log::info(QStringLiteral("x"));
    EXPECT_TRUE(read_file(path("app2.log")).endsWith(xp::test::platform_bytes(" - INFO - x\n")));
}

namespace {
// Puts the low byte first whatever the byte order of the machine: U+C708 becomes 08 C7. It stops
// at the zero unit and adds no terminator.
QByteArray utf16le(const char16_t* text)
{
    QByteArray out;
    for (const char16_t* p = text; *p; ++p) {
        out.append(char(*p & 0xFF));
        out.append(char(*p >> 8));
    }
    return out;
}
} // namespace

// The Windows credential blob: written as UTF-16LE (as Windows' own tools
// write a password), read in that form and in the UTF-8 form earlier
// versions wrote; a key written by either reads back whole.
TEST(CredentialBlob, WrittenAsUtf16ReadInBothForms)
{
    EXPECT_EQ(xp::encode_credential_blob(QStringLiteral("sk-윈도")), utf16le(u"sk-윈도"));
    struct Case {
        const char* what;
        QByteArray blob;
        QString key;
    };
    // Length cannot tell the two forms apart: the UTF-8 key of 6 bytes could also be three UTF-16
    // units. The character beyond the basic plane takes two units, D83D and DD11, which must be
    // joined again.
    const std::vector<Case> cases = {
        {"UTF-16, Latin and digits (odd length)", utf16le(u"sk-abc12"), QStringLiteral("sk-abc12")},
        {"UTF-16, Latin (even length)", utf16le(u"sk-abcd1"), QStringLiteral("sk-abcd1")},
        {"UTF-16, Hangul only (no zero byte)", utf16le(u"비밀번호"), QStringLiteral("비밀번호")},
        {"UTF-16, beyond the basic plane", utf16le(u"key-\U0001F511"), QStringLiteral("key-\U0001F511")},
        {"UTF-8 of an earlier version, even length", QByteArray("sk-ab1"), QStringLiteral("sk-ab1")},
        {"UTF-8 of an earlier version, odd length", QByteArray("sk-abc12"), QStringLiteral("sk-abc12")},
        {"UTF-8 of an earlier version, Hangul", QByteArray("sk-윈도-비밀-42"), QStringLiteral("sk-윈도-비밀-42")},
        {"empty", QByteArray(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xp::decode_credential_blob(c.blob), c.key) << c.what;
    // Encoding and decoding have to undo each other; the last key mixes Hangul, a hyphen and a
    // surrogate pair.
    for (const QString& key : {QStringLiteral("sk-1"), QStringLiteral("sk-12"), QStringLiteral("키-\U0001F511")})
        EXPECT_EQ(xp::decode_credential_blob(xp::encode_credential_blob(key)), key) << key.toStdString();
}
