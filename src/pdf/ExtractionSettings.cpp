/*
 * Reads each setting from the configuration by key and checks its JSON type before converting it,
 * so an unsuitable value falls back to a default instead of failing the read. The OCR mode is
 * converted to and from its text by a pair of functions that share one set of names.
 */
#include "pdf/ExtractionSettings.h"

#include "core/ConfigManager.h"

namespace xp {

namespace {
// A JSON integer is accepted and converted, but a number written as a string gives the fallback.
double real_or(const ConfigManager& config, const char* key, double fallback)
{
    const Json v = config.value(key);
    return v.is_number() ? v.get<double>() : fallback;
}
bool bool_or(const ConfigManager& config, const char* key, bool fallback)
{
    const Json v = config.value(key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}
} // namespace

ExtractionSettings ExtractionSettings::from(const ConfigManager& config)
{
    ExtractionSettings s;
    s.margin_top = real_or(config, "margin_top", 10.0);
    s.margin_bottom = real_or(config, "margin_bottom", 25.0);
    s.margin_left = real_or(config, "margin_left", 10.0);
    s.margin_right = real_or(config, "margin_right", 10.0);
    s.font = bool_or(config, "extract_style_font", true);
    s.size = bool_or(config, "extract_style_size", true);
    s.color = bool_or(config, "extract_style_color", true);
    s.script = bool_or(config, "extract_style_script", true);
    s.bold = bool_or(config, "extract_style_bold", true);
    s.italic = bool_or(config, "extract_style_italic", true);
    const Json limit = config.value(kPageLimitKey);
    // The range is checked in long long before narrowing to int, so a large value cannot wrap into
    // the range. A rejected one leaves the member's default.
    if (limit.is_number_integer() && limit.get<long long>() >= 0 && limit.get<long long>() <= kMaxPageLimit)
        s.page_limit = int(limit.get<long long>());
    const Json ocr = config.value(kOcrModeKey);
    if (ocr.is_string()) s.ocr = parse_ocr_mode(QString::fromStdString(ocr.get<std::string>())).value_or(OcrMode::Auto);
    return s;
}

const char* ocr_mode_value(OcrMode mode)
{
    switch (mode) {
    case OcrMode::Off: return "off";
    case OcrMode::Always: return "always";
    case OcrMode::Auto: break;
    }
    return "auto";
}

std::optional<OcrMode> parse_ocr_mode(const QString& value)
{
    // Compares with the texts ocr_mode_value writes, case included: "Off" gives nullopt. A new
    // mode needs an entry in this list and a case there, or it is written as "auto".
    for (OcrMode m : {OcrMode::Auto, OcrMode::Off, OcrMode::Always})
        if (value == QLatin1String(ocr_mode_value(m))) return m;
    return std::nullopt;
}

} // namespace xp
