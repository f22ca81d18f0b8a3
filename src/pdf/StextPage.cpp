/*
 * Drops the owned text page; a moved-from object drops nothing.
 */
#include "pdf/StextPage.h"

#include "pdf/FzContext.h"

#include <mupdf/fitz.h>

namespace xp {

StextPage::~StextPage()
{
    if (page_) fz_drop_stext_page(thread_context(), page_);
}

} // namespace xp
