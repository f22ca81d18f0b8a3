#pragma once
// Line-join tag merge: where a line break split a word between two paragraph
// (or heading) lines in equally styled spans, the two lines become one and the
// two words are wrapped in a before-marker holding the spacing question. Spans
// that differ only in the font family, one of them without Hangul (TeX's
// Latin font beside its Hangul font), are joined too; each keeps its style.
// A pure text transform, linear in the text; any thread, no shared state.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace xp {

// Merges the lines of text (split at line feeds). should_stop, when given, is
// asked once before each line; nullopt when it answered true.
std::optional<QString> merge_tag_lines(const QString& text, const std::function<bool()>& should_stop = {});

// The same transform on UTF-8 bytes (well-formed UTF-8, line feeds only):
// its result is byte for byte the UTF-8 of merge_tag_lines' result.
std::optional<QByteArray> merge_tag_lines_utf8(QByteArrayView text, const std::function<bool()>& should_stop = {});

// The same, with the output handed to sink in pieces as they become final
// (at least flush_bytes each, but the last), so it never gathers in memory.
// False when stopped; sink may then have had some pieces.
bool merge_tag_lines_utf8(QByteArrayView text, const std::function<void(QByteArrayView)>& sink,
                          const std::function<bool()>& should_stop, qsizetype flush_bytes = qsizetype(1) << 20);

// Reads a file as the text files are read (strict UTF-8, a leading byte-order
// mark dropped, any line ending), merges it and returns the bytes to write
// (the platform's line ending), without a round trip through UTF-16 where
// the bytes allow. nullopt when stopped; throws xp::AppError when the file
// cannot be read or is not UTF-8.
std::optional<QByteArray> merge_tag_file_bytes(const QString& in_path, const std::function<bool()>& should_stop = {});

// File to file for the command line: as merge_tag_file_bytes, written to
// out_path through a temporary file as the merge goes (the finished file
// replaces out_path only at the end). False when stopped: nothing written.
// Throws xp::AppError on a failure; nothing is written then either.
bool merge_tag_file_to(const QString& in_path, const QString& out_path, const std::function<bool()>& should_stop = {});

// File to file for the batch pipeline: strict UTF-8 read, transform with the
// running flag as the stop test, atomic write only after the transform
// finished. False when stopped (nothing written, nothing logged) or on a
// failure, which is logged as "Batch Merge Error: <message>" with its trace.
// The record names the input; reason (optional) receives the failure's message.
bool merge_tags_file(const QString& in_path, const QString& out_path, const std::atomic<bool>& running,
                     QString* reason = nullptr);

} // namespace xp
