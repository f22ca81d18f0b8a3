#include "pdf/PdfDocument.h"

#include "core/AppError.h"
#include "pdf/FzContext.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace xp {

namespace {

fz_document* open_doc(fz_context* ctx, const char* path, int* failed)
{
    fz_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx) doc = fz_open_document(ctx, path);
    fz_catch(ctx)
    {
        *failed = 1;
        doc = nullptr;
    }
    return doc;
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
    fz_context* ctx = thread_context();
    const QByteArray utf8 = path.toUtf8();
    int failed = 0;
    doc_ = open_doc(ctx, utf8.constData(), &failed);
    if (failed) throw_caught(ctx);
    const int needs = needs_password(ctx, doc_, &failed);
    if (failed || needs) {
        fz_drop_document(ctx, doc_);
        doc_ = nullptr;
        if (failed) throw_caught(ctx);
        throw AppError(QStringLiteral("암호로 보호된 PDF는 열 수 없습니다: %1").arg(path));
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
    if (failed) throw_caught(ctx);
    return n;
}

PdfPage PdfDocument::load_page(int index) const
{
    fz_context* ctx = thread_context();
    int failed = 0;
    fz_page* page = load(ctx, doc_, index, &failed);
    if (failed) throw_caught(ctx);
    return PdfPage(page);
}

bool PdfDocument::was_repaired() const
{
    fz_context* ctx = thread_context();
    pdf_document* pdf = pdf_document_from_fz_document(ctx, doc_);
    return pdf && pdf_was_repaired(ctx, pdf);
}

} // namespace xp
