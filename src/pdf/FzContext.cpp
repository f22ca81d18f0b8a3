#include "pdf/FzContext.h"

#include "core/AppError.h"

#include <mupdf/fitz.h>

#include <QString>
#include <array>
#include <mutex>

namespace xp {

namespace {

std::array<std::mutex, FZ_LOCK_MAX> g_locks;

extern "C" void lock_cb(void*, int lock) { g_locks[size_t(lock)].lock(); }
extern "C" void unlock_cb(void*, int lock) { g_locks[size_t(lock)].unlock(); }

// MuPDF prints warnings and errors on stderr by default; failures reach the
// program as exceptions instead, so the messages are dropped here.
extern "C" void quiet_cb(void*, const char*) {}

void quiet(fz_context* ctx)
{
    fz_set_warning_callback(ctx, quiet_cb, nullptr);
    fz_set_error_callback(ctx, quiet_cb, nullptr);
}

// The base context is never dropped: a worker that is still running when the
// process ends (detached at window close) may be using a clone of it.
fz_context* base_context()
{
    static fz_context* base = [] {
        static fz_locks_context locks{nullptr, lock_cb, unlock_cb};
        fz_context* ctx = fz_new_context(nullptr, &locks, FZ_STORE_DEFAULT);
        if (!ctx) return static_cast<fz_context*>(nullptr);
        quiet(ctx);
        int failed = 0;
        fz_try(ctx) fz_register_document_handlers(ctx);
        fz_catch(ctx) failed = 1;
        if (failed) {
            fz_drop_context(ctx);
            return static_cast<fz_context*>(nullptr);
        }
        return ctx;
    }();
    return base;
}

struct ThreadClone {
    fz_context* ctx = nullptr;
    ~ThreadClone()
    {
        if (ctx) fz_drop_context(ctx);
    }
};

} // namespace

fz_context* thread_context()
{
    thread_local ThreadClone clone;
    if (!clone.ctx) {
        fz_context* base = base_context();
        if (!base) throw AppError(QStringLiteral("PDF 엔진(MuPDF)을 초기화할 수 없습니다."));
        clone.ctx = fz_clone_context(base);
        if (!clone.ctx) throw AppError(QStringLiteral("PDF 엔진(MuPDF)을 초기화할 수 없습니다."));
        quiet(clone.ctx);
    }
    return clone.ctx;
}

void throw_caught(fz_context* ctx, SourceLocation where)
{
    // MuPDF's own message is English and terse ("no objects found"): the
    // user reads what failed first, MuPDF's reason after it.
    const char* msg = fz_caught_message(ctx);
    const QString reason = QString::fromUtf8(msg && *msg ? msg : "unknown error");
    throw AppError(QStringLiteral("PDF를 읽지 못했습니다. 파일이 손상되었거나 지원하지 않는 형식입니다 (MuPDF: %1)").arg(reason),
                   where);
}

} // namespace xp
