#pragma once
// The MuPDF context of the calling thread. One base fz_context with locking
// callbacks exists for the whole process; every thread works in its own clone
// of it, made on first use and dropped when the thread ends (the main
// thread's at process exit). Documents, pages and pixmaps may move between
// threads but are used by one thread at a time. Any thread.
//
// fz_try/fz_catch are setjmp/longjmp: no C++ object with a destructor may
// live inside an fz_try block. Code that calls MuPDF keeps the fz_try block
// free of such objects, records the failure in fz_catch and calls
// throw_caught() after the block, where unwinding is safe.

#include "core/AppError.h"

struct fz_context;

namespace xp {

fz_context* thread_context();

// Throws xp::AppError with the message of the error MuPDF caught last on ctx.
[[noreturn]] void throw_caught(fz_context* ctx,
                               SourceLocation where = SourceLocation::current());

} // namespace xp
