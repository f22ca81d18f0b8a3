// Standard dialogs speak Korean once Qt's own translation is installed:
// message-box buttons and the file dialog's accept and cancel buttons.
#include "app/QtTranslation.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// The visible text of a button label: "예(&Y)" reads "예(Y)".
QString shown(const QAbstractButton* b) { return b ? QString(b->text()).remove(QLatin1Char('&')) : QString(); }

// GoogleTest builds a new fixture object for each test, so each test installs its own translator
// and takes it out again. Tests that run later in the same process then see the labels they would
// see without it.
class KoreanDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This happens before the test body builds its dialog, so the standard buttons take their
        // text from this translator.
        translator = xp::install_qt_korean_translation();
        // A failed assertion here skips the test body, but TearDown still runs, with the pointer
        // at null.
        ASSERT_NE(translator, nullptr) << "qtbase_ko.qm not found (package qt6-translations-l10n)";
    }
    void TearDown() override
    {
        if (!translator) return;
        // The fixture owns the translator. It is taken out of the application first and deleted
        // after that.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QTranslator* translator = nullptr;
};

TEST_F(KoreanDialogs, MessageBoxButtons)
{
    struct Case {
        QMessageBox::StandardButton button;
        QString text;
    };
    // The box needs every button the table asks for: button() returns null for one that was not
    // added, and shown() turns that into an empty string, which fails the check.
    QMessageBox box(QMessageBox::Question, QStringLiteral("초기화"), QStringLiteral("닫으시겠습니까?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok |
                        QMessageBox::Save | QMessageBox::Open);
    // Only the start of the label is compared, because a mnemonic may follow the word: "예(&Y)"
    // becomes "예(Y)", which starts with "예".
    for (const Case& c : {Case{QMessageBox::Yes, QStringLiteral("예")}, Case{QMessageBox::No, QStringLiteral("아니요")},
                          Case{QMessageBox::Cancel, QStringLiteral("취소")}, Case{QMessageBox::Ok, QStringLiteral("확인")},
                          Case{QMessageBox::Save, QStringLiteral("저장")}, Case{QMessageBox::Open, QStringLiteral("열기")}})
        EXPECT_TRUE(shown(box.button(c.button)).startsWith(c.text))
            << shown(box.button(c.button)).toStdString() << " should read " << c.text.toStdString();
}

TEST_F(KoreanDialogs, FileDialogButtons)
{
    struct Case {
        QFileDialog::AcceptMode mode;
        QString accept;
    };
    // A new dialog is built for each mode, since the accept button is a different standard button
    // in each.
    for (const Case& c : {Case{QFileDialog::AcceptOpen, QStringLiteral("열기")},
                          Case{QFileDialog::AcceptSave, QStringLiteral("저장")}}) {
        // Qt's own dialog, the one a desktop without a platform dialog gets.
        QFileDialog dialog(nullptr, QStringLiteral("JSONL 저장"));
        // Set before show(), so that the dialog is made of Qt widgets and findChild() has a button
        // box to find.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(c.mode);
        dialog.show();
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        // The lookup has to follow the mode: the button box returns null for a standard button it
        // does not hold.
        const QPushButton* accept = buttons->button(c.mode == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                                        : QDialogButtonBox::Save);
        ASSERT_NE(accept, nullptr);
        EXPECT_TRUE(shown(accept).startsWith(c.accept)) << shown(accept).toStdString();
        EXPECT_TRUE(shown(buttons->button(QDialogButtonBox::Cancel)).startsWith(QStringLiteral("취소")));
        dialog.close();
    }
}

} // namespace
