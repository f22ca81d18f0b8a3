#include "core/TextFile.h"

#include "core/AppError.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace xp {

QString decode_utf8_strict(const QByteArray& bytes, const QString& what)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw AppError(what.isEmpty()
                           ? QStringLiteral("UTF-8 형식이 아닌 텍스트입니다.")
                           : QStringLiteral("UTF-8 형식이 아닌 파일입니다: %1").arg(what));
    }
    return text;
}

QString normalize_newlines(QString text)
{
    if (!text.contains(QLatin1Char('\r'))) return text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QByteArray read_bytes_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("파일을 열 수 없습니다: %1 (%2)").arg(path, f.errorString()));
    }
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        throw AppError(QStringLiteral("파일을 읽을 수 없습니다: %1 (%2)").arg(path, f.errorString()));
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
        throw AppError(QStringLiteral("파일을 쓸 수 없습니다: %1 (%2)").arg(path, f.errorString()));
    }
    if (f.write(bytes) != bytes.size()) {
        const QString err = f.errorString();
        f.cancelWriting();
        throw AppError(QStringLiteral("파일을 쓸 수 없습니다: %1 (%2)").arg(path, err));
    }
    if (!f.commit()) {
        throw AppError(QStringLiteral("파일을 저장할 수 없습니다: %1 (%2)").arg(path, f.errorString()));
    }
}

void write_text_file(const QString& path, const QString& text)
{
#ifdef Q_OS_WIN
    QString out = text;
    out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    write_bytes_file(path, out.toUtf8());
#else
    write_bytes_file(path, text.toUtf8());
#endif
}

} // namespace xp
