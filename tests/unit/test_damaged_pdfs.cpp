// Damaged and hostile PDFs (tests/fixtures/damaged, written by
// make_damaged.py) through the extraction and through what the page view and
// the thumbnails do with a page: each gives a result or an xp::AppError with a
// Korean message, never a crash or a hang.

#include "TestUtil.h"
#include "core/AppError.h"
#include "pdf/PdfDocument.h"
#include "pdf/PixelBudget.h"
#include "pdf/XhtmlExtractor.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace xp;

namespace {

bool has_hangul(const QString& s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; });
}

QString damaged(const char* name)
{
    return xp::test::fixture(QStringLiteral("damaged/") + QString::fromUtf8(name));
}

// NoText: read, but nothing to extract (nothing written either).
enum class Expect { Result, Error, Either, NoText };

struct DamagedCase {
    const char* file;
    Expect extraction;
    Expect opening;   // for the page view and the thumbnails
};

// The failure message, or nullopt when the call succeeded.
template <typename F>
std::optional<QString> failure(F&& f)
{
    try {
        f();
    } catch (const AppError& e) {
        return e.message();
    }
    return std::nullopt;
}

void check(Expect expect, const std::optional<QString>& error, const std::string& what)
{
    if (error) {
        EXPECT_TRUE(has_hangul(*error)) << what << ": " << error->toStdString();
    }
    if (expect == Expect::Result) {
        EXPECT_FALSE(error) << what << ": " << error.value_or(QString()).toStdString();
    } else if (expect == Expect::Error) {
        EXPECT_TRUE(error) << what;
    }
}

} // namespace

class DamagedPdf : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedPdf, ExtractionGivesAResultOrAKoreanError)
{
    const DamagedCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out.xhtml"));
    const std::atomic<bool> running{true};
    const ExtractOutcome want = c.extraction == Expect::NoText ? ExtractOutcome::NoText : ExtractOutcome::Written;
    const auto error = failure([&] {
        ASSERT_EQ(extract_pdf(damaged(c.file), out, ExtractionSettings{}, HeaderVariant::Export, running), want);
    });
    check(c.extraction == Expect::NoText ? Expect::Result : c.extraction, error, c.file);
    EXPECT_EQ(QFileInfo::exists(out), !error && want == ExtractOutcome::Written)
        << c.file << ": a failed extraction writes nothing";
}

TEST_P(DamagedPdf, PagesOpenAndRenderWithinTheirBudgetsOrFailInKorean)
{
    const DamagedCase& c = GetParam();
    const auto error = failure([&] {
        const PdfDocument doc(damaged(c.file));
        const int pages = std::min(doc.page_count(), 3);
        for (int i = 0; i < pages; ++i) {
            const PdfPage page = doc.load_page(i);
            const QSizeF size = page.bounds().size();
            for (const PixelBudget& budget : {PixelBudget::thumbnail(), PixelBudget::page_view()}) {
                const double scale = budget.fit(size, 1.0);
                const QSize px = page.render_size(scale);
                EXPECT_LE(qint64(px.width()) * px.height(), qint64(1) << 25) << c.file;
                const Pixmap pix = page.render(scale);
                EXPECT_EQ(QSize(pix.width(), pix.height()), px) << c.file;
            }
        }
    });
    check(c.opening, error, c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, DamagedPdf,
    ::testing::Values(DamagedCase{"valid.pdf", Expect::Result, Expect::Result},
                      // MuPDF repairs it into a blank page: nothing to extract.
                      DamagedCase{"truncated.pdf", Expect::NoText, Expect::Result},
                      DamagedCase{"broken_xref.pdf", Expect::Result, Expect::Result},
                      DamagedCase{"missing_font.pdf", Expect::Result, Expect::Result},
                      DamagedCase{"bad_font_program.pdf", Expect::Result, Expect::Result},
                      DamagedCase{"huge_page.pdf", Expect::Result, Expect::Result},
                      DamagedCase{"huge_mediabox.pdf", Expect::Result, Expect::Result},
                      DamagedCase{"zero_size_page.pdf", Expect::Result, Expect::Result},
                      DamagedCase{"many_pages.pdf", Expect::Result, Expect::Result},
                      // MuPDF gives up on the page when the forms nest past its limit.
                      DamagedCase{"deep_resources.pdf", Expect::Error, Expect::Error},
                      DamagedCase{"page_tree_cycle.pdf", Expect::Error, Expect::Error},
                      DamagedCase{"encrypted.pdf", Expect::Error, Expect::Error},
                      DamagedCase{"not_a_pdf.pdf", Expect::Error, Expect::Error},
                      DamagedCase{"empty.pdf", Expect::Error, Expect::Error}),
    [](const auto& info) {
        std::string n = info.param.file;
        n.erase(n.find('.'));
        return n;
    });
