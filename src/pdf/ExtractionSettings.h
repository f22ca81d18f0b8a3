#pragma once
// The ten settings the extraction reads: the margins of the extraction area
// (millimetres) and the six switches for the pieces of the span style. Taken
// once when a job starts, so later edits do not reach a running extraction.

namespace xp {

class ConfigManager;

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

    // Reads the ten keys; a missing key or one of another type gives the
    // fallback above. Any thread.
    static ExtractionSettings from(const ConfigManager& config);
};

// Points per millimetre.
constexpr double kPointsPerMm = 2.83465;

} // namespace xp
