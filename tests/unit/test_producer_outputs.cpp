// The raw and merged documents of the committed fixture PDFs, hashed: a
// change to the extraction or the tag merge that alters any of them shows
// here. PDFs whose Hangul and Latin letters sit in different fonts (pdfLaTeX
// + ko.TeX) have their merged document checked elsewhere, since a question
// is asked across those fonts.
#include "TestUtil.h"
#include "WordSpaceScore.h"
#include "core/TextFile.h"
#include "pdf/XhtmlExtractor.h"
#include "spacing/TagMerge.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace xp;
using namespace Qt::StringLiterals;

namespace {

// Turns a document's text into a hex digest, which the test compares with a committed one. Each
// listed PDF is extracted once; that text is hashed as the raw document, then handed to
// merge_tag_lines, whose result is hashed in turn. A change in extraction can therefore move both
// digests of a fixture, while a change in the merge alone moves only the second.
QByteArray sha256(const QString& text)
{
    // The digest covers the UTF-8 bytes, so one changed space or line end gives another value.
    // toHex writes lower-case letters, so digests in the table must be lower case too.
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
}

} // namespace

TEST(FixtureOutputs, RawAndMergedDocumentsStayAsTheyWere)
{
    struct Case {
        const char* fixture;
        const char* raw;
        const char* merged;   // nullptr: not checked here
    };
    // Some rows share digests: the ghostscript, lualatex-kotex and xelatex-kotex PDFs must yield
    // the same raw text and so the same merged text. Where a row's two digests are equal, as for
    // glyph-names and nanum-qt, the merge must leave the text unchanged.
    const Case cases[] = {
        {"producers/pdf/chromium.pdf", "cac829bc6259598ca9277b1e6d54604dbe98287afa2341984028fae1d749a4a4",
         "4d605304caa2574b528d87f26330a94abeb3464e25b119f25c9bd7925008e62e"},
        {"producers/pdf/ghostscript.pdf", "6280564dfdcf57d6850320e3f9ea42ab049cdbf826b3bad755f5cc3bcd81de17",
         "4dc8350f72c483473e73d4ee362909c374955058c4835cf0e2436042f27354ec"},
        {"producers/pdf/libreoffice-autospace.pdf", "d78ed2af5519ce4a321bd3f5e3390aa98f0672b112fbe58a1801ad9dc74bc9c2",
         "ab5b35d5dacd9f046fa6cafa6e2f901c785ce2d9bd16de2af2704a5f631d47c1"},
        {"producers/pdf/libreoffice.pdf", "04beaf7851e0bd102dd800777e383d27bccbba40e3569d0e3c07c913d53e73fd",
         "16cf57ce3c77c96d0bd10d5ade79fc9a3a84439c5899e53addde2996b4b8d313"},
        {"producers/pdf/lualatex-kotex.pdf", "6280564dfdcf57d6850320e3f9ea42ab049cdbf826b3bad755f5cc3bcd81de17",
         "4dc8350f72c483473e73d4ee362909c374955058c4835cf0e2436042f27354ec"},
        {"producers/pdf/pango-cairo.pdf", "c1bcdf3299218c99aa94b3d5e9b594787e785aba77e716260e76088328d2d2a5",
         "aa7fabcf82eebf0f44ee9a69df9ddd7b0914cfe37c7631abe8554525a4e9613e"},
        {"producers/pdf/reportlab.pdf", "6e679a962beda1b42e73fa43ae63b55613bdeb8abdb2921f15dffd0768b52fb7",
         "6e6627f799db06b62b4cdf092c0d61159d729d4723a2019e245ece488908584a"},
        {"producers/pdf/weasyprint.pdf", "de072cf8b88a21ccaf46e65a692ad47d49da69e27bda9a592d97c50597d0e65b",
         "08c42034cde9cfdb2a583e79ca403cd0b8b685e915b0dab6ecef1204410f57ad"},
        {"producers/pdf/xelatex-kotex.pdf", "6280564dfdcf57d6850320e3f9ea42ab049cdbf826b3bad755f5cc3bcd81de17",
         "4dc8350f72c483473e73d4ee362909c374955058c4835cf0e2436042f27354ec"},
        {"producers/pdf/pdflatex-kotex.pdf", "f0957a836291201a790cd32f47dc00280755bb0f24a5f18ba27c2bae6f058133", nullptr},
        {"tex/shifted-kotex.pdf", "d8f1562798dc1d5f6899d9f020f25374051e0358ca2fc461a2c237a1efce8958", nullptr},
        {"textlayer/glyph-names.pdf", "9a89c101bcc7d6e3037f6a820f706c991fe45d6194ed5109b0f8da578911aaa2",
         "9a89c101bcc7d6e3037f6a820f706c991fe45d6194ed5109b0f8da578911aaa2"},
        {"textlayer/nanum-qt.pdf", "a697f0452a7e74f5bdec5230aeb571b99a28c6bdf7fa5678180f2da0125fcba5",
         "a697f0452a7e74f5bdec5230aeb571b99a28c6bdf7fa5678180f2da0125fcba5"},
        {"textlayer/unmapped.pdf", "9054079fbf2097f564e96489864d7ed7db34863cee34a840dc5f3d1b99839452",
         "23ab472d52dfc5f257d8a7ff5993c4f09e78c5c25e0459fd1542fe8b73a9c69f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString raw = test::extracted_document(test::fixture(QString::fromUtf8(c.fixture)));
        // ASSERT ends the whole test at a fixture without text, so later fixtures are not reached;
        // a digest mismatch below only records a failure and the loop goes on.
        ASSERT_FALSE(raw.isEmpty());
        EXPECT_EQ(sha256(raw), QByteArray(c.raw));
        if (c.merged) {
            // value_or avoids reading an empty optional: a merge without a result is hashed as
            // empty text.
            EXPECT_EQ(sha256(merge_tag_lines(raw).value_or(QString())), QByteArray(c.merged));
        }
    }
}
