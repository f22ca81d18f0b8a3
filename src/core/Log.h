#pragma once
// The program's one log, app.log: appended, UTF-8, INFO and above.
// Record: "YYYY-MM-DD HH:MM:SS,mmm - LEVEL - message\n". Any thread; each call
// writes one whole record under a lock, so records never interleave.

#include <QString>
#include <exception>

namespace xp::log {

enum class Level { Info, Warning, Error };

// Opens (creating or appending to) the log file. Returns false when the file
// cannot be opened; records are then dropped. Reopening switches files.
bool open(const QString& path);
void close();
QString path();

void write(Level level, const QString& message);
inline void info(const QString& m) { write(Level::Info, m); }
inline void warning(const QString& m) { write(Level::Warning, m); }
inline void error(const QString& m) { write(Level::Error, m); }

// ERROR record "<prefix><message>\n<stack trace>"; with an empty prefix and
// with_message false the record is the stack trace alone.
void error_with_trace(const QString& prefix, const std::exception& e, bool with_message = true);
// ERROR record "<prefix><message> (<file>)\n<stack trace>": a failure that
// belongs to one file of several (a batch) names it.
void file_error_with_trace(const QString& prefix, const QString& file, const std::exception& e);

// The formatted record (without writing it); exposed for tests.
QString format_record(Level level, const QString& message);

} // namespace xp::log
