#pragma once
// Reading and writing the program's text files: strict UTF-8 (invalid bytes
// are an error), any line ending in (CR LF, CR, LF become LF), the platform's
// line ending out, written through QSaveFile so a failure never leaves a
// half-written file. Failures throw xp::AppError with a Korean message.

#include <QByteArray>
#include <QString>

namespace xp {

// Decodes strict UTF-8; throws on invalid bytes. A leading byte-order mark is
// dropped, so a file read and written back loses it (callers that must refuse
// it check the bytes themselves).
QString decode_utf8_strict(const QByteArray& bytes, const QString& what = QString());

// CR LF and lone CR become LF.
QString normalize_newlines(QString text);

// Whole file as text, strict UTF-8, newlines normalised.
QString read_text_file(const QString& path);

// The line ending that every text file and the log get for a line feed:
// CR LF on Windows, LF elsewhere. Tests set another one to check the
// writers on any platform; an empty override goes back to the platform's.
QByteArray platform_line_ending();
void set_line_ending_override(const QByteArray& eol);

// UTF-8 bytes with every LF turned into the platform's line ending.
QByteArray to_platform_line_endings(QByteArray utf8);

// Writes text as UTF-8 with LF turned into the platform's line ending,
// atomically (temporary file + rename).
void write_text_file(const QString& path, const QString& text);

// Writes bytes exactly as given, atomically.
void write_bytes_file(const QString& path, const QByteArray& bytes);

// Whole file as bytes; throws when it cannot be read.
QByteArray read_bytes_file(const QString& path);

} // namespace xp
