/*
 * Keeps a JSON record of how far each PDF of a batch got, so that a later run can resume each file
 * at the first stage that no longer holds. Settings become SHA-256 fingerprints and files become
 * size and time stamps; resume_point compares the recorded ones with the current ones, stage by
 * stage. The record methods run after a stage's output is on disk, since they stamp that output
 * themselves, and each rewrites the whole manifest under the one mutex. Loading is all or nothing:
 * one bad entry sets the manifest aside and starts an empty one.
 */
#include "batch/BatchManifest.h"

#include "batch/BatchPipeline.h"
#include "core/AppError.h"
#include "core/ConfigManager.h"
#include "core/JsonNesting.h"
#include "core/Log.h"
#include "core/TextFile.h"
#include "pdf/ExtractionSettings.h"
#include "spacing/JudgementRun.h"
#include "spacing/LlmClient.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace xp {

namespace {

constexpr const char* kFormat = "xhtmlprep-batch";
constexpr int kVersion = 1;

std::string utf8(const QString& s) { return s.toStdString(); }

QString digest(const Json& value)
{
    // Compact output, with invalid UTF-8 replaced instead of throwing, so a badly encoded setting
    // still yields a fingerprint.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex());
}

Json stamp_json(const FileStamp& s) { return Json{{"size", s.size}, {"mtime", s.mtime_ms}}; }

// Throws when the value is not a stamp.
FileStamp stamp_from(const Json& v)
{
    if (!v.is_object() || !v.contains("size") || !v.contains("mtime") || !v["size"].is_number_integer() ||
        !v["mtime"].is_number_integer())
        throw AppError(QStringLiteral("파일 정보가 올바르지 않습니다."));
    return {v["size"].get<qint64>(), v["mtime"].get<qint64>()};
}

QString text_from(const Json& object, const char* key)
{
    auto it = object.find(key);
    // A missing key reads as empty, which for "extraction" and "judgement" means that the stage
    // was not recorded.
    if (it == object.end()) return QString();
    if (!it->is_string()) throw AppError(QStringLiteral("%1 값이 문자열이 아닙니다.").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// Mirrors entry_json: the stamps of stages 1 and 3 are demanded only when their fingerprint is
// there. A missing stamp arrives as null and makes stamp_from throw, which rejects the whole
// manifest.
ManifestEntry entry_from(const Json& v)
{
    if (!v.is_object()) throw AppError(QStringLiteral("파일 항목이 객체가 아닙니다."));
    ManifestEntry e;
    e.pdf = text_from(v, "pdf");
    e.pdf_stamp = stamp_from(v.value("pdf_file", Json()));
    e.extraction = text_from(v, "extraction");
    if (!e.extraction.isEmpty()) e.raw = stamp_from(v.value("raw", Json()));
    // Merging has no fingerprint, so the presence of its stamp is the mark that it was done.
    if (v.contains("merged")) {
        e.merged_done = true;
        e.merged = stamp_from(v["merged"]);
    }
    e.judgement = text_from(v, "judgement");
    if (!e.judgement.isEmpty()) {
        e.judged = stamp_from(v.value("judged", Json()));
        const Json open = v.value("open_questions", Json(0));
        if (!open.is_number_integer() || open.get<long long>() < 0)
            throw AppError(QStringLiteral("open_questions 값이 올바르지 않습니다."));
        // Clamped before narrowing to int: a count of 5000000000 becomes 1073741824 and still
        // means that questions are open.
        e.open_questions = int(std::min<long long>(open.get<long long>(), 1 << 30));
    }
    return e;
}

// Leaves out the fields of stages not recorded; entry_from reads their absence as "not done".
Json entry_json(const ManifestEntry& e)
{
    Json v = Json::object();
    v["pdf"] = utf8(e.pdf);
    v["pdf_file"] = stamp_json(e.pdf_stamp);
    if (!e.extraction.isEmpty()) {
        v["extraction"] = utf8(e.extraction);
        v["raw"] = stamp_json(e.raw);
    }
    if (e.merged_done) v["merged"] = stamp_json(e.merged);
    if (!e.judgement.isEmpty()) {
        v["judgement"] = utf8(e.judgement);
        v["judged"] = stamp_json(e.judged);
        v["open_questions"] = e.open_questions;
    }
    return v;
}

// How a fingerprint is recorded: stages without settings to tell apart have
// an empty one, which must still read as "recorded".
QString recorded(const QString& fingerprint) { return fingerprint.isEmpty() ? QStringLiteral("-") : fingerprint; }

// Copies the unreadable manifest aside so that nothing of it is lost.
void set_aside(const QString& path, const QString& why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".corrupt-") + stamp;
    // Two manifests set aside within one second get "-1", "-2" and so on, because QFile::rename
    // refuses to replace an existing file.
    for (int n = 1; QFileInfo::exists(aside); ++n) aside = path + QStringLiteral(".corrupt-") + stamp + QStringLiteral("-%1").arg(n);
    if (QFile::rename(path, aside)) {
        log::warning(QStringLiteral("일괄 처리 기록을 읽을 수 없어 옆으로 옮기고 처음부터 처리합니다 (%1): %2 -> %3")
                         .arg(why, QDir::toNativeSeparators(path), QDir::toNativeSeparators(aside)));
    } else {
        log::warning(QStringLiteral("일괄 처리 기록을 읽을 수 없고 옆으로 옮기지도 못했습니다; 처음부터 처리합니다 (%1): %2")
                         .arg(why, QDir::toNativeSeparators(path)));
    }
}

} // namespace

bool batch_skip_done(const ConfigManager& config)
{
    // An absent setting or one that is not a boolean counts as on.
    const Json v = config.value(kSkipDoneKey);
    return v.is_boolean() ? v.get<bool>() : true;
}

FileStamp FileStamp::of(const QString& path)
{
    const QFileInfo info(path);
    // A directory or a missing path gives the default stamp, size -1 and time 0.
    if (!info.isFile()) return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// Checks the stages in order and returns at the first that fails, since each later output is built
// on the earlier ones. With an unchanged PDF and raw file but an edited merged file, the result is
// Merge, whatever the judgement record says.
ResumeFrom resume_point(const std::optional<ManifestEntry>& entry, const QString& pdf, const BatchOutputs& out,
                        const QString& extraction, const QString& judgement)
{
    if (!entry || entry->extraction.isEmpty()) return ResumeFrom::Start;
    const ManifestEntry& e = *entry;
    // The exists() checks matter because the stamps of two missing files compare equal; without
    // them a deleted file recorded as missing would pass as unchanged. The fingerprint goes
    // through recorded() so that an empty one matches the stored "-".
    if (e.pdf != QFileInfo(pdf).absoluteFilePath() || e.pdf_stamp != FileStamp::of(pdf) || !e.pdf_stamp.exists() ||
        e.extraction != recorded(extraction) || !e.raw.exists() || e.raw != FileStamp::of(out.raw))
        return ResumeFrom::Start;
    if (!e.merged_done || !e.merged.exists() || e.merged != FileStamp::of(out.merged)) return ResumeFrom::Merge;
    if (e.judgement.isEmpty() || e.judgement != recorded(judgement) || !e.judged.exists() ||
        e.judged != FileStamp::of(out.final_))
        return ResumeFrom::Judge;
    // All stamps and fingerprints match here, so only questions still open in the judged file
    // leave work to do.
    return e.open_questions > 0 ? ResumeFrom::Reask : ResumeFrom::Done;
}

QString extraction_fingerprint(const ConfigManager& config)
{
    const ExtractionSettings s = ExtractionSettings::from(config);
    Json v = Json::object();
    // The arrays hold values by position. Reordering or adding one changes the digest, and files
    // already recorded then start again from stage 1.
    v["margins"] = Json::array({s.margin_top, s.margin_bottom, s.margin_left, s.margin_right});
    v["styles"] = Json::array({s.font, s.size, s.color, s.script, s.bold, s.italic});
    v["pages"] = s.page_limit;
    v["ocr"] = ocr_mode_value(s.ocr);
    // Other settings of text recognition, whatever their names, change the
    // text too.
    const Json all = config.settings();
    for (auto it = all.begin(); it != all.end(); ++it)
        if (QString::fromStdString(it.key()).contains(QLatin1String("ocr"), Qt::CaseInsensitive)) v[it.key()] = it.value();
    return digest(v);
}

QString judgement_fingerprint(const ConfigManager& config)
{
    // "local" reads none of the LLM's settings; "llm" keeps the fingerprint
    // that batches judged before there were modes recorded.
    const JudgeMode mode = judge_mode(config);
    // A constant digest: changing the prompt, model or URL in this mode does not send judged files
    // back to stage 3.
    if (mode == JudgeMode::Local) return digest(Json{{"mode", "local"}});
    const Json record = config.prompt(config.text("batch_prompt_key"));
    Json v = Json::object();
    v["prompt"] = utf8(compose_prompt_text(record));
    v["temperature"] = prompt_temperature(record);
    v["top_p"] = prompt_top_p(record);
    v["top_k"] = prompt_top_k(record);
    v["model"] = utf8(config.text("model_name"));
    v["url"] = utf8(config.text("api_url"));
    if (mode != JudgeMode::Llm) v["mode"] = utf8(judge_mode_name(mode));
    return digest(v);
}

BatchManifest BatchManifest::load(const QString& out_dir)
{
    BatchManifest m(QDir(out_dir).filePath(kBatchManifestName));
    // No manifest yet is the normal first run: empty, without a warning.
    if (!QFileInfo::exists(m.path_)) return m;
    QString why;
    try {
        const QByteArray bytes = read_bytes_file(m.path_);
        // Ours nests four levels; nothing deeper reaches the JSON library's
        // recursive copies.
        if (json_nests_deeper_than(std::string_view(bytes.constData(), std::size_t(bytes.size())), 8))
            throw AppError(QStringLiteral("너무 깊게 중첩되어 있습니다"));
        const Json doc = Json::parse(decode_utf8_strict(bytes, m.path_).toStdString());
        // The object check comes first because value() throws on anything else, which would end in
        // the less exact "not JSON" message below.
        if (!doc.is_object() || doc.value("format", Json()) != kFormat)
            throw AppError(QStringLiteral("이 프로그램의 일괄 처리 기록이 아닙니다"));
        if (doc.value("version", Json()) != kVersion)
            throw AppError(QStringLiteral("다른 판의 일괄 처리 기록입니다"));
        const Json files = doc.value("files", Json());
        if (!files.is_object()) throw AppError(QStringLiteral("files 항목이 없습니다"));
        for (auto it = files.begin(); it != files.end(); ++it)
            m.entries_[QString::fromStdString(it.key())] = entry_from(it.value());
        return m;
    } catch (const AppError& e) {
        why = e.message();
    } catch (const std::exception& e) {
        // Parse errors and type errors of the JSON library end here.
        why = QStringLiteral("JSON이 아닙니다");
    }
    // Entries read before the bad one are dropped too, so no file resumes from a half-read record.
    m.entries_.clear();
    set_aside(m.path_, why);
    return m;
}

// Written out because std::mutex cannot be copied: the copy gets its own, and only the source
// needs locking. load() needs this constructor to return by value. Both objects keep the same
// path.
BatchManifest::BatchManifest(const BatchManifest& other)
{
    std::lock_guard lock(other.mutex_);
    path_ = other.path_;
    entries_ = other.entries_;
    warned_ = other.warned_;
}

std::optional<ManifestEntry> BatchManifest::entry(const QString& key) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

// Replaces the whole entry, so resume_point returns Merge next, even if the file had been judged
// before. The PDF and the raw file are stamped as they are at this call.
void BatchManifest::record_extraction(const QString& key, const QString& pdf, const QString& fingerprint, const QString& raw)
{
    std::lock_guard lock(mutex_);
    ManifestEntry e;   // the later stages' records no longer hold
    e.pdf = QFileInfo(pdf).absoluteFilePath();
    e.pdf_stamp = FileStamp::of(pdf);
    e.extraction = recorded(fingerprint);
    e.raw = FileStamp::of(raw);
    entries_[key] = e;
    save_locked();
}

// Clears the judgement, which was made from the earlier merged file; resume_point then gives Judge
// until record_judgement is called.
void BatchManifest::record_merge(const QString& key, const QString& merged)
{
    std::lock_guard lock(mutex_);
    ManifestEntry& e = entries_[key];
    e.merged_done = true;
    e.merged = FileStamp::of(merged);
    e.judgement.clear();
    e.judged = {};
    e.open_questions = 0;
    save_locked();
}

// Stage 1 and 2 records stay as they are. With open_questions at 2 an otherwise unchanged file
// resumes at Reask, with 0 it is Done.
void BatchManifest::record_judgement(const QString& key, const QString& fingerprint, const QString& judged,
                                     int open_questions)
{
    std::lock_guard lock(mutex_);
    ManifestEntry& e = entries_[key];
    e.judgement = recorded(fingerprint);
    e.judged = FileStamp::of(judged);
    e.open_questions = open_questions;
    save_locked();
}

// Takes the lock itself, so it must not be called from the record methods, which already hold the
// non-recursive mutex.
QByteArray BatchManifest::to_bytes() const
{
    std::lock_guard lock(mutex_);
    Json files = Json::object();
    for (const auto& [key, e] : entries_) files[utf8(key)] = entry_json(e);
    const Json doc = Json{{"format", kFormat}, {"version", kVersion}, {"files", files}};
    return to_platform_line_endings(QByteArray::fromStdString(doc.dump(2, ' ', false, Json::error_handler_t::replace)));
}

// The caller holds mutex_. All entries are written each time, so a later successful save also
// makes up for an earlier failed one.
void BatchManifest::save_locked()
{
    Json files = Json::object();
    for (const auto& [key, e] : entries_) files[utf8(key)] = entry_json(e);
    const Json doc = Json{{"format", kFormat}, {"version", kVersion}, {"files", files}};
    try {
        // The platform's line ending, as every other file the program writes.
        write_bytes_file(path_, to_platform_line_endings(
                                    QByteArray::fromStdString(doc.dump(2, ' ', false, Json::error_handler_t::replace))));
    } catch (const std::exception& e) {
        // One warning per manifest, not one per stage of each file; the entries in memory stay
        // valid for this run.
        if (warned_) return;
        warned_ = true;
        log::warning(QStringLiteral("일괄 처리 기록을 쓰지 못했습니다; 다음 실행은 이 파일들을 처음부터 처리합니다: ") +
                     error_message(e));
    }
}

} // namespace xp
