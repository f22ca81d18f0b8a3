// The program's own open and save dialogs (Qt's, as the Windows program
// uses them) with a folder and a file name in Hangul and spaces: the path
// the user picks is the path the program gets.

#include "gui/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Types `name` into the file dialog that opens next and accepts it.
void answer_next_file_dialog(const QString& name)
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, name] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll->stop();
        poll->deleteLater();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    poll->start();
}

struct DialogCase {
    const char* name;
    bool save;
};

class WindowsDialogs : public ::testing::TestWithParam<DialogCase> {};

TEST_P(WindowsDialogs, HangulFolderAndFileNameComeBackAsPicked)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("작업 폴더/2024년 보고서"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file_name = QStringLiteral("보고서 2024 최종 (검토본).pdf");
    const QString expected = folder + QLatin1Char('/') + file_name;
    if (!GetParam().save) {
        QFile f(expected);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.7\n");
    }
    xp::Dialogs dialogs;
    answer_next_file_dialog(file_name);
    const QString picked = GetParam().save
                               ? dialogs.save_file(nullptr, QStringLiteral("XHTML 저장"), folder, QStringLiteral("PDF (*.pdf)"))
                               : dialogs.open_file(nullptr, QStringLiteral("PDF 열기"), folder, QStringLiteral("PDF (*.pdf)"));
    EXPECT_EQ(QDir::cleanPath(picked), QDir::cleanPath(expected));
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsDialogs,
                         ::testing::Values(DialogCase{"open", false}, DialogCase{"save", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
