// GoogleTest entry point for widget tests (offscreen platform, set by CTest).
#include "gui/DetachedWorkers.h"

#include <QApplication>
#include <QEvent>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // As the program's entry point does: workers a tab detached (a page
    // drawing aborted at a reset) end first, and delete themselves, before
    // the application goes; on a loaded machine one may still run after the
    // last test, and the leak checker would count it.
    xp::wait_for_detached_workers(10000);
    QCoreApplication::processEvents();   // their finished signals, queued here
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return rc;
}
