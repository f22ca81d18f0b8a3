#pragma once
// The batch's record of what it wrote, xhtmlprep-batch.json in the output
// folder: per file (by its outputs' base name) the PDF's size and
// modification time, a fingerprint of the settings each stage used, the
// outputs it wrote (size and modification time) and whether the judged file
// still holds open questions. Written atomically after each stage of each
// file; read at the start of a run to resume each file from the first stage
// whose inputs changed or whose output is missing. Any thread (one lock).

#include <QString>
#include <map>
#include <mutex>
#include <optional>

namespace xp {

class ConfigManager;

inline const QString kBatchManifestName = QStringLiteral("xhtmlprep-batch.json");

// "완료된 파일 건너뛰기": on unless the setting says false (written to the
// settings only once changed).
inline constexpr const char* kSkipDoneKey = "batch_skip_done";
bool batch_skip_done(const ConfigManager& config);

// A file as it lies on disk: size and modification time; a missing file has
// size -1.
struct FileStamp {
    qint64 size = -1;
    qint64 mtime_ms = 0;

    static FileStamp of(const QString& path);
    bool exists() const { return size >= 0; }
    bool operator==(const FileStamp&) const = default;
};

struct ManifestEntry {
    QString pdf;              // the PDF's absolute path
    FileStamp pdf_stamp;
    QString extraction;       // stage 1's settings fingerprint; empty: stage 1 not recorded
    FileStamp raw;
    bool merged_done = false;
    FileStamp merged;
    QString judgement;        // stage 3's settings fingerprint; empty: stage 3 not recorded
    FileStamp judged;
    int open_questions = 0;   // left as before-markers in the judged file
};

// Where a file's run begins.
enum class ResumeFrom {
    Start,     // stage 1: no record, the PDF or its extraction settings changed, the raw file changed
    Merge,     // stage 2: the merged file is missing or changed
    Judge,     // stage 3 from the merged file: no judgement recorded, prompt/model/endpoint changed, judged file changed
    Reask,     // stage 3 on the judged file itself: it holds open questions
    Done,      // nothing to do
};

struct BatchOutputs;
// entry: the manifest's record of the file, if any.
ResumeFrom resume_point(const std::optional<ManifestEntry>& entry, const QString& pdf, const BatchOutputs& out,
                        const QString& extraction, const QString& judgement);

// Fingerprints of the settings a stage reads, as they are now: stage 1's
// margins, style switches, page count and OCR mode (and any other setting
// whose key holds "ocr"); stage 3's
// instruction text of the batch prompt, its sampling values, the model and
// the endpoint URL, and the judge mode unless it is "llm" ("local" alone:
// it reads nothing else). A file judged in "local" mode records no open
// questions, so a resumed batch in that mode takes it as done.
QString extraction_fingerprint(const ConfigManager& config);
QString judgement_fingerprint(const ConfigManager& config);

class BatchManifest {
public:
    // Reads out_dir's manifest. A file that cannot be read as a manifest of
    // this program (damaged, foreign, another version) is set aside as
    // "xhtmlprep-batch.json.corrupt-YYYYmmdd-HHMMSS" with a WARNING record,
    // and the manifest starts empty.
    static BatchManifest load(const QString& out_dir);

    BatchManifest(const BatchManifest& other);
    QString path() const { return path_; }

    std::optional<ManifestEntry> entry(const QString& key) const;

    // Each records one stage of one file and writes the manifest; a failure
    // to write is a WARNING record, not a failure of the batch.
    void record_extraction(const QString& key, const QString& pdf, const QString& fingerprint, const QString& raw);
    void record_merge(const QString& key, const QString& merged);
    void record_judgement(const QString& key, const QString& fingerprint, const QString& judged, int open_questions);

    // The file's content as written (for tests).
    QByteArray to_bytes() const;

private:
    explicit BatchManifest(QString path) : path_(std::move(path)) {}
    void save_locked();

    QString path_;
    mutable std::mutex mutex_;
    std::map<QString, ManifestEntry> entries_;
    bool warned_ = false;
};

} // namespace xp
