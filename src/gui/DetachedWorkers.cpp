/*
 * Keeps one process-wide list of threads cut loose from their parent, so that they can be counted
 * and waited for later. Entries are not removed: a QPointer turns null when its thread object is
 * deleted, and both readers skip null ones.
 */
#include "gui/DetachedWorkers.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QThread>

namespace xp {

namespace {
QList<QPointer<QThread>>& detached()
{
    static QList<QPointer<QThread>> list;
    return list;
}
} // namespace

void detach_worker(QThread* worker)
{
    if (!worker) return;
    // Without this the parent's destructor would delete the thread while it still runs.
    worker->setParent(nullptr);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    detached().append(QPointer<QThread>(worker));
}

bool wait_for_detached_workers(int timeout_ms)
{
    // One deadline covers all the waits: with 3000 ms, a first worker that takes 2000 leaves 1000
    // for the next.
    QDeadlineTimer deadline(timeout_ms);
    bool all_done = true;
    for (const QPointer<QThread>& w : detached()) {
        if (w && !w->wait(deadline)) all_done = false;
    }
    return all_done;
}

int running_detached_workers()
{
    int n = 0;
    for (const QPointer<QThread>& w : detached())
        if (w && w->isRunning()) ++n;
    return n;
}

} // namespace xp
