/*
 * Holds the settings and the prompt library in memory, loads and saves them as two JSON files, and
 * keeps the API key in a credential store. Construction fills in defaults and lays the files over
 * them. The key's state goes from NotLoaded through Loading to Loaded: ensure_key or
 * load_key_blocking ask the store, and on_key_read puts the answer into the map. save_settings
 * writes the file first and then may start a key write, whose answer arrives in on_key_written.
 * mutex_ guards the maps and the key state; it is not recursive, so it is released before store
 * calls, callbacks and file writes.
 */
#include "core/ConfigManager.h"

#include "core/AppError.h"
#include "core/JsonNesting.h"
#include "core/Log.h"
#include "core/TextFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <mutex>

namespace xp {

namespace {

const char* const kApiKey = "api_key";

const QStringList& default_prompt_lines()
{
    // Built once, on the first call. The empty entries become blank lines when
    // default_prompt_content joins the list.
    static const QStringList lines = {
        QStringLiteral("당신은 한국어 맞춤법 및 띄어쓰기 교정 전문가입니다."),
        QStringLiteral("제공되는 문맥(prev_w, next_w)과 단어 쌍(w1, w2)을 분석하여, 띄어쓰기를 하는 것이 맞는지, 붙여쓰기를 하는 것이 맞는지 평가하세요."),
        QString(),
        QStringLiteral("결과(result) 값은 다음 중 하나만 사용해야 합니다:"),
        QStringLiteral("- 'spaced': 띄어쓰기가 맞는 경우"),
        QStringLiteral("- 'nospaced': 붙여쓰기가 맞는 경우"),
        QStringLiteral("- 'ambiguous': 둘 다 맞거나 둘 다 틀려 판단하기 어려운 경우"),
        QString(),
        QStringLiteral("**[입력 예시]**"),
        QStringLiteral("[{\"id\": 0, \"prev_w\": \"새로운\", \"w1\": \"프로\", \"w2\": \"젝트를\", \"next_w\": \"시작\"}]"),
        QString(),
        QStringLiteral("**[출력 예시]**"),
        QStringLiteral("[{\"id\": 0, \"result\": \"nospaced\"}]"),
        QString(),
        QStringLiteral("**[주의사항]**"),
        QStringLiteral("1. 반드시 위 출력 예시와 같이 JSON 배열 포맷으로만 응답하세요."),
        QStringLiteral("2. 어떠한 부연 설명이나 단어 수정도 절대 하지 마세요."),
        QStringLiteral("3. JSON 키와 구조({\"id\": 정수, \"result\": \"결과값\"})를 정확히 유지하세요."),
    };
    return lines;
}

std::string utf8(const QString& s) { return s.toStdString(); }

// Null selects QFile::copy. The pointer is shared by every ConfigManager in the process.
ConfigManager::CopyFile g_copy_file = nullptr;
QString qstr(const std::string& s) { return QString::fromStdString(s); }

constexpr int kMaxConfigDepth = 64;

// Parses a file that must hold one JSON object. nullopt when the file is
// missing; throws when it cannot be read, is not strict UTF-8, starts with a
// byte-order mark, is not JSON or holds something other than an object.
std::optional<Json> read_json_object(const QString& path)
{
    // A missing file and an unreadable one are kept apart: nullopt is a normal first start, while
    // an exception makes the loaders set a corrupt flag, so that the file is copied aside before a
    // save replaces it.
    if (!QFileInfo::exists(path)) return std::nullopt;
    const QByteArray bytes = read_bytes_file(path);
    if (bytes.startsWith("\xEF\xBB\xBF")) throw AppError(QStringLiteral("byte-order mark"));
    const QString text = decode_utf8_strict(bytes, path);
    const std::string utf8_text = text.toStdString();
    // The maps are copied and written back recursively: a file nesting deeper
    // than any real settings or prompt file counts as unreadable.
    if (json_nests_deeper_than(utf8_text, kMaxConfigDepth)) throw AppError(QStringLiteral("nested too deeply"));
    Json parsed = Json::parse(utf8_text);   // throws on a syntax error
    if (!parsed.is_object()) throw AppError(QStringLiteral("not a JSON object"));
    return parsed;
}

} // namespace

double prompt_temperature(const Json& r)
{
    // The record may be any JSON value, because the prompt file's entries are loaded without a
    // type check. contains must come before r["temperature"], since operator[] on a const object
    // requires the key to exist.
    if (r.is_object() && r.contains("temperature") && r["temperature"].is_number())
        return r["temperature"].get<double>();
    return 0.1;
}

double prompt_top_p(const Json& r)
{
    if (r.is_object() && r.contains("top_p") && r["top_p"].is_number())
        return r["top_p"].get<double>();
    return 0.9;
}

long long prompt_top_k(const Json& r)
{
    if (r.is_object() && r.contains("top_k") && r["top_k"].is_number()) {
        const Json& v = r["top_k"];
        // A real number is cut toward zero, so 40.9 gives 40.
        return v.is_number_float() ? (long long)v.get<double>() : v.get<long long>();
    }
    return 40;
}

QString ConfigManager::default_prompt_content() { return default_prompt_lines().join(QLatin1Char('\n')); }

Json ConfigManager::default_prompt_record()
{
    Json r = Json::object();
    r["content"] = utf8(default_prompt_content());
    // These three numbers also stand in the prompt_ functions above and in
    // load_preprocess_prompts, and have to be changed together.
    r["temperature"] = 0.1;
    r["top_p"] = 0.9;
    r["top_k"] = 40;
    return r;
}

Json ConfigManager::default_settings()
{
    // ordered_json keeps insertion order, so this order is also the order in the file. The type of
    // each value counts as well: default_for hands it to the typed readers, and 10.0 is written as
    // a real where 10 would be an integer.
    Json s = Json::object();
    s["api_url"] = "http://localhost:11434/api/generate";
    s["api_key"] = "";
    s["model_name"] = "";
    s["thumbnail_width"] = 200;
    s["margin_top"] = 10.0;
    s["margin_bottom"] = 25.0;
    s["margin_left"] = 10.0;
    s["margin_right"] = 10.0;
    s["selected_preprocess_prompt"] = utf8(kDefaultPromptName);
    s["word_wrap"] = false;
    s["extract_style_font"] = true;
    s["extract_style_size"] = true;
    s["extract_style_italic"] = true;
    s["extract_style_bold"] = true;
    s["extract_style_color"] = true;
    s["extract_style_script"] = true;
    s["batch_prompt_key"] = "";
    s["use_llm_parallel"] = false;
    return s;
}

Json ConfigManager::default_for(const std::string& key)
{
    // Initialising a local static is thread-safe, which matters because the typed readers come
    // here from any thread. An unknown key gives null, which they turn into empty text, 0 or
    // false.
    static const Json defaults = default_settings();
    auto it = defaults.find(key);
    return it == defaults.end() ? Json() : *it;
}

// The replace handler makes dump write U+FFFD for invalid UTF-8 instead of throwing, so a
// malformed string does not make the save fail.
QByteArray ConfigManager::to_file_bytes(const Json& object)
{
    // ordered_json::dump(4) gives four-space indentation, ": " separators,
    // reals in shortest round-trip form with a decimal point, integers as
    // integers and non-ASCII characters as they are; no trailing newline.
    const std::string text = object.dump(4, ' ', false, Json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

// The constructing thread becomes the owner thread, which is how wait_for_key_from_worker tells
// workers apart from it.
ConfigManager::ConfigManager(const QString& base_dir, std::shared_ptr<CredentialStore> store)
    : base_dir_(base_dir),
      settings_path_(QDir(base_dir).filePath(QStringLiteral("settings.json"))),
      prompts_path_(QDir(base_dir).filePath(QStringLiteral("preprocess_prompt.json"))),
      store_(store ? std::move(store) : std::make_shared<MemoryCredentialStore>(false)),
      settings_(default_settings()),
      prompts_(Json::object()),
      owner_thread_(QThread::currentThread())
{
    // Inserted before the file is read, so the built-in prompt stays first: an entry of the same
    // name in the file replaces its value without moving it.
    prompts_[utf8(kDefaultPromptName)] = default_prompt_record();
    load_settings();
    load_preprocess_prompts();
}

ConfigManager::~ConfigManager()
{
    // Store results still to come find nobody; a worker waiting for the key
    // gets what the map holds.
    bool unmoved = false;
    {
        std::unique_lock lock(mutex_);
        *alive_ = false;
        key_state_ = KeyState::Loaded;
        key_cv_.notify_all();
        // file_key_ is filled only while a clear-text key awaits the store's confirmation. A
        // failed write has already been reported and left its key in warned_key_, so the warning
        // below is for a store that gave no answer.
        unmoved = !file_key_.isEmpty() && warned_key_ != file_key_;
    }
    // The store never answered (a prompt left open, a bus that never came).
    if (unmoved)
        log::warning(QStringLiteral("자격 증명 저장소가 응답하지 않아 API 키를 settings.json에 그대로 둡니다."));
}

void ConfigManager::load_settings()
{
    std::optional<Json> file;
    try {
        file = read_json_object(settings_path_);
    } catch (...) {
        // Ignored: the map keeps what it had. The file is set aside before
        // the next save would overwrite it.
        settings_corrupt_ = true;
    }
    std::string file_key;
    {
        std::unique_lock lock(mutex_);
        if (file) {
            // Merging key by key keeps the defaults for entries the file lacks, and keeps entries
            // this program does not know, which the next save writes back.
            for (auto it = file->begin(); it != file->end(); ++it) settings_[it.key()] = it.value();
            settings_corrupt_ = false;
            // Only a key the file itself holds is an old clear-text key; the
            // map may already hold the one read from the credential store.
            const auto k = file->find(kApiKey);
            if (k != file->end() && k->is_string()) file_key = k->get<std::string>();
        }
    }
    if (file_key.empty()) {
        // The key lives in the credential store; it is read when first
        // needed (ensure_key), not at start-up.
        return;
    }
    // A clear-text key from an older settings.json: used at once, and moved
    // into the credential store. The file keeps it until the store confirms.
    const QString key = qstr(file_key);
    {
        std::unique_lock lock(mutex_);
        // The merge above has already put the key into the map, so the store need not be read.
        // file_key_ makes write_settings_file keep the clear-text entry for now.
        key_state_ = KeyState::Loaded;
        file_key_ = key;
    }
    start_key_write(key);
}

void ConfigManager::set_copy_file_for_tests(CopyFile copy) { g_copy_file = copy; }

bool ConfigManager::key_loaded() const
{
    std::shared_lock lock(mutex_);
    return key_state_ == KeyState::Loaded;
}

void ConfigManager::ensure_key(std::function<void()> then)
{
    bool start = false;
    {
        std::unique_lock lock(mutex_);
        // Only the call that finds NotLoaded starts a read; calls that find Loading just join the
        // queue. When the key is already loaded, then stays set and runs below.
        if (key_state_ != KeyState::Loaded) {
            if (then) key_waiters_.push_back(std::move(then));
            // A moved-from std::function is in an unspecified state, so it is cleared explicitly
            // before the test below.
            then = nullptr;
            start = key_state_ == KeyState::NotLoaded;
            key_state_ = KeyState::Loading;
        }
    }
    // Runs without the lock, because the callback may well read the key through value(), which
    // takes the same mutex.
    if (then) then();
    if (!start) return;
    std::weak_ptr<bool> alive = alive_;
    store_->read_key([this, alive](const CredentialResult& r) {
        const auto a = alive.lock();
        if (a && *a) on_key_read(r);
    });
}

void ConfigManager::load_key_blocking()
{
    if (key_loaded()) return;
    {
        std::unique_lock lock(mutex_);
        // Needed for the result to count: on_key_read accepts the store's key only in the Loading
        // state.
        key_state_ = KeyState::Loading;
    }
    on_key_read(wait_for_result([this](CredentialStore::Done done) { store_->read_key(std::move(done)); }));
}

void ConfigManager::on_key_read(const CredentialResult& r)
{
    std::vector<std::function<void()>> waiters;
    {
        std::unique_lock lock(mutex_);
        // A key typed meanwhile (set_value) wins over the stored one.
        if (key_state_ == KeyState::Loading && r.ok) {
            settings_[kApiKey] = utf8(r.key);
            // Remembered so that save_settings can tell an unchanged key from one that must be
            // written.
            stored_key_ = r.key;
        }
        // Set after a failure too. Otherwise waiting workers would never wake, and later calls
        // would queue for an answer that has already come.
        key_state_ = KeyState::Loaded;
        // Emptying the list under the lock and calling the entries after it is released runs each
        // callback once and lets it use this object freely.
        waiters.swap(key_waiters_);
        key_cv_.notify_all();
    }
    if (!r.ok) {
        mark_store_unavailable(QStringLiteral("자격 증명 저장소를 사용할 수 없습니다. API 키는 이번 실행 동안만 메모리에 보관됩니다: %1").arg(r.error));
    }
    for (auto& w : waiters) w();
}

void ConfigManager::load_key_on_demand()
{
    std::unique_lock lock(mutex_);
    on_demand_ = true;
}

void ConfigManager::wait_for_key_from_worker() const
{
    // The owner thread must not wait here: it is the one that has to run ensure_key and receive
    // the answer, so it would block itself.
    if (QThread::currentThread() == owner_thread_) return;
    {
        std::shared_lock lock(mutex_);
        if (!on_demand_ || key_state_ == KeyState::Loaded) return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto* self = const_cast<ConfigManager*>(this);
    std::weak_ptr<bool> alive = alive_;
    // The queued call runs in the application object's thread, which therefore has to be the owner
    // thread.
    QMetaObject::invokeMethod(app, [self, alive] {
        const auto a = alive.lock();
        if (a && *a) self->ensure_key();
    }, Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    // The predicate covers a key that arrived after the first check as well as spurious wake-ups.
    // The wait also ends when the store fails; value() then returns what the map holds.
    key_cv_.wait(lock, [this] { return key_state_ == KeyState::Loaded; });
}

void ConfigManager::set_store_unavailable_listener(std::function<void()> listener)
{
    unavailable_listener_ = std::move(listener);
}

void ConfigManager::mark_store_unavailable(const QString& message)
{
    {
        std::unique_lock lock(mutex_);
        // Nothing sets this back to true, so from here on save_settings starts no key writes.
        store_available_ = false;
    }
    log::warning(message);
    if (unavailable_listener_) unavailable_listener_();
}

void ConfigManager::start_key_write(const QString& key)
{
    {
        std::unique_lock lock(mutex_);
        // Recorded before the store is called, so that an immediate answer finds it and
        // save_settings does not send the same key twice.
        key_in_flight_ = key;
    }
    std::weak_ptr<bool> alive = alive_;
    store_->write_key(key, [this, alive, key](const CredentialResult& r) {
        const auto a = alive.lock();
        if (a && *a) on_key_written(key, r);
    });
}

void ConfigManager::on_key_written(const QString& key, const CredentialResult& r)
{
    bool rewrite = false;
    bool migrated = false;
    QString newer;
    {
        std::unique_lock lock(mutex_);
        // A later write may have put its own key here; the answer to an earlier write must not
        // clear that.
        if (key_in_flight_ == key) key_in_flight_.reset();
        if (r.ok) {
            stored_key_ = key;
            // Only now may the clear-text copy leave settings.json.
            if (!file_key_.isEmpty()) {
                // If the confirmed key differs from the one in the file, the old clear-text copy
                // is dropped as well, but nothing is reported as moved.
                migrated = file_key_ == key;
                file_key_.clear();
                rewrite = true;
            }
            // Changed again while this write was under way.
            const Json& k = settings_[kApiKey];
            const QString current = k.is_string() ? qstr(k.get<std::string>()) : QString();
            // Say "a" was being written when the map changed to "b": "b" is sent next, unless
            // save_settings has already sent it and key_in_flight_ is set again.
            if (current != key && !key_in_flight_) newer = current;
        }
    }
    if (!r.ok) {
        mark_store_unavailable(
            file_key_.isEmpty()
                ? QStringLiteral("API 키를 자격 증명 저장소에 저장하지 못했습니다. 이번 실행 동안만 보관됩니다: %1").arg(r.error)
                : QStringLiteral("자격 증명 저장소를 사용할 수 없어 settings.json의 API 키를 옮기지 않고 그대로 둡니다: %1").arg(r.error));
        std::unique_lock lock(mutex_);
        // Keeps save_settings and the destructor from reporting the same key again.
        warned_key_ = key;
        return;
    }
    if (migrated) log::info(QStringLiteral("API 키를 settings.json에서 자격 증명 저장소로 옮겼습니다."));
    if (rewrite) {
        // This runs inside the store's callback, where there is no caller to show an AppError to,
        // so a failed save is logged.
        try {
            write_settings_file();
        } catch (const std::exception& e) {
            log::error(QStringLiteral("설정 파일을 저장하지 못했습니다: %1").arg(error_message(e)));
        }
    }
    if (!newer.isNull() && newer != key) start_key_write(newer);
}

void ConfigManager::load_preprocess_prompts()
{
    std::optional<Json> file;
    try {
        file = read_json_object(prompts_path_);
    } catch (...) {
        prompts_corrupt_ = true;
        return;
    }
    if (!file) return;
    std::unique_lock lock(mutex_);
    prompts_corrupt_ = false;
    for (auto it = file->begin(); it != file->end(); ++it) {
        // A bare string is taken as the prompt's content: "text" becomes a record with that
        // content and the values 0.1, 0.9 and 40.
        if (it.value().is_string()) {
            Json r = Json::object();
            r["content"] = it.value();
            r["temperature"] = 0.1;
            r["top_p"] = 0.9;
            r["top_k"] = 40;
            prompts_[it.key()] = r;
        } else {
            // Taken over as it is, whatever its type, which is why the prompt_ functions check
            // every field they read.
            prompts_[it.key()] = it.value();
        }
    }
}

void ConfigManager::set_aside_if_corrupt(const QString& path, bool& corrupt)
{
    if (!corrupt) return;
    corrupt = false;
    if (!QFileInfo::exists(path)) return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".corrupt-") + stamp;
    // QFile::copy does not overwrite an existing file. If the name with this second's stamp is
    // taken, -1 is appended, then -2, and so on.
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".corrupt-") + stamp + QStringLiteral("-%1").arg(n);
    // Copied, not renamed, so the original is still in place if the write that follows fails.
    const bool copied = g_copy_file ? g_copy_file(path, aside) : QFile::copy(path, aside);
    if (!copied) {
        // Overwriting it now would lose it: the save fails and the file
        // stays as it is, to be set aside at the next save.
        corrupt = true;
        log::error(QStringLiteral("읽을 수 없는 설정 파일을 보관하지 못해 덮어쓰지 않았습니다: %1").arg(QDir::toNativeSeparators(path)));
        throw AppError(QStringLiteral("읽을 수 없는 파일을 보관하지 못해 덮어쓰지 않았습니다: %1").arg(QDir::toNativeSeparators(path)));
    }
    log::warning(QStringLiteral("읽을 수 없는 설정 파일을 보관했습니다: %1 -> %2").arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(aside)));
}

void ConfigManager::write_settings_file()
{
    // The map is copied under the lock and written after it is released, so slow disk access does
    // not hold up other threads.
    Json copy;
    {
        std::shared_lock lock(mutex_);
        copy = settings_;
        for (const auto& [key, before] : session_values_) {
            // A session value is replaced by what the map held before it, or removed if the key
            // did not exist, so an override does not reach the file.
            if (before) copy[key] = *before;
            else copy.erase(key);
        }
        // Never the key itself: only a clear-text key that an older version
        // left in the file and the store has not yet confirmed stays there.
        copy[kApiKey] = utf8(file_key_);
    }
    // Must come before the write: if the copy fails, this throws and the unreadable file is left
    // untouched.
    set_aside_if_corrupt(settings_path_, settings_corrupt_);
    write_bytes_file(settings_path_, to_platform_line_endings(to_file_bytes(copy)));
}

void ConfigManager::save_settings()
{
    // The file goes first; if that throws, no key write is started.
    write_settings_file();
    QString key;
    bool write = false;
    bool warn = false;
    {
        std::unique_lock lock(mutex_);
        // The key counts as changed when it is loaded, differs from the stored one and is not
        // already on its way. With "a" stored and "b" in the map it is sent once, and not again
        // while "b" is in flight. An empty key is skipped when no stored key is known and no write
        // is under way.
        const Json& k = settings_[kApiKey];
        key = k.is_string() ? qstr(k.get<std::string>()) : QString();
        // A key never loaded is not known to differ from the stored one.
        const bool changed = key_state_ == KeyState::Loaded && (!stored_key_ || key != *stored_key_) &&
                             !(key_in_flight_ && *key_in_flight_ == key) &&
                             !(key.isEmpty() && !stored_key_ && !key_in_flight_);
        if (changed && store_available_) {
            write = true;
        } else if (changed && !key.isEmpty() && key != warned_key_ && key != file_key_) {
            // Given once per key, and not for the clear-text key still in settings.json, since
            // that one does survive the session.
            warn = true;
            warned_key_ = key;
        }
    }
    // Called after the lock is released, because start_key_write locks the same mutex.
    if (write) start_key_write(key);
    if (warn)
        log::warning(QStringLiteral("자격 증명 저장소를 사용할 수 없어 API 키는 이번 실행 동안만 보관됩니다."));
}

void ConfigManager::save_preprocess_prompts()
{
    Json copy;
    {
        std::shared_lock lock(mutex_);
        copy = prompts_;
    }
    set_aside_if_corrupt(prompts_path_, prompts_corrupt_);
    write_bytes_file(prompts_path_, to_platform_line_endings(to_file_bytes(copy)));
}

// Unlike value(), this does not wait for the key, so api_key in the copy may not yet be the stored
// one.
Json ConfigManager::settings() const
{
    std::shared_lock lock(mutex_);
    return settings_;
}

Json ConfigManager::value(const std::string& key) const
{
    // Must come before the lock: on_key_read needs the mutex exclusively, so waiting while holding
    // it shared would never end.
    if (key == kApiKey) wait_for_key_from_worker();
    std::shared_lock lock(mutex_);
    auto it = settings_.find(key);
    return it == settings_.end() ? Json() : *it;
}

void ConfigManager::set_session_value(const std::string& key, Json v)
{
    std::unique_lock lock(mutex_);
    // Only the first override records the earlier value. With 200 in the map, overrides of 300 and
    // then 400 still leave 200 for the file.
    if (!session_values_.count(key)) {
        auto it = settings_.find(key);
        session_values_[key] = it == settings_.end() ? std::nullopt : std::optional<Json>(*it);
    }
    settings_[key] = std::move(v);
}

void ConfigManager::set_value(const std::string& key, Json v)
{
    std::unique_lock lock(mutex_);
    session_values_.erase(key);
    settings_[key] = std::move(v);
    if (key == kApiKey && key_state_ != KeyState::Loaded) {
        // A key set before the stored one arrived replaces it.
        key_state_ = KeyState::Loaded;
        // Wakes waiting worker threads only. Callbacks queued by ensure_key still run when the
        // store's answer reaches on_key_read, which then leaves the new key alone.
        key_cv_.notify_all();
    }
}

QString ConfigManager::text(const std::string& key) const
{
    Json v = value(key);
    if (!v.is_string()) v = default_for(key);
    return v.is_string() ? qstr(v.get<std::string>()) : QString();
}

double ConfigManager::real(const std::string& key) const
{
    Json v = value(key);
    // An integer is accepted too, so a margin written as 10 reads as 10.0.
    if (!v.is_number()) v = default_for(key);
    return v.is_number() ? v.get<double>() : 0.0;
}

bool ConfigManager::boolean(const std::string& key) const
{
    Json v = value(key);
    // Numbers do not count as booleans: word_wrap set to 1 reads as its default, false, and
    // extract_style_bold set to 0 reads as true.
    if (!v.is_boolean()) v = default_for(key);
    return v.is_boolean() && v.get<bool>();
}

long long ConfigManager::integer(const std::string& key) const
{
    Json v = value(key);
    if (!v.is_number()) v = default_for(key);
    // Reals are cut toward zero, so a thumbnail_width of 200.7 gives 200.
    if (v.is_number_float()) return (long long)v.get<double>();
    return v.is_number() ? v.get<long long>() : 0;
}

Json ConfigManager::prompts() const
{
    std::shared_lock lock(mutex_);
    return prompts_;
}

QStringList ConfigManager::prompt_names() const
{
    std::shared_lock lock(mutex_);
    QStringList names;
    for (auto it = prompts_.begin(); it != prompts_.end(); ++it) names << qstr(it.key());
    return names;
}

bool ConfigManager::has_prompt(const QString& name) const
{
    std::shared_lock lock(mutex_);
    return prompts_.contains(utf8(name));
}

Json ConfigManager::prompt(const QString& name) const
{
    std::shared_lock lock(mutex_);
    auto it = prompts_.find(utf8(name));
    return it == prompts_.end() ? Json::object() : *it;
}

void ConfigManager::set_prompt(const QString& name, Json record)
{
    std::unique_lock lock(mutex_);
    // Changes only the map; the file follows with the next save_preprocess_prompts.
    prompts_[utf8(name)] = std::move(record);
}

bool ConfigManager::remove_prompt(const QString& name)
{
    std::unique_lock lock(mutex_);
    // False when there was no such name. The built-in prompt can be removed too, but the
    // constructor adds it again at the next start.
    return prompts_.erase(utf8(name)) > 0;
}

bool ConfigManager::key_is_remembered() const
{
    std::shared_lock lock(mutex_);
    // Starts out true, so true means only that no failure has been seen so far, not that a key has
    // been stored.
    return store_available_;
}

} // namespace xp
