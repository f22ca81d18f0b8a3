// Every XHTML the program writes is well-formed XML: the extraction (both
// headers), the tag merge, the judgement and the prettifier, over every PDF
// of the fixture corpus (producers, damaged files, broken text layers, OCR
// pages) and the generated sample document. Read with an XML parser.
#include "LlmTestEnv.h"
#include "PdfFixtures.h"
#include "TestUtil.h"
#include "core/TextFile.h"
#include "pdf/XhtmlExtractor.h"
#include "spacing/JudgementRun.h"
#include "spacing/TagMerge.h"
#include "xhtml/Prettifier.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace xp;
using namespace xp::test;

namespace {

// Empty when the file parses as XML; else where and why it does not.
std::string xml_error(const QString& path)
{
    QXmlStreamReader xml(read_file(path));
    while (!xml.atEnd()) xml.readNext();
    if (!xml.hasError()) return {};
    return QStringLiteral("%1:%2:%3: %4")
        .arg(QFileInfo(path).fileName())
        .arg(xml.lineNumber())
        .arg(xml.columnNumber())
        .arg(xml.errorString())
        .toStdString();
}

QStringList corpus()
{
    QStringList pdfs;
    QDirIterator it(fixture(QString()), {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) pdfs << it.next();
    pdfs.sort();
    return pdfs;
}

TEST(WellFormedOutputs, EveryWrittenDocumentOfTheCorpusParses)
{
    LlmTestEnv env;
    const std::atomic<bool> running{true};
    QStringList pdfs = corpus();
    ASSERT_GE(pdfs.size(), 20);
    pdfs << write_sample_document(env.path(QStringLiteral("sample.pdf")));
    int written = 0, judged_files = 0;
    for (const QString& pdf : pdfs) {
        const QString name = QFileInfo(pdf).dir().dirName() + QLatin1Char('/') + QFileInfo(pdf).fileName();
        SCOPED_TRACE(name.toStdString());
        for (const HeaderVariant variant : {HeaderVariant::Export, HeaderVariant::Batch}) {
            const QString raw = env.path(QStringLiteral("raw.xhtml"));
            QFile::remove(raw);
            try {
                extract_pdf(pdf, raw, ExtractionSettings{}, variant, running);
            } catch (const std::exception&) {
                // A PDF MuPDF cannot read writes nothing (test_damaged_pdfs).
            }
            if (!QFile::exists(raw)) continue;
            ++written;
            EXPECT_EQ(xml_error(raw), "");
            if (variant == HeaderVariant::Batch) continue;

            const QString merged = env.path(QStringLiteral("merged.xhtml"));
            ASSERT_TRUE(merge_tags_file(raw, merged, running));
            EXPECT_EQ(xml_error(merged), "") << "merged";

            const QString judged = env.path(QStringLiteral("judged.xhtml"));
            QFile::remove(judged);
            llm_clean(*env.config, merged, judged, running);
            if (QFile::exists(judged)) {
                ++judged_files;
                EXPECT_EQ(xml_error(judged), "") << "judged";
            }

            const QString pretty = env.path(QStringLiteral("pretty.xhtml"));
            write_text_file(pretty, prettify(read_text_file(merged)));
            EXPECT_EQ(xml_error(pretty), "") << "prettified";
        }
    }
    EXPECT_GE(written, 30);
    EXPECT_GE(judged_files, 10);
}

// The parser does reject what the extraction must never write.
TEST(WellFormedOutputs, TheParserRejectsControlCharacters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.xhtml"));
    write_file(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html><body><p>a\x01b</p></body></html>");
    EXPECT_NE(xml_error(path), "");
    write_file(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html><body><p>a b</p></body></html>");
    EXPECT_EQ(xml_error(path), "");
}

} // namespace
