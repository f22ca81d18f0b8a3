#pragma once
// PDF documents with known content for the extraction, page-view and CLI
// tests and the benchmarks, written by PdfBuilder. Each function writes one
// file and returns its path.

#include <QString>

namespace xp::test {

// Three A4 pages. Page 1: headings at 20, 15, 12 and 11 pt over Korean body
// text at 10 pt whose lines break inside words, Korean bold, Latin bold and
// italic, red, #222222 and blue text, a lowered and a raised 6 pt span,
// characters that need HTML escaping, and text inside every margin (cut by
// the default margins). Page 2 is blank. Page 3 holds one body line.
QString write_sample_document(const QString& path);

// pages A4 pages; page i (from 1) holds the line "페이지 i" and a short body.
QString write_numbered_pages(const QString& path, int pages);

// A text-heavy Korean document: pages full of 10 pt body text (about 45
// lines of 40 syllables each) under a heading.
QString write_dense_korean(const QString& path, int pages);

// One page, six lines: the sentence "본문은 여기에 있습니다" in a Korean font
// and "The quick brown fox" in a Latin font, each written (1) with real
// space glyphs, (2) with a font whose program states narrower advances than
// the PDF places its glyphs by, and (3) word by word at positions with no
// space glyph; then (2) and (3) combined for both fonts. Lines from y = 100
// down in steps of 20 pt, in the order: ko real, ko narrow, ko positioned,
// ko narrow positioned, latin real, latin narrow, latin positioned, latin
// narrow positioned.
QString write_word_gap_document(const QString& path);

} // namespace xp::test
