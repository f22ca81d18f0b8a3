#include "pdf/RenderCookie.h"

#include <mupdf/fitz.h>

#include <atomic>

namespace xp {

struct RenderCookie::Impl {
    fz_cookie cookie{};
};

// MuPDF reads the abort field, a plain int, while it renders; the other
// thread writes it through atomic_ref, and so does reset().
RenderCookie::RenderCookie() : impl_(std::make_unique<Impl>()) {}
RenderCookie::~RenderCookie() = default;

void RenderCookie::abort() noexcept
{
    std::atomic_ref<int>(impl_->cookie.abort).store(1);
}

bool RenderCookie::aborted() const noexcept
{
    return std::atomic_ref<int>(impl_->cookie.abort).load() != 0;
}

void RenderCookie::reset() noexcept
{
    impl_->cookie.progress = 0;
    impl_->cookie.progress_max = 0;
    impl_->cookie.errors = 0;
    impl_->cookie.incomplete = 0;
    std::atomic_ref<int>(impl_->cookie.abort).store(0);
}

void* RenderCookie::raw() noexcept
{
    return &impl_->cookie;
}

} // namespace xp
