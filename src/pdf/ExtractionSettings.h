#pragma once
// The settings the extraction reads: the margins of the extraction area
// (millimetres), the six switches for the pieces of the span style and the
// number of pages to read. Taken
// once when a job starts, so later edits do not reach a running extraction.

#include <QString>
#include <optional>

namespace xp {

class ConfigManager;

// When pages are read by OCR: only pages without text that draw images
// (Auto), never, or every page read.
enum class OcrMode { Auto, Off, Always };

struct ExtractionSettings {
    double margin_top = 10.0;
    double margin_bottom = 25.0;
    double margin_left = 10.0;
    double margin_right = 10.0;
    bool font = true;
    bool size = true;
    bool color = true;
    bool script = true;
    bool bold = true;
    bool italic = true;
    // Pages read from the start of the document; 0 reads them all.
    int page_limit = 10;
    OcrMode ocr = OcrMode::Auto;

    // Reads the keys; a missing key or one of another type gives the fallback
    // above (extract_page_limit: an integer from 0 to 9999, else 10). Any
    // thread.
    static ExtractionSettings from(const ConfigManager& config);
};

// Points per millimetre.
constexpr double kPointsPerMm = 2.83465;

// The settings key of ExtractionSettings::page_limit and its range.
inline constexpr const char* kPageLimitKey = "extract_page_limit";
constexpr int kMaxPageLimit = 9999;

// The settings key of ExtractionSettings::ocr, its values ("auto", "off",
// "always") and their parsing (nullopt for anything else).
inline constexpr const char* kOcrModeKey = "ocr_mode";
const char* ocr_mode_value(OcrMode mode);
std::optional<OcrMode> parse_ocr_mode(const QString& value);

} // namespace xp
