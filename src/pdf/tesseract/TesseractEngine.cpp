// The OCR module: Tesseract 5 through its C++ API. Built as a module of its
// own (see pdf/OcrEngine.h) that links Tesseract and Qt Core only, never the
// engines' static library, whose state (the MuPDF context among it) must
// exist once in the process.
//
// Korean text read with Tesseract's defaults comes out badly: automatic page
// segmentation splits a justified column into fragments, and kor+eng
// together let English take over Korean words. The extraction frame is one
// block of text, so a page is read as a single uniform block with Korean
// alone; words read with low confidence and without Hangul (Latin words
// that the Korean model turns into digits and marks) are then read again
// with English, whose reading is taken when it is surer and Latin.

#include "pdf/OcrEngine.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#ifdef _OPENMP
#include <omp.h>
#endif
#ifdef _WIN32
#include <leptonica/allheaders.h>
#endif

namespace {

// Below this confidence a reading without Hangul is read again in English:
// the Korean model reads Latin words as digits and marks, often without
// doubt.
constexpr float kSureConfidence = 90.0f;

// Tesseract reads its language data through this reader instead of its own
// fopen(), which takes a narrow name in the system code page on Windows: a
// program installed in a folder with Hangul (or any character beyond that
// code page) would not find its data. The name arrives as the data path
// was given, UTF-8.
bool read_data_file(const char* filename, std::vector<char>* data)
{
#ifdef _WIN32
    QFile file(QString::fromUtf8(filename));
#else
    QFile file(QFile::decodeName(filename));
#endif
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    data->resize(std::size_t(size));
    return size == 0 || file.read(data->data(), size) == size;
}

// Init with the reader above; the data path is UTF-8.
int init_api(tesseract::TessBaseAPI& api, const char* datapath, const char* language)
{
    return api.Init(datapath, 0, language, tesseract::OEM_LSTM_ONLY, nullptr, 0, nullptr, nullptr, false,
                    read_data_file);
}

bool cancel_callback(void* data, int)
{
    const auto* cancelled = static_cast<const std::function<bool()>*>(data);
    return *cancelled && (*cancelled)();
}

// A word in Latin letters and digits, with the punctuation that goes with
// them.
bool is_latin_word(const QString& s)
{
    if (s.isEmpty()) return false;
    bool letters = false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            letters = true;
        else if (!QStringView(u".,:;'\"()!?%&-/").contains(c))
            return false;
    }
    return letters;
}

bool latin_char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
           QStringView(u".,:;'\"()!?%&-/").contains(c);
}

// The English reading of a word box up to its first character that is no
// part of a Latin word. A Korean particle glued to the word (Library와)
// often reaches into the box, and English reads its piece as a mark or a
// digit at the end: those go when a glued Hangul word follows.
QString latin_part(const QString& text, bool particle_follows)
{
    qsizetype n = 0;
    while (n < text.size() && latin_char(text[n])) ++n;
    QString out = text.left(n);
    if (particle_follows) {
        while (!out.isEmpty() && !out.back().isLetter()) out.chop(1);
    }
    return out;
}

bool has_letters(const QString& s)
{
    for (QChar c : s)
        if (c.isLetter()) return true;
    return false;
}

bool has_hangul(const QString& s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if ((u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F))
            return true;
    }
    return false;
}

QString take_text(char* text)
{
    const QString out = QString::fromUtf8(text).trimmed();
    delete[] text;
    return out;
}

class TesseractEngine final : public xp::OcrEngine {
public:
    bool init(const char* datapath, char* error, int error_size)
    {
#ifdef _WIN32
        // The Windows Leptonica is built without image file formats (pages
        // arrive as pixels); Tesseract's tries at its internal TIFF and PNG
        // images then fail harmlessly but print a line each to stderr.
        setMsgSeverity(L_SEVERITY_NONE);
#endif
        // Tesseract's own messages (a missing language file among them) go
        // nowhere: the caller says what failed, in Korean. debug_file is one
        // variable for the whole process, set once before any engine starts.
        static std::once_flag quiet;
        std::call_once(quiet, [this] {
#ifdef _WIN32
            kor_.SetVariable("debug_file", "NUL");
#else
            kor_.SetVariable("debug_file", "/dev/null");
#endif
        });
        if (init_api(kor_, datapath, "kor") != 0) {
            qstrncpy(error, "kor", uint(error_size));
            return false;
        }
        // English is loaded when a page first needs it (most pages of a
        // Korean document do not); its data is looked for now, so that a
        // missing package is said before any page is read.
        datapath_ = QString::fromUtf8(kor_.GetDatapath());
        if (!QFileInfo::exists(QDir(datapath_).filePath(QStringLiteral("eng.traineddata")))) {
            qstrncpy(error, "eng", uint(error_size));
            return false;
        }
        return true;
    }

    ~TesseractEngine() override
    {
        kor_.End();
        if (eng_loaded_) eng_.End();
    }

