#pragma once
// Waiting inside GoogleTest for something the event loop brings about.
// (Qt's QTRY_* macros report to QTest's own result log, which GoogleTest
// never sees: a timed-out QTRY inside a TEST silently passes.)
//   ASSERT_TRUE(xp::test::wait_for([&] { return spy.count() == 1; }, 5000));

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace xp::test {

template <typename Predicate>
bool wait_for(Predicate done, int timeout_ms = 5000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

} // namespace xp::test
