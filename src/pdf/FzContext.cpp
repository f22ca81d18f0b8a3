#include "pdf/FzContext.h"

#include "core/AppError.h"

#include <mupdf/fitz.h>

#include <QString>
#include <QThreadStorage>
#include <array>
#include <mutex>
#include <thread>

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

// The clone of a thread, dropped when the thread ends. Qt's thread storage
// owns it: a thread_local with a destructor is not safe here, because with
// MinGW's emulated TLS the thread's thread_local memory is freed before
// such destructors run (the destructor then drops a dangling pointer and
// the thread never ends).
struct ThreadClone {
    fz_context* ctx = nullptr;
    ~ThreadClone();
};

// The calling thread's clone for the fast path; a plain pointer, so it has no
// destructor of its own. Set and cleared together with the thread's
// ThreadClone.
thread_local fz_context* t_clone = nullptr;

ThreadClone::~ThreadClone()
{
    // Qt may end an adopted (non-Qt) thread's storage on another thread:
    // only the owner's pointer is cleared.
    if (t_clone == ctx) t_clone = nullptr;
    if (ctx) fz_drop_context(ctx);
}

// Never destroyed, like the base context: a thread that ends during process
// exit still drops its clone.
QThreadStorage<ThreadClone*>& clones()
{
    static auto* storage = new QThreadStorage<ThreadClone*>;
    return *storage;
}

// The main thread's clone is not left to Qt's thread storage, which frees
// the main thread's entries only when a QCoreApplication ends (a program
// without one, such as the fuzz replay, would never free it). A plain static
// object drops it at exit instead: its destructor runs once, on the thread
// that ends the process, and is no thread_local destructor. Defined after
// g_locks, so the locks it takes while dropping are still alive then.
const std::thread::id g_main_thread = std::this_thread::get_id();

struct MainClone {
    fz_context* ctx = nullptr;
    ~MainClone()
    {
        if (!ctx) return;
        if (t_clone == ctx) t_clone = nullptr;
        fz_drop_context(ctx);
        // ctx stays set: a late call on the main thread then takes a clone
        // through the thread storage instead.
    }
};
MainClone g_main_clone;

} // namespace

fz_context* thread_context()
{
    if (t_clone) return t_clone;
    fz_context* base = base_context();
    if (!base) throw AppError(QStringLiteral("PDF 엔진(MuPDF)을 초기화할 수 없습니다."));
    fz_context* ctx = fz_clone_context(base);
    if (!ctx) throw AppError(QStringLiteral("PDF 엔진(MuPDF)을 초기화할 수 없습니다."));
    quiet(ctx);
    if (std::this_thread::get_id() == g_main_thread && !g_main_clone.ctx)
        g_main_clone.ctx = ctx;
    else
        clones().setLocalData(new ThreadClone{ctx});
    t_clone = ctx;
    return ctx;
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
