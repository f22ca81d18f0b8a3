/*
 * Lets the user collect PDF files in a table, pick an output folder and run the batch over them.
 * toggle_execution checks the inputs and calls start_run, which locks the controls, creates a
 * BatchProcessThread and connects its signals. The worker addresses files by row number, so the
 * order of the table must stay fixed during a run. on_batch_finished or on_batch_error ends the
 * run and unlocks the controls. The worker object outlives its run, so _run_active, not the
 * pointer, tells whether a run is on.
 */
#include "tabs/batch/BatchTab.h"

#include "batch/BatchMeter.h"
#include "batch/BatchPipeline.h"
#include "gui/DetachedWorkers.h"
#include "gui/Dialogs.h"
#include "core/ConfigManager.h"
#include "tabs/batch/BatchProcessThread.h"
#include "tabs/batch/BatchSettingsDialog.h"

#include "batch/BatchManifest.h"
#include "core/AppError.h"
#include "spacing/JudgementRun.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// The file's identity (its canonical path), kept beside the path as given.
constexpr int kInputKeyRole = Qt::UserRole + 1;
const QString kRunStyle = QStringLiteral("font-weight: bold; color: blue;");
const QString kStopStyle = QStringLiteral("font-weight: bold; color: red;");

QTableWidgetItem* read_only_item(const QString& text)
{
    // Table items are editable by default; without this a user could overtype a file name or a
    // status that run_statuses later reads back.
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Used for new rows and again at the start of a run, where a fresh item also drops the colour and
// tool tip left by the run before.
QTableWidgetItem* waiting_item()
{
    QTableWidgetItem* item = read_only_item(QStringLiteral("대기"));
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}
} // namespace

BatchTab::BatchTab(xp::ConfigManager& config_manager, xp::TabHost* main_window)
    : config_manager(config_manager), main_window(main_window)
{
    // Without this the widget gets no drag or drop events.
    setAcceptDrops(true);
    init_ui();
}

void BatchTab::init_ui()
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();

    btn_add_files = new QPushButton(QStringLiteral("파일 추가"), this);
    btn_out_dir = new QPushButton(QStringLiteral("출력 폴더"), this);
    line_out_dir = new QLineEdit(this);
    line_out_dir->setReadOnly(true);
    line_out_dir->setPlaceholderText(QStringLiteral("출력 폴더를 선택하세요..."));
    btn_settings = new QPushButton(QStringLiteral("배치 설정"), this);
    btn_run = new QPushButton(QStringLiteral("실행"), this);
    btn_run->setStyleSheet(kRunStyle);
    chk_skip_done = new QCheckBox(QStringLiteral("완료된 파일 건너뛰기"), this);
    chk_skip_done->setToolTip(QStringLiteral(
        "출력 폴더의 기록(xhtmlprep-batch.json)을 보고, 같은 설정으로 이미 끝난 파일은 건너뛰고 "
        "중단된 파일은 멈춘 단계부터 이어서 처리합니다."));
    // Set before the toggled signal is connected below, so that showing the stored value does not
    // trigger a save.
    chk_skip_done->setChecked(xp::batch_skip_done(config_manager));

    top->addWidget(btn_add_files);
    top->addWidget(btn_out_dir);
    top->addWidget(line_out_dir, 1);
    top->addWidget(chk_skip_done);
    top->addWidget(btn_settings);
    top->addWidget(btn_run);
    layout->addLayout(top);

    table = new QTableWidget(0, 3, this);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("PDF 파일명"), QStringLiteral("상태"), QStringLiteral("관리")});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(table, 1);
    lbl_progress = new QLabel(this);
    layout->addWidget(lbl_progress);

    connect(btn_add_files, &QPushButton::clicked, this, &BatchTab::add_files);
    connect(btn_out_dir, &QPushButton::clicked, this, &BatchTab::select_out_dir);
    connect(btn_settings, &QPushButton::clicked, this, &BatchTab::open_settings);
    connect(btn_run, &QPushButton::clicked, this, &BatchTab::toggle_execution);
    connect(chk_skip_done, &QCheckBox::toggled, this, &BatchTab::save_skip_done);
}

// The value is set before the save, so a failed write still leaves the choice in force in memory,
// where the worker asks for it when its run begins.
void BatchTab::save_skip_done(bool on)
{
    config_manager.set_value(xp::kSkipDoneKey, on);
    try {
        config_manager.save_settings();
    } catch (const std::exception& e) {
        xp::dialogs().critical(this, QStringLiteral("저장 실패"),
                               QStringLiteral("설정을 저장하지 못했습니다:\n") + xp::error_message(e));
    }
}

