#include "spacing/KoreanDictionary.h"

#include "core/AppPaths.h"
#include "core/Log.h"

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

namespace {

QStringList candidate_folders()
{
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/hunspell");
#ifndef Q_OS_WIN
    // On Windows a path without a drive names the current drive's folder:
    // the program takes only the dictionary it brings.
    candidates << QStringLiteral("/usr/share/hunspell");
#endif
    return candidates;
}

} // namespace

QString KoreanDictionary::find_folder()
{
    for (const QString& folder : candidate_folders())
        if (holds_dictionary(folder)) return folder;
    return {};
}

std::shared_ptr<KoreanDictionary> KoreanDictionary::shared()
{
    static std::once_flag once;
    static std::shared_ptr<KoreanDictionary> dictionary;
    std::call_once(once, [] {
        const QString folder = find_folder();
        dictionary = load(folder);
        // Without it the local judge still answers from the document and the
        // rules, only less: say so once, where a user looks for the reason.
        if (dictionary) {
            log::info(QStringLiteral("한국어 사전(hunspell-ko): %1").arg(QDir::toNativeSeparators(folder)));
        } else {
            QStringList shown;
            for (const QString& f : candidate_folders()) shown << QDir::toNativeSeparators(f);
            log::warning(QStringLiteral("한국어 사전(hunspell-ko의 ko.aff, ko.dic)을 읽지 못해 문서와 규칙으로만 "
                                        "판정합니다. 찾아본 폴더: %1")
                             .arg(shown.join(QStringLiteral(", "))));
        }
    });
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
