// Damaged and hostile PDFs (tests/fixtures/damaged, written by
// make_damaged.py) through the extraction and through what the page view and
// the thumbnails do with a page: each gives a result or an xp::AppError with a
// Korean message, never a crash or a hang.

#include "TestUtil.h"
#include "core/AppError.h"
#include "pdf/PdfDocument.h"
#include "pdf/PixelBudget.h"
#include "pdf/XhtmlExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace xp;

namespace {

// Each PDF of the corpus goes through two paths: extraction to an XHTML file, and opening, loading
// and rendering pages at the two pixel budgets. Both run inside failure(), which turns an AppError
// into its message, and check() compares the outcome with the one the table expects. A message
// counts as Korean when it has at least one precomposed Hangul syllable, U+AC00 to U+D7A3.
// Reaching the end of a test is part of the result, since a crash or a hang would prevent it.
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

// The two paths have separate expectations, so a file may fail in one and pass in the other.
struct DamagedCase {
    const char* file;
    Expect extraction;
    Expect opening;   // for the page view and the thumbnails
};

// The failure message, or nullopt when the call succeeded.
template <typename F>
std::optional<QString> failure(F&& f)
{
    // Only AppError is caught. An exception of another type passes through and fails the test,
    // which is intended: such errors would reach the user without a prepared message.
    try {
        f();
    } catch (const AppError& e) {
        return e.message();
    }
    return std::nullopt;
}

void check(Expect expect, const std::optional<QString>& error, const std::string& what)
{
    // The language of the message is checked first and for each failure, even where a result was
    // expected.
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
        // Three pages are enough to test rendering and keep the time for a document with many
        // pages bounded.
        const int pages = std::min(doc.page_count(), 3);
        for (int i = 0; i < pages; ++i) {
            const PdfPage page = doc.load_page(i);
            const QSizeF size = page.bounds().size();
            for (const PixelBudget& budget : {PixelBudget::thumbnail(), PixelBudget::page_view()}) {
                const double scale = budget.fit(size, 1.0);
                const QSize px = page.render_size(scale);
                // The limit is 2 to the power of 25, or 33,554,432 pixels, for example 4096 by
                // 8192. Both sides are 64-bit, so the product of a huge width and height cannot
                // overflow int and slip under the limit. The check comes before render(), on the
                // predicted size.
                EXPECT_LE(qint64(px.width()) * px.height(), qint64(1) << 25) << c.file;
                const Pixmap pix = page.render(scale);
                // The predicted size has to match the rendered one, otherwise the limit checked
                // above would say nothing about the real image.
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

// What a failed opening says: a missing file is missing (not damaged), and
// every failure to read a PDF is a PdfReadError, which the export's log
// record labels as a read, not as a save.
TEST(PdfOpening, NamesWhatFailed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("없는 파일.pdf"));
    const QString folder = dir.filePath(QStringLiteral("폴더.pdf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        QString path;
        QString starts;
    };
    const std::vector<Case> cases = {
        {missing, QStringLiteral("PDF 파일이 없습니다: ") + QDir::toNativeSeparators(missing)},
        {folder, QStringLiteral("PDF 파일이 아니라 폴더입니다: ") + QDir::toNativeSeparators(folder)},
        {damaged("not_a_pdf.pdf"), QStringLiteral("PDF를 읽지 못했습니다")},
        {damaged("encrypted.pdf"), QStringLiteral("암호로 보호된 PDF는 열 수 없습니다: ")},
    };
    for (const Case& c : cases) {
        try {
            const PdfDocument doc(c.path);
            ADD_FAILURE() << c.path.toStdString() << " opened";
        } catch (const PdfReadError& e) {
            EXPECT_TRUE(e.message().startsWith(c.starts)) << e.message().toStdString();
            EXPECT_EQ(export_failure_label(e), QStringLiteral("PDF 읽기 오류: "));
        }
    }
    EXPECT_EQ(export_failure_label(AppError(QStringLiteral("파일을 쓸 수 없습니다"))), QStringLiteral("저장 오류: "));
}

// Names beyond the basic plane (an emoji) and Hangul in folder and file:
// the file is opened by the program and handed to MuPDF as a stream.
TEST(PdfOpening, AnyCharactersInThePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("보고서 \U0001F600 모음"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/최종 \U0001F389.pdf");
    ASSERT_TRUE(QFile::copy(damaged("valid.pdf"), path));
    const PdfDocument doc(path);
    EXPECT_GE(doc.page_count(), 1);
    EXPECT_NO_THROW(doc.load_page(0));
}
