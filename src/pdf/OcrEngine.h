#pragma once
// Optical character recognition of a page picture, behind a small interface.
// The engine (Tesseract, src/pdf/tesseract/) lives in a module of its own
// that is loaded only when a page needs it: Tesseract brings a network
// library, an archive library and OpenMP with it, which the command-line
// tool must not load for its other work, and a build without Tesseract
// (XHTMLPREP_WITH_OCR off) still runs and says that OCR is unavailable.
//
// An engine is used by one thread at a time; make one per thread. Loading
// the module: any thread.

#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace xp {

// A grey picture, one byte per pixel (0 black, 255 white), rows stride bytes
// apart, drawn at dpi pixels per inch.
struct OcrImage {
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    int dpi = 300;
};

struct OcrWord {
    QString text;
    QRect box;                 // pixels of the picture
    float confidence = 0;      // 0 to 100
    bool space_before = false; // OCR saw a space between it and the word before
};

// One text line as OCR found it: its words in reading order.
struct OcrLine {
    QRect box;
    std::vector<OcrWord> words;
};

class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // The text lines of the picture, top to bottom. cancelled is asked now
    // and then; once it says true the reading stops early and what was
    // read is returned (the caller discards it).
    virtual std::vector<OcrLine> read(const OcrImage& image, const std::function<bool()>& cancelled) = 0;
};

// The entry point of the module: an engine, or null with the missing
// language ("kor", "eng") or another reason written into error.
using OcrCreateFunction = OcrEngine* (*)(const char* datapath, char* error, int error_size);
inline constexpr const char* kOcrCreateSymbol = "xhtmlprep_ocr_create";

// Empty when OCR can be used, else why not, in Korean (a build without OCR,
// a module that cannot be loaded). Language data is checked by
// make_ocr_engine.
QString ocr_unavailable_reason();

// A new engine for the calling thread, with the language data of datapath
// (empty: a "tessdata" folder beside the program, else Tesseract's own).
// Throws xp::AppError with missing_language_message() when the language
// data is missing, and with ocr_unavailable_reason() when there is no
// engine.
std::unique_ptr<OcrEngine> make_ocr_engine(const QString& datapath = {});

// What to tell the user when the language data of language ("kor", "eng")
// is missing: on Windows the file that belongs into folder (empty: the
// program's own tessdata folder), elsewhere the package that brings it.
QString missing_language_message(const QString& language, const QString& folder = {});

} // namespace xp
