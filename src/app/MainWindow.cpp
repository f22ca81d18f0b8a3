#include "app/MainWindow.h"

#include "app/KeyMap.h"
#include "app/SettingsDialog.h"
#include "gui/Dialogs.h"
#include "gui/DropRouting.h"
#include "core/ConfigManager.h"
#include "tabs/batch/BatchTab.h"
#include "tabs/pdf/PdfTab.h"
#include "tabs/xhtml/CodeEditor.h"
#include "tabs/xhtml/XhtmlTab.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>


MainWindow::MainWindow(xp::ConfigManager& config_manager) : config_manager(config_manager)
{
    // "[*]": Qt shows a "*" there while the XHTML tab holds unsaved edits.
    setWindowTitle(QStringLiteral("PDF to XHTML & 전처리 툴[*]"));
    resize(1100, 800);
    setAcceptDrops(true);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(5, 5, 5, 5);
    tabs = new QTabWidget(central);
    layout->addWidget(tabs);
    setCentralWidget(central);

    pdf_tab = new PdfTab(config_manager, this);
    xhtml_tab = new XhtmlTab(config_manager, this);
    batch_tab = new BatchTab(config_manager, this);
    tabs->addTab(pdf_tab, QStringLiteral("1. PDF 변환 (단일)"));
    tabs->addTab(xhtml_tab, QStringLiteral("2. XHTML 정리 (LLM)"));
    tabs->addTab(batch_tab, QStringLiteral("3. 일괄 처리 (Batch)"));

    btn_settings = new QPushButton(QStringLiteral("\u2699\uFE0F API/프롬프트 설정"), tabs);
    btn_settings->setCursor(Qt::PointingHandCursor);
    tabs->setCornerWidget(btn_settings, Qt::TopRightCorner);
    connect(btn_settings, &QPushButton::clicked, this, &MainWindow::open_settings);

    pdf_status = QStringLiteral("준비 완료");
    statusBar()->showMessage(pdf_status);
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::show_status_of_tab);

    KeyMap::install(*this);

    config_manager.set_store_unavailable_listener([this] {
        statusBar()->showMessage(QStringLiteral(
            "자격 증명 저장소를 사용할 수 없어 API 키는 이번 실행 동안만 보관됩니다."));
        if (settings_dialog) settings_dialog->show_key_note();
    });
    connect(xhtml_tab->text_preview->document(), &QTextDocument::modificationChanged, this,
            &QWidget::setWindowModified);
}

MainWindow::~MainWindow()
{
    config_manager.set_store_unavailable_listener({});
    xp::Dialogs::set_closing(false);
}

bool MainWindow::job_running() const
{
    return pdf_tab->export_running() || xhtml_tab->job_running() || batch_tab->job_running();
}

void MainWindow::show_status_message(const QString& text)
{
    // Kept even while another tab is current: a message that arrives on tab 1 appears when the
    // user returns to tab 0.
    pdf_status = text;
    if (tabs->currentIndex() == 0) statusBar()->showMessage(text);
}

void MainWindow::show_status_now(const QString& text)
{
    statusBar()->showMessage(text);
}

void MainWindow::show_status_of_tab(int index)
{
    statusBar()->showMessage(index == 0 ? pdf_status : QStringLiteral("준비 완료"));
}

void MainWindow::open_in_xhtml_tab(const QString& path)
{
    tabs->setCurrentIndex(1);
    xhtml_tab->load_xhtml(path);
}

void MainWindow::open_settings()
{
    SettingsDialog dialog(config_manager, this, this);
    settings_dialog = &dialog;
    dialog.exec();
}

bool MainWindow::route_drop(const QList<QUrl>& urls)
{
    const xp::DropDecision d = xp::decide_drop(tabs->currentIndex(), urls);
    using Target = xp::DropDecision::Target;
    switch (d.target) {
    // first() needs a non-empty list, so decide_drop must supply a path with this target.
    case Target::LoadPdf: pdf_tab->load_pdf(d.paths.first()); break;
    case Target::LoadXhtml: xhtml_tab->load_xhtml(d.paths.first()); break;
    case Target::AppendToBatch:
        for (const QString& p : d.paths) batch_tab->append_file_to_table(p);
        break;
    case Target::None: break;
    }
    return d.accepted;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Any URL is let in here; whether it suits the current tab is decided at the drop.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        QMainWindow::dragEnterEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (route_drop(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A job still at work (an export with its OCR, an LLM run, a batch) would
    // end without a word: ask first. 아니요 keeps everything running.
    if (job_running() && !xp::dialogs().question(this, QStringLiteral("닫기"),
                                                 QStringLiteral("작업이 진행 중입니다. 중지하고 닫을까요?"))) {
        event->ignore();
        return;
    }
    // Unsaved edits next: 취소 keeps the window open with nothing stopped.
    if (!xhtml_tab->maybe_save()) {
        event->ignore();
        return;
    }
    // From here on no tab shows a box: a stopped job's closing message (or a
    // result that arrives now) would stay on the screen without its window.
    xp::Dialogs::set_closing(true);
    // Each close_tab stops its worker and waits at most 100 ms; failures must
    // never keep the window open.
    try { pdf_tab->close_tab(); } catch (...) {}
    Q_EMIT tab_closed(0);
    try { xhtml_tab->close_tab(); } catch (...) {}
    Q_EMIT tab_closed(1);
    try { batch_tab->close_tab(); } catch (...) {}
    Q_EMIT tab_closed(2);
    event->accept();
}
