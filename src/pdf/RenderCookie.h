#pragma once
// Lets another thread abort a page rendering in progress (MuPDF's cookie).
// The rendering thread passes it to PdfPage::render_into; abort() may be
// called from any thread and makes that rendering stop early with an
// unfinished image, which the caller then discards.

#include <memory>

namespace xp {

class RenderCookie {
public:
    RenderCookie();
    ~RenderCookie();
    RenderCookie(const RenderCookie&) = delete;
    RenderCookie& operator=(const RenderCookie&) = delete;

    // Any thread.
    void abort() noexcept;
    // True once abort() was called since the last reset().
    bool aborted() const noexcept;
    // Rendering thread, before the next rendering.
    void reset() noexcept;

    // The MuPDF cookie, for the layer that calls MuPDF (an fz_cookie*).
    void* raw() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace xp
