#pragma once
// The configuration store: the settings map (settings.json) and the prompt
// library (preprocess_prompt.json). One instance lives for the whole process.
// Loading and saving happen on the GUI thread; the accessors are safe from any
// thread (a read-write lock guards both maps and accessors return copies).

#include "core/CredentialStore.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <shared_mutex>

namespace xp {

using Json = nlohmann::ordered_json;

// Name of the built-in prompt, always first in the library.
inline const QString kDefaultPromptName = QStringLiteral("기본 프롬프트");

class ConfigManager {
public:
    // base_dir holds settings.json and preprocess_prompt.json. A null store
    // keeps the key in memory only. Construct on the thread whose event loop
    // serves the credential store (the GUI thread).
    explicit ConfigManager(const QString& base_dir,
                           std::shared_ptr<CredentialStore> store = nullptr);
    ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    QString base_dir() const { return base_dir_; }
    QString settings_path() const { return settings_path_; }
    QString prompts_path() const { return prompts_path_; }

    // Never fail: a missing or malformed file leaves the maps as they were.
    void load_settings();
    void load_preprocess_prompts();
    // Throw xp::AppError when the file cannot be written, and when a file
    // that could not be parsed cannot be set aside first (it then stays as
    // it is; an ERROR record says so). save_settings hands a changed key to
    // the credential store in the background; the file keeps a clear-text
    // key from an older version until the store has confirmed it.
    void save_settings();
    void save_preprocess_prompts();

    // --- settings map (any thread) ---
    Json settings() const;                       // copy of the whole map
    Json value(const std::string& key) const;    // null when missing
    void set_value(const std::string& key, Json value);
    // A value for this session only (a command-line override): read like any
    // other, but the settings file keeps what it had, also when it is written
    // for another reason. A later set_value() makes the value an ordinary one.
    void set_session_value(const std::string& key, Json value);
    // Typed reads with the table's default when the key is missing or holds
    // a value of another type.
    QString text(const std::string& key) const;
    double real(const std::string& key) const;
    bool boolean(const std::string& key) const;
    long long integer(const std::string& key) const;

    // --- prompt library (any thread) ---
    Json prompts() const;                        // copy, library order
    QStringList prompt_names() const;
    bool has_prompt(const QString& name) const;
    // The stored value for name (normally a record), or an empty object.
    Json prompt(const QString& name) const;
    // Replaces the entry in place, or appends a new name at the end.
    void set_prompt(const QString& name, Json record);
    bool remove_prompt(const QString& name);

    // False once the credential store has failed or refused (no Secret
    // Service, a cancelled prompt): the key is then kept for this session only.
    bool key_is_remembered() const;

    // --- the API key (owner thread unless said otherwise) ---
    // The key is read from the credential store only when first needed, so
    // start-up touches the store only to move an old clear-text key into it.
    // Calls then (if given) once the key is in the map: at once when it is,
    // otherwise after the store has answered.
    void ensure_key(std::function<void()> then = {});
    bool key_loaded() const;
    // Reads the key now, waiting in a local event loop: for the command-line
    // tool, never for the GUI thread.
    void load_key_blocking();
    // From now on a worker thread that reads api_key before it is loaded
    // asks the owner thread to load it and waits (the owner thread must run
    // its event loop meanwhile: the desktop program's GUI thread does).
    void load_key_on_demand();
    // Called on the owner thread when the store turns out to be unavailable.
    void set_store_unavailable_listener(std::function<void()> listener);

    static Json default_settings();
    static Json default_prompt_record();
    static QString default_prompt_content();
    // Reads with the defaults of the settings table.
    static Json default_for(const std::string& key);

    // Serialised forms, exposed for tests.
    static QByteArray to_file_bytes(const Json& object);
    // How an unparsable file is copied aside (QFile::copy); tests put in a
    // copy that fails. nullptr restores QFile::copy.
    using CopyFile = bool (*)(const QString& from, const QString& to);
    static void set_copy_file_for_tests(CopyFile copy);

private:
    void set_aside_if_corrupt(const QString& path, bool& corrupt);
    void write_settings_file();
    void start_key_write(const QString& key);
    void on_key_read(const CredentialResult& r);
    void on_key_written(const QString& key, const CredentialResult& r);
    void mark_store_unavailable(const QString& message);
    void wait_for_key_from_worker() const;

    QString base_dir_;
    QString settings_path_;
    QString prompts_path_;
    std::shared_ptr<CredentialStore> store_;
    mutable std::shared_mutex mutex_;
    Json settings_;
    // Keys set by set_session_value -> what the map held before (absent:
    // discarded, the key was not there).
    std::map<std::string, std::optional<Json>> session_values_;
    Json prompts_;
    bool settings_corrupt_ = false;
    bool prompts_corrupt_ = false;

    // Key bookkeeping, guarded by mutex_ (the map entry api_key holds the key
    // itself).
    enum class KeyState { NotLoaded, Loading, Loaded };
    KeyState key_state_ = KeyState::NotLoaded;
    bool store_available_ = true;
    std::optional<QString> stored_key_;       // what the store holds, once known
    std::optional<QString> key_in_flight_;   // a write the store has not answered yet
    QString file_key_;             // clear-text key still in settings.json
    QString warned_key_;           // session-only key already reported
    bool on_demand_ = false;
    void* owner_thread_ = nullptr;
    mutable std::condition_variable_any key_cv_;
    std::vector<std::function<void()>> key_waiters_;
    std::function<void()> unavailable_listener_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Prompt record fields with their defaults (0.1, 0.9, 40).
double prompt_temperature(const Json& record);
double prompt_top_p(const Json& record);
long long prompt_top_k(const Json& record);

} // namespace xp
