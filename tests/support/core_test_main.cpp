// GoogleTest entry point for engine tests: a QCoreApplication exists so that
// queued signals, QThread and QTimer work inside tests.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
