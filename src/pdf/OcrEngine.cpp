#include "pdf/OcrEngine.h"

#include "core/AppError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <mutex>

namespace xp {

namespace {

struct Module {
    OcrCreateFunction create = nullptr;
    QString problem;
};

#ifdef XHTMLPREP_OCR_MODULE
// Where the module may lie: beside the program, in the helper folder of an
// installed program, and where the build wrote it (for the tests, whose
// programs lie in a folder of their own).
QStringList module_candidates()
{
    const QString name = QStringLiteral(XHTMLPREP_OCR_MODULE);
    QStringList out;
    if (QCoreApplication::instance()) {
        const QDir dir(QCoreApplication::applicationDirPath());
        out << dir.filePath(name);
#ifdef XHTMLPREP_HELPER_RELDIR
        out << QDir::cleanPath(dir.filePath(QStringLiteral(XHTMLPREP_HELPER_RELDIR) + QLatin1Char('/') + name));
#endif
    }
#ifdef XHTMLPREP_OCR_BUILD_DIR
    out << QDir(QStringLiteral(XHTMLPREP_OCR_BUILD_DIR)).filePath(name);
#endif
    return out;
}
#endif

const Module& module()
{
    static Module m;
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef XHTMLPREP_OCR_MODULE
        QString last_error;
        for (const QString& path : module_candidates()) {
            if (!QFileInfo::exists(path)) continue;
            QLibrary lib(path);
            if (!lib.load()) {
                last_error = lib.errorString();
                continue;
            }
            // The module stays loaded for the life of the process.
            m.create = reinterpret_cast<OcrCreateFunction>(lib.resolve(kOcrCreateSymbol));
            if (m.create) return;
            last_error = lib.errorString();
        }
        m.problem = QStringLiteral("글자 인식(OCR) 모듈을 불러올 수 없습니다");
        if (!last_error.isEmpty()) m.problem += QStringLiteral(": ") + last_error;
#else
        m.problem = QStringLiteral("이 프로그램은 글자 인식(OCR) 없이 빌드되었습니다");
#endif
    });
    return m;
}

QString package_of(const QString& language)
{
    return QStringLiteral("tesseract-ocr-") + language;
}

} // namespace

QString ocr_unavailable_reason()
{
    return module().problem;
}

std::unique_ptr<OcrEngine> make_ocr_engine(const QString& folder)
{
    const Module& m = module();
    if (!m.create) throw AppError(m.problem);
    // Language data beside the program (a Windows installation) comes first;
    // else Tesseract's own folder. The path reaches the module as UTF-8,
    // whatever the system's code page (the module reads the files itself).
    QString dir = folder;
    if (dir.isEmpty() && QCoreApplication::instance()) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tessdata"));
        if (QFileInfo(beside).isDir()) dir = beside;
    }
    const QByteArray datapath = QDir::toNativeSeparators(dir).toUtf8();
    char error[256] = {};
    OcrEngine* engine = m.create(datapath.isEmpty() ? nullptr : datapath.constData(), error, int(sizeof error));
    if (!engine) {
        const QString what = QString::fromUtf8(error);
        if (what == QLatin1String("kor") || what == QLatin1String("eng"))
            throw AppError(missing_language_message(what, dir));
        throw AppError(QStringLiteral("글자 인식(OCR)을 시작할 수 없습니다: ") + what);
    }
    return std::unique_ptr<OcrEngine>(engine);
}

QString missing_language_message(const QString& language, const QString& folder)
{
    const QString name = language == QLatin1String("kor") ? QStringLiteral("한국어") : QStringLiteral("영어");
    const QString head = QStringLiteral("글자 인식(OCR)에 쓸 %1 언어 데이터(%2)가 없습니다. ").arg(name, language);
#ifdef Q_OS_WIN
    // The setup program puts the data into the program's own folder: name
    // the file that should be there.
    QString dir = folder;
    if (dir.isEmpty() && QCoreApplication::instance())
        dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tessdata"));
    const QString file = QDir::toNativeSeparators(QDir(dir).filePath(language + QStringLiteral(".traineddata")));
    return head + QStringLiteral("%1 파일이 있어야 합니다. 프로그램을 다시 설치해 주세요.").arg(file);
#else
    Q_UNUSED(folder)
    return head + QStringLiteral("%1 패키지를 설치해 주세요.").arg(package_of(language));
#endif
}

} // namespace xp
