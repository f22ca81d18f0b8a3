/*
 * Maps a drop to a target and a list of local paths by switching on the tab index. The result
 * starts as a refusal, and a case fills it in only when it takes the drop, so an empty list, an
 * unknown tab or a wrong extension returns it untouched.
 */
#include "gui/DropRouting.h"

namespace xp {

namespace {
bool has_extension(const QString& path, QLatin1String ext)
{
    // Only a lowered copy is compared, so ext must be lower case; the stored path keeps its own
    // case.
    return path.toLower().endsWith(ext);
}
} // namespace

DropDecision decide_drop(int tab_index, const QList<QUrl>& urls)
{
    DropDecision d;
    if (urls.isEmpty()) return d;
    // A URL that is not a local file gives an empty path, which fails the extension tests below.
    const QString first = urls.first().toLocalFile();
    switch (tab_index) {
    case 0:
        if (has_extension(first, QLatin1String(".pdf"))) {
            d.target = DropDecision::Target::LoadPdf;
            d.paths << first;
            d.accepted = true;
        }
        break;
    case 1:
        if (has_extension(first, QLatin1String(".xhtml")) ||
            has_extension(first, QLatin1String(".html"))) {
            d.target = DropDecision::Target::LoadXhtml;
            d.paths << first;
            d.accepted = true;
        }
        break;
    case 2:
        d.target = DropDecision::Target::AppendToBatch;
        // Dropping a.PDF, b.txt and c.pdf yields a.PDF and c.pdf, in that order.
        for (const QUrl& url : urls) {
            const QString p = url.toLocalFile();
            if (has_extension(p, QLatin1String(".pdf"))) d.paths << p;
        }
        d.accepted = true;
        break;
    default:
        break;
    }
    return d;
}

} // namespace xp
