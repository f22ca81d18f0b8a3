#pragma once
// First tab: one PDF document, its page list with thumbnails, the page view
// with zoom and the dashed frame of the extraction area, the extraction
// options and the export to XHTML. GUI thread only; the export and the
// thumbnails run on worker threads that report by queued signals.

#include "tabs/pdf/PageRenderWorker.h"

#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class PdfExportRun;
class ThumbnailWorker;

namespace xp {
class ConfigManager;
class TabHost;
class PdfDocument;
}

class PdfTab : public QWidget {
    Q_OBJECT
public:
    PdfTab(xp::ConfigManager& config_manager, xp::TabHost* main_window);
    ~PdfTab() override;

    void open_pdf_dialog();
    void load_pdf(const QString& path);
    void save_document();
    // True while an export job is still working.
    bool export_running() const;
    void cancel_export();
    void reset_pdf();
    void close_tab();
    void show_extract_settings();

    // Page view. render_main_view shows the cached image at once or asks the
    // page renderer for a new one; the label keeps its image until that
    // arrives (page_view_updated then follows).
    void change_page(int row);
    void render_main_view();
    // True while a page image is on its way to the view.
    bool render_pending() const { return render_in_flight.has_value(); }
    void _on_thumb_ready(int page_idx, const QString& thumb_path);
    bool eventFilter(QObject* source, QEvent* event) override;
    // One zoom step as Ctrl+wheel makes it: in for a positive delta, out
    // otherwise. Also the keyboard's Ctrl+= and Ctrl+-.
    void apply_zoom_step(int vertical_delta);
    // Back to 100% (Ctrl+0).
    void reset_zoom();

    // The default export name: the extension replaced by "_raw.xhtml".
    static QString default_export_name(const QString& pdf_path);

    struct LastRendered {
        std::optional<int> page_idx;
        QPixmap pixmap;
    };

Q_SIGNALS:
    // A page image arrived and is shown, or its rendering failed.
    void page_view_updated();

public:

    xp::ConfigManager& config_manager;
    xp::TabHost* main_window;
    std::unique_ptr<xp::PdfDocument> doc;
    QString pdf_path;   // null while no document was ever loaded
    int current_page_idx = 0;
    double zoom_level = 1.0;
    // The zoom steps: 1.1^n in, 0.9^n out, so a step out undoes a step in
    // exactly. zoom_step is the step zoom_level was last set to by a step.
    int zoom_step = 0;
    const QString thumb_dir;
    LastRendered _last_rendered;
    QPointer<ThumbnailWorker> thumb_worker;
    QPointer<PageRenderWorker> render_worker;
    // The export: its worker, progress window and messages.
    PdfExportRun* export_run = nullptr;
    std::optional<QVariantMap> preview_margins;

    QPushButton* btn_open = nullptr;
    QPushButton* btn_extract_settings = nullptr;
    QPushButton* btn_save_doc = nullptr;
    QPushButton* btn_reset = nullptr;
    QLabel* lbl_info = nullptr;
    QListWidget* thumb_list = nullptr;
    QScrollArea* scroll_area = nullptr;
    QLabel* pdf_label = nullptr;

private:
    void init_ui();
    void refill_page_list(int page_count);
    void start_thumbnails(int page_count);
    void stop_thumbnails();
    void invalidate_cache();
    void drop_cache();
    void set_export_buttons_enabled(bool enabled);
    void on_preview(const QVariantMap& margins);
    void show_status(const QString& text);
    void set_zoom(double zoom);
    void start_renderer();
    void release_renderer();
    void on_page_rendered(quint64 job, int page_idx, QImage image, double requested_zoom, double shown_zoom);
    void on_page_render_error(quint64 job, int page_idx, const QString& message);
    void watch_screen_changes();

    // Counts thumbnail jobs; a thumbnail is taken only from the current one.
    quint64 thumb_job_id = 0;
    bool thumb_relayout_pending = false;
    // Counts page renders; only the result of the latest request is shown.
    quint64 render_job_id = 0;
    // The picture that is being rendered, if any (its job is render_job_id).
    std::optional<PageRenderWorker::Request> render_in_flight;
    bool screen_watched = false;
    // The label still shows a page of the document loaded before.
    bool label_shows_previous_document = false;
};