void BatchTab::add_files()
{
    // The folder of the file added last, else the last folder a dialog gave.
    QString last_file;
    if (const int rows = table->rowCount(); rows > 0 && table->item(rows - 1, 0))
        last_file = table->item(rows - 1, 0)->data(Qt::UserRole).toString();
    const QStringList paths = xp::dialogs().open_files(this, QStringLiteral("PDF 파일 추가"),
                                                       xp::dialog_start_folder(last_file),
                                                       QStringLiteral("PDF Files (*.pdf)"));
    // A cancelled dialog gives an empty list, on which first() must not be called.
    if (!paths.isEmpty()) xp::remember_dialog_path(paths.first());
    for (const QString& p : paths) append_file_to_table(p);
}

void BatchTab::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers a drop only if the drag was accepted on entry. The file type is not checked
    // until dropEvent.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void BatchTab::dropEvent(QDropEvent* event)
{
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        // A URL that is not a local file gives an empty path and fails this test, as other file
        // types do. Lowering the case lets ".PDF" through.
        if (path.toLower().endsWith(QStringLiteral(".pdf"))) append_file_to_table(path);
    }
    event->acceptProposedAction();
}

void BatchTab::append_file_to_table(const QString& path)
{
    // The same file through another spelling of its path (a symbolic link,
    // "./") is the same file.
    const QString key = xp::batch_input_key(path);
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* item = table->item(r, 0);
        // A file already in the table is passed over without a message; its row and status stay as
        // they are.
        if (item && item->data(kInputKeyRole).toString() == key) return;
    }
    const int row = table->rowCount();
    table->insertRow(row);

    QTableWidgetItem* name = read_only_item(QFileInfo(path).fileName());
    // Rows show the name; the tool tip tells which file it is.
    name->setToolTip(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    // Two roles with separate uses: the path as given is what row_paths hands to the worker, the
    // key serves only to detect duplicates.
    name->setData(Qt::UserRole, path);
    name->setData(kInputKeyRole, key);
    table->setItem(row, 0, name);
    table->setItem(row, 1, waiting_item());
    table->setCellWidget(row, 2, new QPushButton(QStringLiteral("삭제"), table));
    connect_delete_button(row);
}

// The handler captures the row number by value, so it goes stale when a row above is removed.
// After removing row 1, the button from row 2 sits in row 1 and has to be connected again with 1.
void BatchTab::connect_delete_button(int row)
{
    auto* button = qobject_cast<QPushButton*>(table->cellWidget(row, 2));
    if (!button) return;
    // The old connection must go first, otherwise one click would call remove_file twice, with the
    // old and the new number.
    button->disconnect();
    connect(button, &QPushButton::clicked, this, [this, row] { remove_file(row); });
}

void BatchTab::remove_file(int row)
{
    if (row < 0 || row >= table->rowCount()) return;
    table->removeRow(row);
    // Every button again removes its own row.
    for (int r = 0; r < table->rowCount(); ++r) connect_delete_button(r);
}

void BatchTab::select_out_dir()
{
    const QString dir = xp::dialogs().existing_directory(this, QStringLiteral("출력 폴더 선택"),
                                                         xp::dialog_start_folder(out_dir, true));
    // An empty answer means the dialog was cancelled; the folder chosen before stays.
    if (dir.isEmpty()) return;
    xp::remember_dialog_path(dir, true);
    out_dir = dir;
    // Only the display uses native separators; out_dir keeps the form the dialog returned.
    line_out_dir->setText(QDir::toNativeSeparators(dir));
}

void BatchTab::open_settings()
{
    BatchSettingsDialog dialog(config_manager, this);
    // The result is not needed, because the dialog stores its values itself when accepted.
    dialog.exec();
}

