#pragma once
// A MuPDF document opened by path, owned. Each job opens its own instance;
// an instance is used by one thread at a time (the one that holds it).
// Opening fails with xp::PdfReadError for a missing file, a file that cannot
// be opened, a file MuPDF cannot read and a document that needs a password;
// reading its pages fails with the same type.

#include "core/AppError.h"
#include "pdf/PdfPage.h"

#include <QString>

struct fz_document;

namespace xp {

// A PDF could not be read (as opposed to an output that could not be
// written): log records label the failure by it.
class PdfReadError : public AppError {
public:
    using AppError::AppError;
};

class PdfDocument {
public:
    // path may hold any characters: the program opens the file itself (on
    // Windows by its wide-character name, so characters beyond the system
    // code page and beyond U+FFFF work) and hands MuPDF the stream.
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
