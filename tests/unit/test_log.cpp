// The log: record format, whole records from many threads, stack traces.

#include "TestUtil.h"
#include "core/AppError.h"
#include "core/Log.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {
// Writes through the log's free functions into a file in a temporary folder, closes the log, then
// reads the file back and checks its text. The record format test compares raw lines; the thread
// and trace tests first pass the file through records_of(), which rebuilds one string per record.
// No log handle is passed around, so each test opens the log on its own path and closes it before
// reading.
const QRegularExpression kRecordStart(
    QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - (INFO|WARNING|ERROR) - )"));

// The log's line ending: CR LF on Windows, LF elsewhere.
QString eol()
{
    return xp::test::platform_text(QStringLiteral("\n"));
}

QStringList records_of(QString text)
{
    // Every record ends with a line ending.
    EXPECT_TRUE(text.endsWith(eol()));
    // Without this chop, split() would yield an empty last element, and the loop would add it to
    // the last record as a trailing LF.
    text.chop(eol().size());
    // A record starts at a line that begins with a timestamp; its lines are
    // joined with LF here.
    QStringList records;
    for (const QString& line : text.split(eol())) {
        // The isEmpty() test keeps last() from being called on an empty list: a first line without
        // a timestamp becomes a record of its own.
        if (kRecordStart.match(line).hasMatch() || records.isEmpty())
            records << line;
        else
            records.last() += QLatin1Char('\n') + line;
    }
    return records;
}
} // namespace

TEST(Log, RecordFormatAndAppending)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.log"));
    // Text already in the file must survive open(), which shows that the log appends.
    xp::test::write_file(path, xp::test::platform_bytes("earlier record\n"));
    ASSERT_TRUE(xp::log::open(path));
    xp::log::info(QStringLiteral("한국어 메시지"));
    xp::log::warning(QStringLiteral("two\nlines"));
    xp::log::error(QStringLiteral("e"));
    xp::log::close();

    const QString text = QString::fromUtf8(xp::test::read_file(path));
    // prepend() puts the words in front of the line ending, giving "earlier record" plus the
    // platform's ending.
    ASSERT_TRUE(text.startsWith(eol().prepend(QStringLiteral("earlier record"))));
    const QStringList lines = text.split(eol());
    ASSERT_EQ(lines.size(), 6);   // 1 old + 4 new lines + empty after the last line feed
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - INFO - 한국어 메시지$)"))
                    .match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" - WARNING - two")));
    // The second line of a message is written bare, without timestamp or level; records_of()
    // relies on this.
    EXPECT_EQ(lines[3], QStringLiteral("lines"));
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral(" - ERROR - e")));
    EXPECT_EQ(lines[5], QString());
}

TEST(Log, RecordsFromEightThreadsNeverInterleave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.log"));
    ASSERT_TRUE(xp::log::open(path));
    constexpr int kThreads = 8;
    constexpr int kPerThread = 300;
    const QString body = QString(200, QLatin1Char('x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; body can be a reference because the
        // threads are joined while it still exists.
        threads.emplace_back([t, &body] {
            for (int i = 0; i < kPerThread; ++i)
                xp::log::info(QStringLiteral("T%1 #%2 start\n%3\nT%1 #%2 end").arg(t).arg(i).arg(body));
        });
    }
    for (auto& th : threads) th.join();
    xp::log::close();

    QStringList records = records_of(QString::fromUtf8(xp::test::read_file(path)));
    ASSERT_EQ(records.size(), kThreads * kPerThread);
    // The back references \1 and \2 require the start and end lines to carry the same thread and
    // message number, with all 200 x between them. The order of the 8 * 300 = 2400 records is left
    // open.
    const QRegularExpression whole(
        QStringLiteral(R"(^.* - INFO - T(\d+) #(\d+) start\nx{200}\nT\1 #\2 end$)"));
    for (const QString& r : records) ASSERT_TRUE(whole.match(r).hasMatch()) << r.toStdString();
}

TEST(Log, TraceRecordNamesWhereKindAndMessage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.log"));
    ASSERT_TRUE(xp::log::open(path));
    try {
        throw xp::AppError(QStringLiteral("디스크 오류"));
    } catch (const std::exception& e) {
        xp::log::error_with_trace(QStringLiteral("Batch Merge Error: "), e);
        // With an empty prefix and false, the traceback follows the level directly, as records[1]
        // checks below.
        xp::log::error_with_trace(QString(), e, false);
    }
    try {
        throw std::out_of_range("index 7");
    } catch (const std::exception& e) {
        xp::log::error_with_trace(QStringLiteral("X: "), e);
    }
    xp::log::close();
    const QStringList records = records_of(QString::fromUtf8(xp::test::read_file(path)));
    ASSERT_EQ(records.size(), 3);
    EXPECT_TRUE(records[0].contains(QStringLiteral(" - ERROR - Batch Merge Error: 디스크 오류\nTraceback")));
    // The place relative to the source tree, not the build machine's folder.
    EXPECT_TRUE(records[0].contains(QStringLiteral("\n  File \"tests/unit/test_log.cpp\", line ")))
        << records[0].toStdString();
    EXPECT_TRUE(records[0].endsWith(QStringLiteral("xp::AppError: 디스크 오류")));
    EXPECT_TRUE(records[1].contains(QStringLiteral(" - ERROR - Traceback")));
    EXPECT_TRUE(records[2].endsWith(QStringLiteral("std::out_of_range: index 7")));
}
