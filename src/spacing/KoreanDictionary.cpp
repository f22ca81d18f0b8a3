#include "spacing/KoreanDictionary.h"

#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <string>

#ifdef XHTMLPREP_WITH_HUNSPELL
#include <hunspell.hxx>
#else
// Built without libhunspell: no dictionary ever loads.
class Hunspell {
public:
    bool spell(const std::string&) { return false; }
};
#endif

namespace xp {

namespace {

bool holds_dictionary(const QString& folder)
{
    return QFileInfo(folder + QStringLiteral("/ko.aff")).isReadable() &&
           QFileInfo(folder + QStringLiteral("/ko.dic")).isReadable();
}

} // namespace

KoreanDictionary::KoreanDictionary(std::unique_ptr<Hunspell> hunspell) : hunspell_(std::move(hunspell)) {}

KoreanDictionary::~KoreanDictionary() = default;

std::shared_ptr<KoreanDictionary> KoreanDictionary::load(const QString& folder)
{
    if (folder.isEmpty() || !holds_dictionary(folder)) return nullptr;
    // Hunspell opens its files by a char* name: on Windows the name that
    // reaches any folder (a Hangul or emoji install path).
    const QByteArray aff = library_file_path(QDir(folder).filePath(QStringLiteral("ko.aff")));
    const QByteArray dic = library_file_path(QDir(folder).filePath(QStringLiteral("ko.dic")));
#ifdef XHTMLPREP_WITH_HUNSPELL
    auto hunspell = std::make_unique<Hunspell>(aff.constData(), dic.constData());
#else
    auto hunspell = std::make_unique<Hunspell>();
#endif
    // A dictionary that did not load accepts nothing, not even its own words.
    if (!hunspell->spell(std::string("사과"))) return nullptr;
    return std::shared_ptr<KoreanDictionary>(new KoreanDictionary(std::move(hunspell)));
}

QString KoreanDictionary::find_folder()
{
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/hunspell");
#ifndef Q_OS_WIN
    // On Windows a path without a drive names the current drive's folder:
    // the program takes only the dictionary it brings.
    candidates << QStringLiteral("/usr/share/hunspell");
#endif
    for (const QString& folder : candidates)
        if (holds_dictionary(folder)) return folder;
    return {};
}

std::shared_ptr<KoreanDictionary> KoreanDictionary::shared()
{
    static std::once_flag once;
    static std::shared_ptr<KoreanDictionary> dictionary;
    std::call_once(once, [] { dictionary = load(find_folder()); });
    return dictionary;
}

bool KoreanDictionary::accepts(QStringView word) const
{
    if (word.isEmpty()) return false;
    const std::string utf8 = word.toString().toStdString();
    std::lock_guard lock(mutex_);
    return hunspell_->spell(utf8);
}

} // namespace xp
