// Where the program's file dialogs start (the current file's folder, the
// last folder, kept between runs, else the user's Documents folder, never
// the folder the program was started in) and the places their sidebar
// offers by their Korean names.

#include "gui/Dialogs.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // A home folder of the test's own (Linux and the like): Documents,
        // Desktop and Downloads then lie inside it. Windows names its own.
        saved_home = qgetenv("HOME");
#ifndef Q_OS_WIN
        qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
#endif
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        ASSERT_FALSE(documents.isEmpty());
        ASSERT_TRUE(QDir().mkpath(documents));
        xp::set_dialog_folder_store(QString(), {});
    }
    void TearDown() override
    {
        xp::set_dialog_folder_store(QString(), {});
#ifndef Q_OS_WIN
        qputenv("HOME", saved_home);
#endif
    }

    QTemporaryDir root;
    QByteArray saved_home;
    QString documents;
};

TEST_F(FileDialogs, StartInTheCurrentFoldersThenTheLastThenDocuments)
{
    const QString work = QDir::cleanPath(root.filePath(QStringLiteral("작업 폴더")));
    const QString other = QDir::cleanPath(root.filePath(QStringLiteral("다른 폴더")));
    ASSERT_TRUE(QDir().mkpath(work));
    ASSERT_TRUE(QDir().mkpath(other));
    const QString current = work + QStringLiteral("/보고서.pdf");

    EXPECT_EQ(xp::dialog_start_folder(), documents) << "nothing opened yet";
    EXPECT_EQ(xp::dialog_start_folder(root.filePath(QStringLiteral("없는 폴더/a.pdf"))), documents);
    EXPECT_EQ(xp::dialog_start_folder(current), work);
    EXPECT_EQ(xp::dialog_start_folder(other, true), other);

    // What an earlier run kept comes back, and a newly picked folder is
    // handed to the store once.
    QStringList saved;
    xp::set_dialog_folder_store(other, [&](const QString& folder) { saved << folder; });
    EXPECT_EQ(xp::dialog_start_folder(), other);
    xp::remember_dialog_path(current);
    xp::remember_dialog_path(work + QStringLiteral("/다른 파일.pdf"));
    xp::remember_dialog_path(QString());
    EXPECT_EQ(saved, QStringList{work});
    EXPECT_EQ(xp::dialog_start_folder(), work);
    EXPECT_EQ(xp::dialog_start_folder(other, true), other) << "the current file's folder comes first";

    // A kept folder that is gone no longer counts.
    xp::set_dialog_folder_store(root.filePath(QStringLiteral("지워진 폴더")), {});
    EXPECT_EQ(xp::dialog_start_folder(), documents);
}

TEST_F(FileDialogs, SidebarOffersDesktopDocumentsAndDownloadsInKorean)
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    for (auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DownloadLocation})
        ASSERT_TRUE(QDir().mkpath(QStandardPaths::writableLocation(location)));
    std::vector<QString> labels;
    for (const xp::SidebarPlace& place : xp::dialog_sidebar_places())
        if (!place.label.isEmpty()) labels.push_back(place.label);
    EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("바탕 화면"), QStringLiteral("문서"), QStringLiteral("다운로드")}));

    // The dialog itself shows them by these names, also once it has looked
    // at the folders (which names them by their folder names again).
    QStringList shown;
    auto* poll = new QTimer;
    poll->setInterval(50);
    int ticks = 0;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || ++ticks < 10) return;
        poll->stop();
        poll->deleteLater();
        if (auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
            for (int row = 0; row < sidebar->model()->rowCount(); ++row)
                shown << sidebar->model()->index(row, 0).data().toString();
        }
        dialog->reject();
    });
    poll->start();
    xp::Dialogs dialogs;
    EXPECT_TRUE(dialogs.open_file(nullptr, QStringLiteral("PDF 열기"), documents, QStringLiteral("PDF (*.pdf)")).isEmpty());
    ASSERT_GE(shown.size(), 3) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shown.mid(0, 3), (QStringList{QStringLiteral("바탕 화면"), QStringLiteral("문서"), QStringLiteral("다운로드")}))
        << shown.join(QLatin1Char('|')).toStdString();
}

} // namespace
