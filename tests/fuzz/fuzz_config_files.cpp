// The settings and prompt files as they are read at start-up: the first byte
// chooses the file, the rest is its content. Loading never fails; the typed
// reads, the prompt accessors and a save work on whatever was loaded.
#include "FuzzSupport.h"
#include "core/ConfigManager.h"
#include "spacing/LlmClient.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (size == 0 || !dir.isValid()) return 0;
    const bool prompts = data[0] & 1;
    const QString path = dir.filePath(prompts ? QStringLiteral("preprocess_prompt.json") : QStringLiteral("settings.json"));
    QFile::remove(dir.filePath(QStringLiteral("settings.json")));
    QFile::remove(dir.filePath(QStringLiteral("preprocess_prompt.json")));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    xp::ConfigManager config(dir.path());
    for (const char* key : {"api_url", "model_name", "margin_top", "use_llm_parallel", "batch_prompt_key"}) {
        config.text(key);
        config.real(key);
        config.boolean(key);
        config.integer(key);
    }
    for (const QString& name : config.prompt_names()) {
        const xp::Json record = config.prompt(name);
        xp::prompt_temperature(record);
        xp::prompt_top_p(record);
        xp::prompt_top_k(record);
        xp::compose_prompt_text(record);
    }
    config.save_settings();
    config.save_preprocess_prompts();
    return 0;
}
