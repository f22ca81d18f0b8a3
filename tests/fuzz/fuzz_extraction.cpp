// The extraction of a PDF given as bytes: an XHTML file or an xp::AppError,
// never a crash. MuPDF's own parser is fuzzed elsewhere; this covers our
// layer around it, the fonts and the styles.
#include "FuzzSupport.h"
#include "core/AppError.h"
#include "pdf/XhtmlExtractor.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid()) return 0;
    const QString pdf = dir.filePath(QStringLiteral("in.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.xhtml"));
    {
        QFile f(pdf);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const std::atomic<bool> running{true};
    xp::ExtractionSettings settings;
    settings.page_limit = 3;   // a fuzzed page tree may claim a million pages
    try {
        xp::extract_pdf(pdf, out, settings, xp::HeaderVariant::Export, running);
    } catch (const xp::AppError&) {
    }
    return 0;
}
