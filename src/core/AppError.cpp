/*
 * Turns exceptions into text for messages and log records. Both AppError constructors hand the
 * message on as UTF-8 and keep the place of the throw beside it; describe_exception reads that
 * place back and closes with the lines' type and message from type_name and error_message.
 */
#include "core/AppError.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace xp {

AppError::AppError(const QString& message, SourceLocation where)
    : std::runtime_error(message.toStdString()), where_(where)
{
}

AppError::AppError(const std::string& message, SourceLocation where)
    : std::runtime_error(message), where_(where)
{
}

QString error_message(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

static QString type_name(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter; on a
    // non-zero status the mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

QString describe_exception(const std::exception& e)
{
    QString text = QStringLiteral("Traceback (most recent call last):\n");
    if (const auto* app = dynamic_cast<const AppError*>(&e)) {
        const auto& w = app->where();
        text += QStringLiteral("  File \"%1\", line %2, in %3\n")
                    .arg(QString::fromUtf8(w.file_name()))
                    .arg(w.line())
                    .arg(QString::fromUtf8(w.function_name()));
    } else {
        text += QStringLiteral("  (origin not recorded)\n");
    }
    text += type_name(e) + QStringLiteral(": ") + error_message(e);
    return text;
}

} // namespace xp