// One button both starts and stops. While a run is on, a click only asks the worker to stop;
// otherwise the checks below run in order, and the first that fails shows its message and leaves
// everything unlocked.
void BatchTab::toggle_execution()
{
    if (worker && _run_active) {
        worker->stop();
        btn_run->setText(QStringLiteral("실행 취소 중..."));
        // Stays disabled until the worker reports its end and unlock_ui enables it again, so the
        // stop is requested once.
        btn_run->setEnabled(false);
        return;
    }
    if (table->rowCount() == 0) {
        xp::dialogs().warning(this, QStringLiteral("경고"), QStringLiteral("처리할 PDF 파일을 추가해주세요."));
        return;
    }
    if (out_dir.isEmpty()) {
        xp::dialogs().warning(this, QStringLiteral("경고"), QStringLiteral("출력 폴더를 지정해주세요."));
        return;
    }
    // Found before any file is extracted, not after each extraction.
    const QString folder_problem = xp::output_folder_problem(out_dir);
    if (!folder_problem.isEmpty()) {
        xp::dialogs().warning(this, QStringLiteral("경고"), folder_problem);
        return;
    }
    const QStringList colliding = xp::colliding_batch_inputs(row_paths());
    if (!colliding.isEmpty()) {
        xp::dialogs().warning(this, QStringLiteral("경고"), xp::collision_message(colliding));
        return;
    }
    // "local" sends no request: it needs no prompt.
    if (config_manager.text("batch_prompt_key").isEmpty() && xp::judge_mode(config_manager) != xp::JudgeMode::Local) {
        xp::dialogs().information(this, QStringLiteral("안내"),
                                  QStringLiteral("[배치 설정]에서 LLM 프롬프트를 먼저 선택해주세요."));
        // The run does not start by itself after the settings close; the user presses the button
        // again, and all checks are repeated.
        open_settings();
        return;
    }
    start_run();
}

// Puts the tab into its running state: locks the controls, clears the results of the last run,
// replaces the worker and starts it.
void BatchTab::start_run()
{
    btn_add_files->setEnabled(false);
    btn_out_dir->setEnabled(false);
    btn_settings->setEnabled(false);
    chk_skip_done->setEnabled(false);
    const QStringList files = row_paths();
    // Files can still be dropped during a run and land behind these rows. The number taken here
    // lets run_statuses keep them out of the summary.
    _run_rows = int(files.size());
    _run_tokens = xp::TokenUsage();
    _run_counts = xp::JudgeCounts();
    _run_unreachable = false;
    lbl_progress->clear();
    for (int r = 0; r < table->rowCount(); ++r) {
        table->setItem(r, 1, waiting_item());
        // Removing a row would shift the ones below it, and the worker's later reports would land
        // on the wrong files.
        if (QWidget* button = table->cellWidget(r, 2)) button->setEnabled(false);
    }
    btn_run->setText(QStringLiteral("중지"));
    btn_run->setStyleSheet(kStopStyle);

    // The previous worker has reported its end; its thread may still be
    // returning from run(), and a running QThread must not be destroyed.
    if (worker) {
        if (worker->isRunning())
            connect(worker.data(), &QThread::finished, worker.data(), &QObject::deleteLater);
        else
            delete worker.data();
    }
    // The list comes from row_paths in table order, so index i in the worker is row i here.
    worker = create_worker(files);
    connect(worker.data(), &BatchProcessThread::status_signal, this, &BatchTab::update_status);
    connect(worker.data(), &BatchProcessThread::detail_signal, this, &BatchTab::show_detail);
    connect(worker.data(), &BatchProcessThread::progress_signal, this, &BatchTab::show_progress);
    // Only remembered here; on_batch_finished shows the latest values. With the tab as context the
    // lambda runs in the tab's thread, although the worker emits from its own.
    connect(worker.data(), &BatchProcessThread::counts_signal, this,
            [this](const xp::JudgeCounts& counts, bool unreachable) {
                _run_counts = counts;
                _run_unreachable = unreachable;
            });
    connect(worker.data(), &BatchProcessThread::finished_signal, this, &BatchTab::on_batch_finished);
    connect(worker.data(), &BatchProcessThread::error_signal, this, &BatchTab::on_batch_error);
    _run_active = true;
    // Started only after every connection is made, so that no early report is lost.
    worker->start();
}

// Returns the paths in row order, which is the numbering the worker's signals use.
QStringList BatchTab::row_paths() const
{
    QStringList paths;
    for (int r = 0; r < table->rowCount(); ++r) paths << table->item(r, 0)->data(Qt::UserRole).toString();
    return paths;
}

// The tab is the parent, so a worker that is still its child is deleted along with it.
BatchProcessThread* BatchTab::create_worker(const QStringList& files)
{
    return new BatchProcessThread(files, out_dir, config_manager, this);
}

void BatchTab::update_status(int row, const QString& status_text)
{
    // A row without a status item is ignored.
    QTableWidgetItem* item = table->item(row, 1);
    if (!item) return;
    item->setText(status_text);
    item->setForeground(QBrush(status_colour(status_text)));
}

