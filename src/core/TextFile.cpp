/*
 * Moves text between files and memory as a chain: reading takes the bytes, decodes them strictly
 * and then reduces line endings to LF; writing encodes to UTF-8, expands LF to the platform's
 * ending and saves the bytes. A failing step throws AppError, so no partial text reaches the
 * caller. The line-ending override is shared by all threads under its own mutex.
 */
#include "core/TextFile.h"

#include "core/AppError.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <mutex>

namespace xp {

QString decode_utf8_strict(const QByteArray& bytes, const QString& what)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw AppError(what.isEmpty()
                           ? QStringLiteral("UTF-8 형식이 아닌 텍스트입니다.")
                           : QStringLiteral("UTF-8 형식이 아닌 파일입니다: %1").arg(QDir::toNativeSeparators(what)));
    }
    return text;
}

QString normalize_newlines(QString text)
{
    if (!text.contains(QLatin1Char('\r'))) return text;
    // Pairs go first: replacing lone CRs before them would turn one CR LF into two line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QByteArray read_bytes_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("파일을 열 수 없습니다: %1 (%2)").arg(QDir::toNativeSeparators(path), f.errorString()));
    }
    QByteArray data = f.readAll();
    // readAll() reports no failure itself and may return only a part, so the error state decides.
    if (f.error() != QFileDevice::NoError) {
        throw AppError(QStringLiteral("파일을 읽을 수 없습니다: %1 (%2)").arg(QDir::toNativeSeparators(path), f.errorString()));
    }
    return data;
}

QString read_text_file(const QString& path)
{
    return normalize_newlines(decode_utf8_strict(read_bytes_file(path), path));
}

void write_bytes_file(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        throw AppError(QStringLiteral("파일을 쓸 수 없습니다: %1 (%2)").arg(QDir::toNativeSeparators(path), f.errorString()));
    }
    if (f.write(bytes) != bytes.size()) {
        // Copied first, because cancelWriting() sets an error text of its own.
        const QString err = f.errorString();
        f.cancelWriting();
        throw AppError(QStringLiteral("파일을 쓸 수 없습니다: %1 (%2)").arg(QDir::toNativeSeparators(path), err));
    }
    // Until commit() renames the temporary file, the target keeps its former content.
    if (!f.commit()) {
        throw AppError(QStringLiteral("파일을 저장할 수 없습니다: %1 (%2)").arg(QDir::toNativeSeparators(path), f.errorString()));
    }
}

namespace {
std::mutex g_eol_mutex;
QByteArray g_eol_override;
} // namespace

QByteArray platform_line_ending()
{
    {
        std::lock_guard lock(g_eol_mutex);
        if (!g_eol_override.isEmpty()) return g_eol_override;
    }
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

void set_line_ending_override(const QByteArray& eol)
{
    std::lock_guard lock(g_eol_mutex);
    g_eol_override = eol;
}

QByteArray to_platform_line_endings(QByteArray utf8)
{
    const QByteArray eol = platform_line_ending();
    // Expects LF alone: with CR LF as the ending, a CR LF already in the text would become CR CR
    // LF.
    if (eol != "\n") utf8.replace('\n', eol);
    return utf8;
}

void write_text_file(const QString& path, const QString& text)
{
    write_bytes_file(path, to_platform_line_endings(text.toUtf8()));
}

} // namespace xp