    std::vector<xp::OcrLine> read(const xp::OcrImage& image, const std::function<bool()>& cancelled) override
    {
        // Pages are read on threads of their own, one per core: Tesseract's
        // OpenMP teams inside a page would only fight over the same cores
        // (a page read with them takes about three times as long here).
        // No active parallel level makes every team one thread (libgomp
        // keeps this setting for the whole process, where nothing else uses
        // OpenMP). OMP_THREAD_LIMIT would do it too, but OpenMP reads it
        // when the process starts, and Qt Core already loads OpenMP.
#ifdef _OPENMP
        omp_set_max_active_levels(0);
#endif
        std::vector<xp::OcrLine> lines;
        kor_.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        kor_.SetImage(image.pixels, image.width, image.height, 1, image.stride);
        kor_.SetSourceResolution(image.dpi);
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = cancel_callback;
        monitor.cancel_this = const_cast<std::function<bool()>*>(&cancelled);
        if (kor_.Recognize(&monitor) != 0 || (cancelled && cancelled())) return lines;

        std::unique_ptr<tesseract::ResultIterator> it(kor_.GetIterator());
        if (!it) return lines;
        const auto level = tesseract::RIL_WORD;
        do {
            if (it->Empty(level)) continue;
            if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                xp::OcrLine line;
                int l = 0, t = 0, r = 0, b = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b);
                line.box = QRect(QPoint(l, t), QPoint(r - 1, b - 1));
                lines.push_back(std::move(line));
            }
            xp::OcrWord word;
            word.text = take_text(it->GetUTF8Text(level));
            word.confidence = it->Confidence(level);
            word.space_before = !lines.back().words.empty() && it->BlanksBeforeWord() > 0;
            int l = 0, t = 0, r = 0, b = 0;
            it->BoundingBox(level, &l, &t, &r, &b);
            word.box = QRect(QPoint(l, t), QPoint(r - 1, b - 1));
            if (!word.text.isEmpty()) lines.back().words.push_back(std::move(word));
        } while (it->Next(level));
        it.reset();
        reread_in_english(image, lines, cancelled);
        return lines;
    }

private:
    void reread_in_english(const xp::OcrImage& image, std::vector<xp::OcrLine>& lines,
                           const std::function<bool()>& cancelled)
    {
        bool image_set = false;
        for (xp::OcrLine& line : lines) {
            for (std::size_t k = 0; k < line.words.size(); ++k) {
                xp::OcrWord& word = line.words[k];
                const bool particle_follows = k + 1 < line.words.size() && !line.words[k + 1].space_before &&
                                              has_hangul(line.words[k + 1].text);
                // A Korean reading stays Korean: English would only guess
                // letters for a syllable Korean was unsure of.
                if (word.confidence >= kSureConfidence || word.box.isEmpty() || has_hangul(word.text)) continue;
                if (cancelled && cancelled()) return;
                if (!eng_loaded_) {
                    if (init_api(eng_, datapath_.toUtf8().constData(), "eng") != 0) return;
                    eng_loaded_ = true;
                }
                if (!image_set) {
                    eng_.SetPageSegMode(tesseract::PSM_SINGLE_WORD);
                    eng_.SetImage(image.pixels, image.width, image.height, 1, image.stride);
                    eng_.SetSourceResolution(image.dpi);
                    image_set = true;
                }
                // A little room above and below: Tesseract reads a word
                // better with some white about it. Not sideways: the box
                // often ends inside the next letter (a particle), whose
                // piece would be read as a mark.
                const QRect area = word.box.adjusted(0, -4, 0, 4).intersected(QRect(0, 0, image.width, image.height));
                eng_.SetRectangle(area.left(), area.top(), area.width(), area.height());
                const QString text = latin_part(take_text(eng_.GetUTF8Text()), particle_follows);
                const float confidence = float(eng_.MeanTextConf());
                // Taken when surer, or when Korean saw no letters where
                // English reads a word (Korean reads "Library" as 116781).
                if (is_latin_word(text) && (confidence > word.confidence ||
                                            (has_letters(text) && !has_letters(word.text)))) {
                    word.text = text;
                    word.confidence = confidence;
                }
            }
        }
    }

    tesseract::TessBaseAPI kor_;
    tesseract::TessBaseAPI eng_;
    bool eng_loaded_ = false;
    QString datapath_;   // where kor was found; eng lies beside it
};

} // namespace

extern "C" Q_DECL_EXPORT xp::OcrEngine* xhtmlprep_ocr_create(const char* datapath, char* error, int error_size)
{
    try {
        auto engine = std::make_unique<TesseractEngine>();
        if (!engine->init(datapath, error, error_size)) return nullptr;
        return engine.release();
    } catch (const std::exception& e) {
        qstrncpy(error, e.what(), uint(error_size));
    } catch (...) {
        qstrncpy(error, "unknown failure", uint(error_size));
    }
    return nullptr;
}

// The module's entry point has the type the loader expects.
static_assert(std::is_same_v<decltype(&xhtmlprep_ocr_create), xp::OcrCreateFunction>);