// The order of the tests decides: a status recognised as failed or incomplete keeps red or orange
// even if its text also contains the word for done.
QColor BatchTab::status_colour(const QString& status_text)
{
    if (xp::is_batch_failure(status_text)) return Qt::red;
    if (xp::is_batch_incomplete(status_text)) return QColor(0xff, 0x8c, 0x00);   // orange
    if (status_text.contains(QStringLiteral("완료"))) return Qt::blue;
    if (status_text == xp::kBatchStopped) return Qt::gray;
    return Qt::black;
}

void BatchTab::show_detail(int row, const QString& detail)
{
    // The tool tip sits on the status item, whose text update_status changes in place, so the
    // detail survives the status that follows it. The next run replaces the item and with it the
    // detail.
    if (QTableWidgetItem* item = table->item(row, 1)) item->setToolTip(detail);
}

QStringList BatchTab::run_statuses() const
{
    QStringList statuses;
    // The smaller of the two numbers keeps the loop inside the table and leaves out rows appended
    // after the start.
    for (int r = 0; r < std::min(_run_rows, table->rowCount()); ++r)
        statuses << (table->item(r, 1) ? table->item(r, 1)->text() : QString());
    return statuses;
}

void BatchTab::show_progress(double seconds_left, const xp::TokenUsage& tokens)
{
    _run_tokens = tokens;
    // A negative time means unknown and blanks the label. The tokens are kept either way, for the
    // closing summary.
    lbl_progress->setText(seconds_left < 0 ? QString() : xp::time_left_text(seconds_left));
}

// Also the end of a stopped run; batch_end tells the cases apart from the statuses.
void BatchTab::on_batch_finished()
{
    // The state is reset before the message is shown, so job_running is already false and the
    // controls are usable by then.
    _run_active = false;
    unlock_ui();
    lbl_progress->clear();
    // The table texts are the record of the outcome. The worker sends finished_signal after the
    // pipeline has returned, so statuses queued before it are already in the table.
    const QStringList statuses = run_statuses();
    QString summary = xp::batch_summary_text(statuses);
    // Parts without data are left out: a run that booked no reply gets no token line.
    if (!_run_counts.empty()) summary += QLatin1Char('\n') + _run_counts.text();
    if (!_run_tokens.empty()) summary += QLatin1Char('\n') + _run_tokens.text();
    if (_run_unreachable) summary += QStringLiteral("\n\n") + xp::server_unreachable_hint();
    switch (xp::batch_end(statuses)) {
    case xp::BatchEnd::AllDone: xp::dialogs().information(this, QStringLiteral("완료"), summary); break;
    case xp::BatchEnd::SomeFailed: xp::dialogs().warning(this, QStringLiteral("완료"), summary); break;
    case xp::BatchEnd::Stopped: xp::dialogs().information(this, QStringLiteral("중지"), summary); break;
    }
}

// Takes the place of on_batch_finished when the pipeline threw. The rows keep the last status they
// received, and no summary is built from them.
void BatchTab::on_batch_error(const QString& err_msg)
{
    _run_active = false;
    unlock_ui();
    lbl_progress->clear();
    xp::dialogs().critical(this, QStringLiteral("오류"),
                           QStringLiteral("일괄 처리 중 치명적인 오류가 발생했습니다:\n") + err_msg);
}

// Reverses every lock of start_run and also enables the run button, which a stop request had
// disabled.
void BatchTab::unlock_ui()
{
    btn_add_files->setEnabled(true);
    btn_out_dir->setEnabled(true);
    btn_settings->setEnabled(true);
    chk_skip_done->setEnabled(true);
    btn_run->setEnabled(true);
    btn_run->setText(QStringLiteral("실행"));
    btn_run->setStyleSheet(kRunStyle);
    for (int r = 0; r < table->rowCount(); ++r)
        if (QWidget* button = table->cellWidget(r, 2)) button->setEnabled(true);
}

bool BatchTab::job_running() const
{
    // The pointer alone is not enough, since the worker is kept until the next start.
    return worker && _run_active;
}

// Asks the worker to stop and gives it a tenth of a second, so closing hardly blocks the window. A
// worker that ends in time stays a child of the tab.
void BatchTab::close_tab()
{
    if (!worker || !worker->isRunning()) return;
    worker->stop();
    if (worker->wait(100)) return;
    // Still inside a stage (an LLM request may take minutes): leave it to
    // end on its own and let the entry point wait for it at exit.
    disconnect(worker.data(), nullptr, this, nullptr);
    xp::detach_worker(worker.data());
    // From here on the tab no longer touches the worker, and job_running reports false.
    worker = nullptr;
    _run_active = false;
}
