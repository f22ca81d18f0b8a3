#include "pdf/PdfDocument.h"

#include "core/AppError.h"
#include "pdf/FzContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <string>

namespace xp {

namespace {

#ifdef _WIN32
fz_stream* open_file(fz_context* ctx, const wchar_t* path, int* failed)
{
    fz_stream* file = nullptr;
    fz_var(file);
    fz_try(ctx) file = fz_open_file_w(ctx, path);
#else
fz_stream* open_file(fz_context* ctx, const char* path, int* failed)
{
    fz_stream* file = nullptr;
    fz_var(file);
    fz_try(ctx) file = fz_open_file(ctx, path);
#endif
    fz_catch(ctx)
    {
        *failed = 1;
        file = nullptr;
    }
    return file;
}

// The document keeps its own reference to the stream.
fz_document* open_doc(fz_context* ctx, const char* magic, fz_stream* file, int* failed)
{
    fz_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx) doc = fz_open_document_with_stream(ctx, magic, file);
    fz_always(ctx) fz_drop_stream(ctx, file);
    fz_catch(ctx)
    {
        *failed = 1;
        doc = nullptr;
    }
    return doc;
}

// MuPDF's failure on ctx as the document's error type.
[[noreturn]] void throw_read_error(fz_context* ctx)
{
    try {
        throw_caught(ctx);
    } catch (const AppError& e) {
        throw PdfReadError(e.message(), e.where());
    }
}

int needs_password(fz_context* ctx, fz_document* doc, int* failed)
{
    int needs = 0;
    fz_var(needs);
    fz_try(ctx) needs = fz_needs_password(ctx, doc);
    fz_catch(ctx) *failed = 1;
    return needs;
}

int count_pages(fz_context* ctx, fz_document* doc, int* failed)
{
    int n = 0;
    fz_var(n);
    fz_try(ctx) n = fz_count_pages(ctx, doc);
    fz_catch(ctx) *failed = 1;
    return n;
}

fz_page* load(fz_context* ctx, fz_document* doc, int index, int* failed)
{
    fz_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) page = fz_load_page(ctx, doc, index);
    fz_catch(ctx)
    {
        *failed = 1;
        page = nullptr;
    }
    return page;
}

} // namespace

PdfDocument::PdfDocument(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists()) throw PdfReadError(QStringLiteral("PDF 파일이 없습니다: %1").arg(shown));
    if (info.isDir()) throw PdfReadError(QStringLiteral("PDF 파일이 아니라 폴더입니다: %1").arg(shown));
    fz_context* ctx = thread_context();
    int failed = 0;
#ifdef _WIN32
    const std::wstring name = QDir::toNativeSeparators(info.absoluteFilePath()).toStdWString();
    fz_stream* file = open_file(ctx, name.c_str(), &failed);
#else
    const QByteArray name = QFile::encodeName(path);
    fz_stream* file = open_file(ctx, name.constData(), &failed);
#endif
    if (failed) {
        QFile probe(path);
        const QString reason = probe.open(QIODevice::ReadOnly) ? QString() : probe.errorString();
        throw PdfReadError(QStringLiteral("PDF 파일을 열 수 없습니다: %1%2")
                               .arg(shown, reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
    }
    // The handler is chosen by the file name's extension, as MuPDF does for
    // a path (any other name is read as PDF).
    const QByteArray magic = info.fileName().toUtf8();
    doc_ = open_doc(ctx, magic.constData(), file, &failed);
    if (failed) throw_read_error(ctx);
    const int needs = needs_password(ctx, doc_, &failed);
    if (failed || needs) {
        fz_drop_document(ctx, doc_);
        doc_ = nullptr;
        if (failed) throw_read_error(ctx);
        throw PdfReadError(QStringLiteral("암호로 보호된 PDF는 열 수 없습니다: %1").arg(shown));
    }
}

PdfDocument::~PdfDocument()
{
    if (doc_) fz_drop_document(thread_context(), doc_);
}

int PdfDocument::page_count() const
{
    fz_context* ctx = thread_context();
    int failed = 0;
    const int n = count_pages(ctx, doc_, &failed);
    if (failed) throw_read_error(ctx);
    return n;
}

PdfPage PdfDocument::load_page(int index) const
{
    fz_context* ctx = thread_context();
    int failed = 0;
    fz_page* page = load(ctx, doc_, index, &failed);
    if (failed) throw_read_error(ctx);
    return PdfPage(page);
}

bool PdfDocument::was_repaired() const
{
    fz_context* ctx = thread_context();
    pdf_document* pdf = pdf_document_from_fz_document(ctx, doc_);
    return pdf && pdf_was_repaired(ctx, pdf);
}

} // namespace xp
