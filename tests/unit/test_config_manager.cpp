// The configuration store: file layouts, loading rules and setting aside files
// that cannot be parsed (the API key and the credential store: test_config_key).

#include "TestUtil.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using xp::ConfigManager;
using xp::Json;
using xp::test::platform_bytes;
using xp::test::read_file;
using xp::test::write_file;

namespace {

// The exact text of a settings file saved with nothing changed: four-space indent, members in a
// fixed order, reals with a decimal point (10.0) and no line feed after the closing brace. The
// parameterised cases below patch this text, so a changed default must be changed here and in each
// case whose search text quotes it.
const QByteArray kDefaultSettingsFile =
    "{\n"
    "    \"api_url\": \"http://localhost:11434/api/generate\",\n"
    "    \"api_key\": \"\",\n"
    "    \"model_name\": \"\",\n"
    "    \"thumbnail_width\": 200,\n"
    "    \"margin_top\": 10.0,\n"
    "    \"margin_bottom\": 25.0,\n"
    "    \"margin_left\": 10.0,\n"
    "    \"margin_right\": 10.0,\n"
    "    \"selected_preprocess_prompt\": \"기본 프롬프트\",\n"
    "    \"word_wrap\": false,\n"
    "    \"extract_style_font\": true,\n"
    "    \"extract_style_size\": true,\n"
    "    \"extract_style_italic\": true,\n"
    "    \"extract_style_bold\": true,\n"
    "    \"extract_style_color\": true,\n"
    "    \"extract_style_script\": true,\n"
    "    \"batch_prompt_key\": \"\",\n"
    "    \"use_llm_parallel\": false\n"
    "}";

class ConfigTest : public ::testing::Test {
protected:
    // The log opens before a test builds its manager, because a case that sets a file aside looks
    // for the warning in app.log afterwards. A failed assertion here makes gtest skip the test
    // body.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        xp::log::open(path("app.log"));
    }
    // Runs before the fixture's members are destroyed, so the log is closed by the time dir
    // deletes the folder that holds app.log.
    void TearDown() override { xp::log::close(); }

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Gives bare file names, not paths, so callers join them with dir.filePath. The pattern for
    // "settings.json" is "settings.json.corrupt-*", which the live file itself does not match.
    QStringList corrupt_copies(const char* base) const
    {
        return QDir(dir.path()).entryList({QString::fromUtf8(base) + QStringLiteral(".corrupt-*")},
                                          QDir::Files);
    }
    // A log that was never created counts as empty text, so a check on its contents fails in the
    // ordinary way.
    QByteArray log_text() const { return QFile::exists(path("app.log")) ? read_file(path("app.log")) : QByteArray(); }

    QTemporaryDir dir;
    // gtest builds a new fixture for each test, so credentials put in this store do not carry over
    // from one test to the next.
    std::shared_ptr<xp::MemoryCredentialStore> store = std::make_shared<xp::MemoryCredentialStore>();
};

} // namespace

TEST_F(ConfigTest, NoFilesGivesDefaultsAndTheExactFileLayout)
{
    ConfigManager cm(dir.path(), store);
    EXPECT_EQ(cm.prompt_names(), QStringList{xp::kDefaultPromptName});
    // Checked before the save: building a manager in an empty folder must not write anything by
    // itself.
    EXPECT_FALSE(QFile::exists(path("settings.json")));
    cm.save_settings();
    // Bytes are compared rather than parsed JSON, so member order, indentation and the spelling of
    // numbers are pinned along with the values.
    EXPECT_EQ(read_file(path("settings.json")), platform_bytes(kDefaultSettingsFile));
    // Nobody saved the library, so it stays absent from disk.
    EXPECT_FALSE(QFile::exists(path("preprocess_prompt.json")));
}

// One settings file as found on disk and what a load followed by a save must leave. For
// {"margin_top": 5} the edit turns the line with 10.0 into one with 5, and everything else must
// match the default layout.
struct SettingsCase {
    const char* name;
    QByteArray file;
    // Expected file after load + save: default layout with these line edits.
    std::vector<std::pair<QByteArray, QByteArray>> replaced;
    QByteArray appended_member;   // member added after the table's keys (without comma)
    bool set_aside;               // the unreadable file is copied aside
};

