#pragma once
// Generated documents shaped like the extraction's output, for benchmarks and
// tests that need bulk: the export header, one blank line per page, paragraph
// and heading lines with styled spans, optionally spacing markers.

#include "spacing/Markers.h"

#include <QString>

#include <vector>

namespace xp::test {

struct SampleOptions {
    qsizetype target_bytes = 100000;  // stop once the text is this large in UTF-8
    int marker_every = 0;             // every n-th line carries one marker (0: none)
    int lines_per_page = 40;
};

// One typical element line (index varies the words and the style).
QString sample_element_line(int index, bool with_marker);

QString sample_extracted_document(const SampleOptions& options);

// Question i of a numbered set: ("앞i", "단i", "어i", "뒤"), all distinct.
WordPair numbered_pair(int i);
// Questions 0 to n - 1.
std::vector<WordPair> numbered_pairs(int n);
// A small document with one paragraph per question, each its before-marker.
QString question_document(const std::vector<WordPair>& pairs);

} // namespace xp::test
