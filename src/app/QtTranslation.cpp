/*
 * Tries Qt's translations folder first, then the one beside the executable, and keeps the first
 * translator that both loads and installs.
 */
#include "app/QtTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace xp {

QTranslator* install_qt_korean_translation()
{
    const QStringList folders = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
    };
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qtbase_ko"), folder) &&
            QCoreApplication::installTranslator(translator))
            return translator;
    }
    // Neither folder worked; without this the unused object would live as long as the application.
    delete translator;
    return nullptr;
}

} // namespace xp
