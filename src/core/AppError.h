#pragma once
// The program's exception type. It remembers where it was thrown so that log
// records carrying a stack trace can name the place (file, line, function).

#include <QString>
#include <source_location>
#include <stdexcept>
#include <string>

namespace xp {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang before 15 with libstdc++ has no source_location (the fuzzing build
// uses clang 14); the same builtins give the same answers.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept
    {
        SourceLocation s;
        s.file_ = file;
        s.line_ = line;
        s.function_ = function;
        return s;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    const char* file_ = "";
    unsigned line_ = 0;
    const char* function_ = "";
};
#endif

class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message,
                      SourceLocation where = SourceLocation::current());
    explicit AppError(const std::string& message,
                      SourceLocation where = SourceLocation::current());

    QString message() const { return QString::fromUtf8(what()); }
    const SourceLocation& where() const noexcept { return where_; }

private:
    SourceLocation where_;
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
