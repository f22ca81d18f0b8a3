// Word-space report over the producer matrix (tests/fixtures/producers): for
// each producer, precision and recall of the word spaces of this program's
// extraction next to those of MuPDF's default structured text (its own space
// inference, spaces not inhibited), letters aligned with the typed text.
// Fails (exit 1) where this extraction is worse than MuPDF's default.
#include "WordSpaceScore.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

using namespace xp::test;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList truth = producer_truth();
    if (truth.isEmpty()) {
        std::printf("no producer fixtures\n");
        return 1;
    }
    bool ok = true;
    std::printf("%-22s | %-21s | %-21s | %s\n", "", "this extraction", "MuPDF default", "");
    std::printf("%-22s | %9s %11s | %9s %11s | %s\n", "producer", "precision", "recall", "precision", "recall",
                "spaces compared");
    for (const QString& name : producer_names()) {
        const QString pdf = producer_pdf(name);
        if (!QFile::exists(pdf)) {
            std::printf("%-22s missing\n", qPrintable(name));
            ok = false;
            continue;
        }
        const SpaceScore ours = score_word_spaces(truth, extracted_lines(pdf));
        const SpaceScore mupdf = score_word_spaces(truth, mupdf_default_lines(pdf));
        const bool worse = ours.precision() < mupdf.precision() || ours.recall() < mupdf.recall();
        ok &= !worse;
        std::printf("%-22s | %9.4f %11.4f | %9.4f %11.4f | %d%s\n", qPrintable(name), ours.precision(),
                    ours.recall(), mupdf.precision(), mupdf.recall(), ours.true_spaces + ours.missed_spaces,
                    worse ? "   WORSE than MuPDF" : "");
    }
    return ok ? 0 : 1;
}
