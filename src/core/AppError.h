#pragma once
// The program's exception type. It remembers where it was thrown so that log
// records carrying a stack trace can name the place (file, line, function).

#include <QString>
#include <source_location>
#include <stdexcept>
#include <string>

namespace xp {

class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message,
                      std::source_location where = std::source_location::current());
    explicit AppError(const std::string& message,
                      std::source_location where = std::source_location::current());

    QString message() const { return QString::fromUtf8(what()); }
    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

// Human-readable message of any exception (UTF-8 what()).
QString error_message(const std::exception& e);

// Multi-line description of a failure for log records that carry the stack
// trace: where it arose, its kind and its message, e.g.
//   Traceback (most recent call last):
//     File "src/core/TextFile.cpp", line 42, in read_text_file
//   xp::AppError: cannot open file
QString describe_exception(const std::exception& e);

} // namespace xp