class SettingsFileCases : public ConfigTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsFileCases, LoadThenSave)
{
    const SettingsCase& c = GetParam();
    write_file(path("settings.json"), c.file);
    // The constructor does the loading, so the file has to be in place before this line.
    ConfigManager cm(dir.path(), store);
    cm.save_settings();

    QByteArray expected = kDefaultSettingsFile;
    for (const auto& [from, to] : c.replaced) {
        // QByteArray::replace does nothing when the text is not found. Without this check, a
        // search text that no longer matches the layout would show up as a confusing mismatch in
        // the saved file.
        ASSERT_TRUE(expected.contains(from)) << from.constData();
        expected.replace(from, to);
    }
    if (!c.appended_member.isEmpty()) {
        // Dropping the two closing bytes leaves the text ending in the last value, so the new
        // member can follow a comma: "use_llm_parallel": false, then "extra": true, then the brace
        // on its own line.
        expected.chop(2);   // "\n}"
        expected += ",\n    " + c.appended_member + "\n}";
    }
    EXPECT_EQ(read_file(path("settings.json")), platform_bytes(expected));

    const QStringList copies = corrupt_copies("settings.json");
    if (c.set_aside) {
        ASSERT_EQ(copies.size(), 1);
        // The copy must equal the input byte for byte, invalid UTF-8 included, so that nothing the
        // user had is lost when the defaults are saved over it.
        EXPECT_EQ(read_file(dir.filePath(copies.first())), c.file);
        EXPECT_TRUE(log_text().contains(" - WARNING - ")) << log_text().constData();
    } else {
        EXPECT_TRUE(copies.isEmpty());
    }
}

