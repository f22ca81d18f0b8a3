#pragma once
// MuPDF's structured text of one page, owned. Walk it through raw(); released
// on destruction. Used by one thread at a time.

// fz_stext_page is an anonymous struct typedef and cannot be forward-declared.
#include <mupdf/fitz.h>

namespace xp {

class StextPage {
public:
    explicit StextPage(fz_stext_page* page) noexcept : page_(page) {}
    ~StextPage();
    StextPage(StextPage&& other) noexcept : page_(other.page_) { other.page_ = nullptr; }
    StextPage& operator=(StextPage&&) = delete;
    StextPage(const StextPage&) = delete;
    StextPage& operator=(const StextPage&) = delete;

    fz_stext_page* raw() const noexcept { return page_; }

private:
    fz_stext_page* page_ = nullptr;
};

} // namespace xp
