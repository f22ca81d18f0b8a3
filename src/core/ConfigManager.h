#pragma once
// The configuration store: the settings map (settings.json) and the prompt
// library (preprocess_prompt.json). One instance lives for the whole process.
// Loading and saving happen on the GUI thread; the accessors are safe from any
// thread (a read-write lock guards both maps and accessors return copies).

#include "core/CredentialStore.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <shared_mutex>

namespace xp {

using Json = nlohmann::ordered_json;

// Name of the built-in prompt, always first in the library.
inline const QString kDefaultPromptName = QStringLiteral("기본 프롬프트");

class ConfigManager {
public:
    // base_dir holds settings.json and preprocess_prompt.json. A null store
    // keeps the key in memory only.
    explicit ConfigManager(const QString& base_dir,
                           std::shared_ptr<CredentialStore> store = nullptr);

    QString base_dir() const { return base_dir_; }
    QString settings_path() const { return settings_path_; }
    QString prompts_path() const { return prompts_path_; }

    // Never fail: a missing or malformed file leaves the maps as they were.
    void load_settings();
    void load_preprocess_prompts();
    // Throw xp::AppError when the file cannot be written.
    void save_settings();
    void save_preprocess_prompts();

    // --- settings map (any thread) ---
    Json settings() const;                       // copy of the whole map
    Json value(const std::string& key) const;    // null when missing
    void set_value(const std::string& key, Json value);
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

    // False when the platform credential store is unreachable: the key is
    // then kept for this session only.
    bool key_is_remembered() const;

    static Json default_settings();
    static Json default_prompt_record();
    static QString default_prompt_content();
    // Reads with the defaults of the settings table.
    static Json default_for(const std::string& key);

    // Serialised forms, exposed for tests.
    static QByteArray to_file_bytes(const Json& object);

private:
    void set_aside_if_corrupt(const QString& path, bool& corrupt);

    QString base_dir_;
    QString settings_path_;
    QString prompts_path_;
    std::shared_ptr<CredentialStore> store_;
    mutable std::shared_mutex mutex_;
    Json settings_;
    Json prompts_;
    bool settings_corrupt_ = false;
    bool prompts_corrupt_ = false;
};

// Prompt record fields with their defaults (0.1, 0.9, 40).
double prompt_temperature(const Json& record);
double prompt_top_p(const Json& record);
long long prompt_top_k(const Json& record);

} // namespace xp
