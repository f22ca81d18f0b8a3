#pragma once
// Workers that are still busy when their tab closes. Destroying a running
// QThread aborts the process, and a tab waits only briefly, so such a worker
// is detached: it loses its parent, deletes itself when it ends, and the
// entry point waits for it (bounded) before the objects it uses go away.
// GUI thread only.

class QThread;

namespace xp {

// Takes a running worker out of its parent's ownership; it deletes itself
// when it finishes.
void detach_worker(QThread* worker);

// Waits up to timeout_ms in total for every detached worker to end. True
// when none is left running.
bool wait_for_detached_workers(int timeout_ms);

// Detached workers that are still running.
int running_detached_workers();

} // namespace xp
