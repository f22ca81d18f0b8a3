#pragma once
// A MuPDF document opened by path, owned. Each job opens its own instance;
// an instance is used by one thread at a time (the one that holds it).
// Opening fails with xp::AppError for a file MuPDF cannot read and for a
// document that needs a password.

#include "pdf/PdfPage.h"

#include <QString>

struct fz_document;

namespace xp {

class PdfDocument {
public:
    // path may hold any characters; it reaches MuPDF as UTF-8.
    explicit PdfDocument(const QString& path);
    ~PdfDocument();
    PdfDocument(PdfDocument&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
    PdfDocument& operator=(PdfDocument&&) = delete;
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int page_count() const;
    PdfPage load_page(int index) const;
    // True once MuPDF had to rebuild the file's structure to read it (a
    // damaged or truncated file); may become true while pages are loaded.
    bool was_repaired() const;

    fz_document* raw() const noexcept { return doc_; }

private:
    fz_document* doc_ = nullptr;
};

} // namespace xp
