#pragma once
// Third tab: a list of PDFs taken through extract, merge and judge into an
// output folder, one file after the other, with a status per file. GUI
// thread only; the work runs in a BatchProcessThread.

#include "spacing/JudgeCounts.h"
#include "spacing/TokenUsage.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace xp {
class ConfigManager;
class TabHost;
}

class BatchProcessThread;
class QCheckBox;
class QColor;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class BatchTab : public QWidget {
    Q_OBJECT
public:
    BatchTab(xp::ConfigManager& config_manager, xp::TabHost* main_window);

    // Ignores a path that the table already lists.
    void append_file_to_table(const QString& path);
    // Stops a running worker and waits for it at most 100 ms.
    void close_tab();
    // True from the start of a run until its worker reports the end.
    bool job_running() const;
    // Red for failures, orange for a file done with failed requests, blue
    // for done, grey for stopped, black while working.
    static QColor status_colour(const QString& status_text);

    xp::ConfigManager& config_manager;
    xp::TabHost* main_window;
    QString out_dir;
    // The worker of the latest run; null before the first run.
    QPointer<BatchProcessThread> worker;

    QPushButton* btn_add_files = nullptr;
    QPushButton* btn_out_dir = nullptr;
    QLineEdit* line_out_dir = nullptr;
    // "완료된 파일 건너뛰기" (batch_skip_done, on by default).
    QCheckBox* chk_skip_done = nullptr;
    QPushButton* btn_settings = nullptr;
    QPushButton* btn_run = nullptr;
    QTableWidget* table = nullptr;
    // Below the table while a run goes: "남은 시간 약 12분".
    QLabel* lbl_progress = nullptr;

public Q_SLOTS:
    void add_files();
    void select_out_dir();
    void open_settings();
    void toggle_execution();
    void remove_file(int row);
    void update_status(int row, const QString& status_text);
    // The row's status cell explains itself in a tool tip.
    void show_detail(int row, const QString& detail);
    void show_progress(double seconds_left, const xp::TokenUsage& tokens);
    void on_batch_finished();
    void on_batch_error(const QString& err_msg);
    void unlock_ui();
    // Stores the box's state in batch_skip_done and saves the settings.
    void save_skip_done(bool on);

protected:
    // The worker for one run over files (tests substitute scripted stages).
    virtual BatchProcessThread* create_worker(const QStringList& files);

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void init_ui();
    void connect_delete_button(int row);
    void start_run();
    QStringList row_paths() const;
    // Statuses of the rows the latest run took (rows dropped in later are not).
    QStringList run_statuses() const;
    int _run_rows = 0;
    xp::TokenUsage _run_tokens;
    xp::JudgeCounts _run_counts;   // "hybrid" and "local" answers of the run so far
    bool _run_unreachable = false; // a file's requests all missed the server

    // True from the start of a run until its worker reports the end. The
    // worker's thread outlives its last signal by a moment, so isRunning()
    // alone would take an ended run for a running one.
    bool _run_active = false;
};