// Cases that are set aside have no edits, so the saved file must be the plain defaults: the
// margin_top of 5 before the syntax error is not rescued. A byte order mark or a top-level array
// counts as unreadable too, although the rest is well formed. The 100000 nested brackets must end
// the same way and not exhaust the stack. In the readable cases an integer stays an integer, and
// 3e0 comes back as 3.0.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileCases,
    ::testing::Values(
        SettingsCase{"integer_margin_stays_integer_in_place", R"({"margin_top": 5})",
                     {{"\"margin_top\": 10.0", "\"margin_top\": 5"}}, {}, false},
        SettingsCase{"unknown_key_written_last", R"({"extra": true, "margin_top": 5})",
                     {{"\"margin_top\": 10.0", "\"margin_top\": 5"}}, "\"extra\": true", false},
        SettingsCase{"values_taken_unchecked", R"({"margin_left": "wide", "word_wrap": true, "nested": {"a": [1, 2.5]}})",
                     {{"\"margin_left\": 10.0", "\"margin_left\": \"wide\""}, {"\"word_wrap\": false", "\"word_wrap\": true"}},
                     "\"nested\": {\n        \"a\": [\n            1,\n            2.5\n        ]\n    }", false},
        SettingsCase{"reals_shortest_form", R"({"margin_bottom": 12.345, "margin_right": 3e0})",
                     {{"\"margin_bottom\": 25.0", "\"margin_bottom\": 12.345"}, {"\"margin_right\": 10.0", "\"margin_right\": 3.0"}}, {}, false},
        SettingsCase{"non_ascii_and_escapes", "{\"model_name\": \"모델\\n\\\"q\\\"\\u0001\"}",
                     {{"\"model_name\": \"\"", "\"model_name\": \"모델\\n\\\"q\\\"\\u0001\""}}, {}, false},
        SettingsCase{"syntax_error_set_aside", R"({"margin_top": 5,)", {}, {}, true},
        SettingsCase{"invalid_utf8_set_aside", "{\"model_name\": \"\xff\xfe\"}", {}, {}, true},
        SettingsCase{"bom_set_aside", "\xEF\xBB\xBF{\"margin_top\": 5}", {}, {}, true},
        SettingsCase{"top_level_array_set_aside", "[1, 2]", {}, {}, true},
        SettingsCase{"deeply_nested_value_set_aside",
                     "{\"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}", {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, SaveFailureIsRaised)
{
    // The folder does not exist, so both saves have nowhere to write. The constructor stands
    // outside EXPECT_THROW, so it must accept such a folder and leave the error to the saves.
    ConfigManager cm(dir.filePath(QStringLiteral("missing/folder")), store);
    EXPECT_THROW(cm.save_settings(), xp::AppError);
    EXPECT_THROW(cm.save_preprocess_prompts(), xp::AppError);
}

TEST_F(ConfigTest, DefaultPromptIsTheEighteenLines)
{
    const QString content = ConfigManager::default_prompt_content();
    const QStringList lines = content.split(QLatin1Char('\n'));
    // Fatal, because lines[17] is read below. Eighteen parts mean seventeen line feeds; one more
    // at the end would give an empty nineteenth part.
    ASSERT_EQ(lines.size(), 18);
    EXPECT_EQ(lines[0], QStringLiteral("당신은 한국어 맞춤법 및 띄어쓰기 교정 전문가입니다."));
    EXPECT_EQ(lines[2], QString());
    EXPECT_EQ(lines[9], QStringLiteral(R"([{"id": 0, "prev_w": "새로운", "w1": "프로", "w2": "젝트를", "next_w": "시작"}])"));
    EXPECT_EQ(lines[17], QStringLiteral(R"(3. JSON 키와 구조({"id": 정수, "result": "결과값"})를 정확히 유지하세요.)"));
    EXPECT_FALSE(content.endsWith(QLatin1Char('\n')));
    Json expected = Json::object();
    expected["content"] = content.toStdString();
    expected["temperature"] = 0.1;
    expected["top_p"] = 0.9;
    expected["top_k"] = 40;
    // The dumps are compared as text because 40 and 40.0 are equal as JSON numbers but are written
    // differently, and the written form is what reaches the file.
    EXPECT_EQ(ConfigManager::default_prompt_record().dump(), expected.dump());
}

TEST_F(ConfigTest, PromptLibraryFileRules)
{
    write_file(path("preprocess_prompt.json"),
               R"({"짧은": "내용", "기본 프롬프트": {"content": "바뀐 기본", "temperature": 0.5, "top_p": 1.0, "top_k": 7}, "이상한": 3})");
    ConfigManager cm(dir.path(), store);
    // The default prompt comes first although the file has it second; the others keep the order of
    // the file.
    EXPECT_EQ(cm.prompt_names(),
              (QStringList{xp::kDefaultPromptName, QStringLiteral("짧은"), QStringLiteral("이상한")}));
    // A prompt stored as bare text becomes the content of a full record, and the three sampling
    // values are filled in with the default ones.
    EXPECT_EQ(cm.prompt(QStringLiteral("짧은")),
              Json::parse(R"({"content": "내용", "temperature": 0.1, "top_p": 0.9, "top_k": 40})"));
    EXPECT_EQ(cm.prompt(xp::kDefaultPromptName)["content"], "바뀐 기본");
    // A value that is neither text nor an object is kept as it is, and the save below writes it
    // back as 3.
    EXPECT_EQ(cm.prompt(QStringLiteral("이상한")), Json(3));
    EXPECT_EQ(cm.prompt(QStringLiteral("없는")), Json::object());

    cm.save_preprocess_prompts();
    // The save writes the library as loaded, so the bare text entry is now a full record and the
    // edited default prompt keeps its own values.
    EXPECT_EQ(read_file(path("preprocess_prompt.json")),
              platform_bytes("{\n"
                         "    \"기본 프롬프트\": {\n"
                         "        \"content\": \"바뀐 기본\",\n"
                         "        \"temperature\": 0.5,\n"
                         "        \"top_p\": 1.0,\n"
                         "        \"top_k\": 7\n"
                         "    },\n"
                         "    \"짧은\": {\n"
                         "        \"content\": \"내용\",\n"
                         "        \"temperature\": 0.1,\n"
                         "        \"top_p\": 0.9,\n"
                         "        \"top_k\": 40\n"
                         "    },\n"
                         "    \"이상한\": 3\n"
                         "}"));
}

TEST_F(ConfigTest, DefaultPromptIsWrittenWithEscapedLineFeeds)
{
    ConfigManager cm(dir.path(), store);
    cm.save_preprocess_prompts();
    const QByteArray bytes = read_file(path("preprocess_prompt.json"));
    const Json back = Json::parse(bytes.toStdString());
    EXPECT_EQ(back, cm.prompts());
    // One record takes eight lines: the outer brace, the name, four members and two closing
    // braces. That makes seven line feeds, as none follows the last brace.
    EXPECT_EQ(bytes.count('\n'), 7);   // the content's line feeds are JSON escapes
}

TEST_F(ConfigTest, UnparsablePromptFileSurvivesTheNextSave)
{
    write_file(path("preprocess_prompt.json"), "{broken");
    ConfigManager cm(dir.path(), store);
    // A library that cannot be parsed loads like an absent one, with just the default prompt.
    EXPECT_EQ(cm.prompt_names(), QStringList{xp::kDefaultPromptName});
    cm.save_preprocess_prompts();
    const QStringList copies = corrupt_copies("preprocess_prompt.json");
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(read_file(dir.filePath(copies.first())), QByteArray("{broken"));
    cm.save_preprocess_prompts();   // only the first save sets the old file aside
    EXPECT_EQ(corrupt_copies("preprocess_prompt.json").size(), 1);
}

TEST_F(ConfigTest, TypedReadsFallBackToTheTableDefaults)
{
    write_file(path("settings.json"), R"({"margin_top": "wide", "margin_left": 7, "word_wrap": 1})");
    ConfigManager cm(dir.path(), store);
    // Text under a real key gives the table's 10.0, while the integer 7 on the next line is
    // accepted as 7.0.
    EXPECT_DOUBLE_EQ(cm.real("margin_top"), 10.0);
    EXPECT_DOUBLE_EQ(cm.real("margin_left"), 7.0);
    // The stored 1 is a number, not a boolean, so it is not taken as true and the default false is
    // read.
    EXPECT_FALSE(cm.boolean("word_wrap"));
    EXPECT_EQ(cm.text("batch_prompt_key"), QString());
    cm.set_value("thumbnail_width", Json());   // removed values read as defaults too
    EXPECT_EQ(cm.integer("thumbnail_width"), 200);
}

TEST_F(ConfigTest, PromptEditsKeepPlaces)
{
    ConfigManager cm(dir.path(), store);
    cm.set_prompt(QStringLiteral("a"), Json::object());
    cm.set_prompt(QStringLiteral("b"), Json::object());
    // Setting a name that exists replaces its record in place, so a stays ahead of b instead of
    // moving to the end.
    cm.set_prompt(QStringLiteral("a"), Json::parse(R"({"content": "new"})"));
    EXPECT_EQ(cm.prompt_names(), (QStringList{xp::kDefaultPromptName, QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(cm.remove_prompt(QStringLiteral("a")));
    EXPECT_FALSE(cm.remove_prompt(QStringLiteral("a")));
    EXPECT_EQ(cm.prompt_names(), (QStringList{xp::kDefaultPromptName, QStringLiteral("b")}));
}

// A value for the session only (the command line's --mode) is read like any
// other but never reaches the settings file, whatever writes it; a later
// ordinary set makes it one.
TEST_F(ConfigTest, SessionValuesAreNeverWritten)
{
    const struct {
        const char* name;
        const char* file;        // settings.json before
        const char* kept;        // judge_mode in the file after the save; null: absent
    } cases[] = {
        {"absent", R"({"margin_top": 10.0})", nullptr},
        {"stored", R"({"judge_mode": "hybrid"})", "hybrid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one folder. Rewriting the file and building a new manager keeps the
        // first case's saved "local" out of the second.
        write_file(path("settings.json"), c.file);
        ConfigManager cm(dir.path(), store);
        cm.set_session_value("judge_mode", "local");
        // If this call took the current "local" for the value to keep, the stored case would save
        // "local" instead of "hybrid".
        cm.set_session_value("judge_mode", "llm");   // the first value before it is what the file keeps
        EXPECT_EQ(cm.text("judge_mode"), QStringLiteral("llm"));
        cm.save_settings();
        const Json saved = Json::parse(read_file(path("settings.json")).toStdString());
        // judge_mode is not part of the default layout, so with nothing stored before, the saved
        // file must lack the key altogether.
        if (c.kept) EXPECT_EQ(saved.value("judge_mode", std::string()), c.kept);
        else EXPECT_FALSE(saved.contains("judge_mode"));
        EXPECT_EQ(cm.text("judge_mode"), QStringLiteral("llm")) << "the session still reads its value";

        // An ordinary set ends the session-only state, so the next save writes "local" in both
        // cases, over the stored "hybrid" as well.
        cm.set_value("judge_mode", "local");
        cm.save_settings();
        EXPECT_EQ(Json::parse(read_file(path("settings.json")).toStdString()).value("judge_mode", std::string()),
                  "local");
    }
}
