#include "tabs/pdf/PdfTab.h"

#include "gui/DetachedWorkers.h"
#include "gui/Dialogs.h"
#include "gui/TabHost.h"

#include "core/AppError.h"
#include "core/AppPaths.h"
#include "core/ConfigManager.h"
#include "core/Log.h"
#include "pdf/ExtractionSettings.h"
#include "pdf/PdfDocument.h"
#include "pdf/XhtmlExtractor.h"
#include "tabs/pdf/PdfExportRun.h"
#include "tabs/pdf/ExtractionSettingsDialog.h"
#include "tabs/pdf/ThumbnailWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kThumbWidth = 220;
constexpr int kStopWaitMs = 100;

// Stops a worker and waits up to 100 ms. A worker still busy afterwards is
// detached (no parent, deleted when it ends) so that it is never destroyed
// while running, and its signals no longer reach the tab.
template <typename Worker>
void stop_and_release(QPointer<Worker>& worker, QObject* tab)
{
    if (!worker) return;
    if (worker->isRunning()) {
        worker->stop();
        worker->wait(kStopWaitMs);
    }
    QObject::disconnect(worker, nullptr, tab, nullptr);
    if (worker->isRunning()) {
        xp::detach_worker(worker.data());
    } else {
        worker->deleteLater();
    }
    worker = nullptr;
}

double margin_value(const QVariant& v, double fallback)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && v.isValid() ? d : fallback;
}

} // namespace

PdfTab::PdfTab(xp::ConfigManager& config_manager, xp::TabHost* main_window)
    : config_manager(config_manager),
      main_window(main_window),
      thumb_dir(QDir(xp::base_dir()).filePath(QStringLiteral(".thumbs")))
{
    init_ui();
    export_run = new PdfExportRun(this, main_window);
    connect(export_run, &PdfExportRun::running_changed, this,
            [this](bool running) { set_export_buttons_enabled(!running); });
}

PdfTab::~PdfTab()
{
    // Workers must not outlive the tab attached to it.
    release_renderer();
    stop_and_release(thumb_worker, this);
    export_run->close();
}

void PdfTab::init_ui()
{
    auto* layout = new QVBoxLayout(this);
    auto* toolbar = new QHBoxLayout;
    btn_open = new QPushButton(QStringLiteral("PDF 불러오기"), this);
    btn_extract_settings = new QPushButton(QStringLiteral("추출 옵션"), this);
    btn_save_doc = new QPushButton(QStringLiteral("XHTML 저장"), this);
    lbl_info = new QLabel(QStringLiteral("파일 없음"), this);
    lbl_info->setStyleSheet(QStringLiteral("color: gray; padding-left: 10px;"));
    btn_reset = new QPushButton(QStringLiteral("초기화"), this);
    toolbar->addWidget(btn_open);
    toolbar->addWidget(btn_extract_settings);
    toolbar->addWidget(btn_save_doc);
    toolbar->addWidget(lbl_info);
    toolbar->addStretch();
    toolbar->addWidget(btn_reset);
    layout->addLayout(toolbar);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    thumb_list = new QListWidget(splitter);
    thumb_list->setMinimumWidth(100);
    thumb_list->setMaximumWidth(250);
    thumb_list->setViewMode(QListView::IconMode);
    thumb_list->setResizeMode(QListView::Adjust);
    thumb_list->setSpacing(10);
    thumb_list->setMovement(QListView::Static);
    thumb_list->setFlow(QListView::TopToBottom);
    thumb_list->setWrapping(false);
    // A long document is laid out in batches so that loading it does not
    // hold up the GUI thread. (Uniform item sizes would keep the size taken
    // before the resize rule changes the icon size, and draw items empty.)
    thumb_list->setLayoutMode(QListView::Batched);
    thumb_list->setBatchSize(50);
    thumb_list->setIconSize(QSize(220, 320));
    thumb_list->viewport()->installEventFilter(this);

    scroll_area = new QScrollArea(splitter);
    scroll_area->setWidgetResizable(true);
    pdf_label = new QLabel(scroll_area);
    pdf_label->setAlignment(Qt::AlignCenter);
    scroll_area->setWidget(pdf_label);
    scroll_area->viewport()->installEventFilter(this);

    splitter->addWidget(thumb_list);
    splitter->addWidget(scroll_area);
    splitter->setSizes({220, 780});
    layout->addWidget(splitter, 1);

    connect(btn_open, &QPushButton::clicked, this, &PdfTab::open_pdf_dialog);
    connect(btn_extract_settings, &QPushButton::clicked, this, &PdfTab::show_extract_settings);
    connect(btn_save_doc, &QPushButton::clicked, this, &PdfTab::save_document);
    connect(btn_reset, &QPushButton::clicked, this, &PdfTab::reset_pdf);
    connect(thumb_list, &QListWidget::currentRowChanged, this, &PdfTab::change_page);
}

void PdfTab::show_status(const QString& text)
{
    if (main_window) main_window->show_status_message(text);
}

void PdfTab::open_pdf_dialog()
{
    const QString path = xp::dialogs().open_file(this, QStringLiteral("PDF 열기"), xp::dialog_start_folder(pdf_path),
                                                 QStringLiteral("PDF Files (*.pdf)"));
    xp::remember_dialog_path(path);
    if (!path.isEmpty()) load_pdf(path);
}

bool PdfTab::export_running() const
{
    return export_run->running();
}

void PdfTab::load_pdf(const QString& path)
{
    // "PDF 불러오기" is off while an export runs; a dropped file must not
    // replace the document under it either.
    if (export_running()) {
        xp::dialogs().warning(this, QStringLiteral("경고"),
                              QStringLiteral("XHTML 추출이 아직 진행 중입니다. 끝난 뒤에 다시 불러와 주세요."));
        return;
    }
    // 1. A fresh thumbnail folder; a failure only costs the thumbnails.
    {
        QDir dir(thumb_dir);
        const bool removed = !dir.exists() || dir.removeRecursively();
        if (!removed || !QDir().mkpath(thumb_dir))
            xp::log::warning(QStringLiteral("썸네일 디렉토리 초기화 실패: ") +
                             QStringLiteral("폴더를 비우거나 만들 수 없습니다: %1").arg(QDir::toNativeSeparators(thumb_dir)));
    }
    try {
        // 2. The new document replaces the old one only once it is open.
        auto opened = std::make_unique<xp::PdfDocument>(path);
        const int pages = opened->page_count();
        doc = std::move(opened);
        pdf_path = path;
        // The page view's renderer opens its own instance of the new document.
        release_renderer();
        start_renderer();
        // 3.
        lbl_info->setText(QStringLiteral("파일: ") + QDir::toNativeSeparators(path));
        lbl_info->setStyleSheet(QStringLiteral("color: black; padding-left: 10px; font-weight: bold;"));
        // 4.
        refill_page_list(pages);
        // 5.
        show_status(QStringLiteral("PDF 로드 완료: ") + QFileInfo(path).fileName());
        // 6.
        stop_thumbnails();
        // 7.
        start_thumbnails(pages);
    } catch (const std::exception& e) {
        xp::dialogs().critical(this, QStringLiteral("오류"), QStringLiteral("PDF 로드 실패: ") + xp::error_message(e));
    }
}

QString PdfTab::default_export_name(const QString& path)
{
    const int slash = int(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))));
    const int dot = int(path.lastIndexOf(QLatin1Char('.')));
    if (dot > slash) return path.left(dot) + QStringLiteral("_raw.xhtml");
    return path + QStringLiteral("_raw.xhtml");
}

void PdfTab::save_document()
{
    if (!doc || pdf_path.isNull()) {
        xp::dialogs().warning(this, QStringLiteral("경고"), QStringLiteral("PDF 파일을 먼저 로드해주세요."));
        return;
    }
    const QString fname = xp::dialogs().save_file(this, QStringLiteral("XHTML 추출 저장"),
                                                   default_export_name(pdf_path),
                                                   QStringLiteral("XHTML Files (*.xhtml);;HTML Files (*.html)"));
    if (fname.isEmpty()) return;
    xp::remember_dialog_path(fname);
    const xp::ExtractionSettings settings = xp::ExtractionSettings::from(config_manager);
    int total = 0;
    try {
        total = xp::extraction_steps(doc->page_count(), settings.page_limit);
    } catch (const std::exception& e) {
        xp::dialogs().critical(this, QStringLiteral("오류"),
                               QStringLiteral("문서 저장 중 문제가 발생했습니다:\n") + xp::error_message(e));
        return;
    }

    export_run->start(pdf_path, fname, settings, total);
}

void PdfTab::set_export_buttons_enabled(bool enabled)
{
    btn_save_doc->setEnabled(enabled);
    btn_open->setEnabled(enabled);
}

void PdfTab::cancel_export()
{
    export_run->cancel();
}

void PdfTab::reset_pdf()
{
    if (!doc) return;
    if (!xp::dialogs().question(this, QStringLiteral("초기화"), QStringLiteral("PDF 문서를 닫으시겠습니까?"))) return;
    close_tab();
    // An export stopped here, or one whose result was still on its way, is
    // dropped without a signal: give the tab back its buttons.
    set_export_buttons_enabled(true);
    lbl_info->setText(QStringLiteral("파일 없음"));
    lbl_info->setStyleSheet(QStringLiteral("color: gray; padding-left: 10px;"));
    thumb_list->clear();
    pdf_label->clear();
    show_status(QStringLiteral("초기화됨"));
}

void PdfTab::close_tab()
{
    try { release_renderer(); } catch (...) {}
    try { stop_thumbnails(); } catch (...) {}
    export_run->close();
    try { doc.reset(); } catch (...) {}
    try {
        QDir dir(thumb_dir);
        if (dir.exists()) dir.removeRecursively();
    } catch (...) {
    }
    drop_cache();
}

void PdfTab::show_extract_settings()
{
    ExtractionSettingsDialog dialog(config_manager, this);
    connect(&dialog, &ExtractionSettingsDialog::preview_signal, this, &PdfTab::on_preview);
    dialog.emit_preview();
    dialog.exec();
    preview_margins.reset();
    invalidate_cache();
    render_main_view();
}

void PdfTab::on_preview(const QVariantMap& margins)
{
    preview_margins = margins;
    invalidate_cache();
    render_main_view();
}

// --- page list, page view and zoom ---

void PdfTab::drop_cache()
{
    _last_rendered.page_idx.reset();
    _last_rendered.pixmap = QPixmap();
}

void PdfTab::invalidate_cache()
{
    _last_rendered.page_idx.reset();
}

void PdfTab::refill_page_list(int page_count)
{
    drop_cache();
    // The label keeps its image until the first page of the new document
    // arrives; should that page fail, the old image goes (see
    // on_page_render_error).
    label_shows_previous_document = !pdf_label->pixmap().isNull();
    thumb_list->clear();
    QImage placeholder(64, 90, QImage::Format_RGB32);
    placeholder.fill(QColor(240, 240, 240));
    const QIcon icon(QPixmap::fromImage(placeholder));
    for (int i = 0; i < page_count; ++i) {
        auto* item = new QListWidgetItem(icon, QString::number(i + 1));
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        thumb_list->addItem(item);
    }
    if (page_count > 0) thumb_list->setCurrentRow(0);
}

void PdfTab::start_thumbnails(int page_count)
{
    auto* worker = new ThumbnailWorker(pdf_path, thumb_dir, page_count, kThumbWidth, this);
    // Thumbnails of a superseded job never reach the list: each job has an
    // id, and a thumbnail still queued from an earlier job is dropped here.
    const quint64 job = ++thumb_job_id;
    connect(worker, &ThumbnailWorker::thumb_ready, this, [this, job](int page_idx, const QString& path) {
        if (job == thumb_job_id) _on_thumb_ready(page_idx, path);
    });
    thumb_worker = worker;
    worker->start();
}

void PdfTab::stop_thumbnails()
{
    ++thumb_job_id;
    stop_and_release(thumb_worker, this);
}

void PdfTab::change_page(int row)
{
    if (!doc) return;
    int pages = 0;
    try {
        pages = doc->page_count();
    } catch (const std::exception&) {
        return;
    }
    if (row < 0 || row >= pages) return;
    current_page_idx = row;
    render_main_view();
}

void PdfTab::start_renderer()
{
    auto* worker = new PageRenderWorker(pdf_path, this);
    connect(worker, &PageRenderWorker::rendered_signal, this, [this, worker](quint64 job) {
        if (job != render_job_id || worker != render_worker) return;
        if (auto done = worker->take_finished(job))
            on_page_rendered(job, done->page_idx, std::move(done->image), done->requested_zoom, done->shown_zoom);
    });
    connect(worker, &PageRenderWorker::error_signal, this, &PdfTab::on_page_render_error);
    render_worker = worker;
    worker->start();
}

// The renderer is never waited for: a drawing in progress is aborted and the
// thread ends on its own, detached, so loading or closing does not stall.
void PdfTab::release_renderer()
{
    ++render_job_id;
    render_in_flight.reset();
    if (!render_worker) return;
    render_worker->stop();
    disconnect(render_worker, nullptr, this, nullptr);
    if (render_worker->isRunning())
        xp::detach_worker(render_worker.data());
    else
        render_worker->deleteLater();
    render_worker = nullptr;
}

void PdfTab::watch_screen_changes()
{
    if (screen_watched) return;
    QWindow* handle = window()->windowHandle();
    if (!handle) return;
    screen_watched = true;
    // Another screen may have another pixel density: render for it.
    connect(handle, &QWindow::screenChanged, this, [this] {
        if (!_last_rendered.page_idx || _last_rendered.pixmap.devicePixelRatio() == pdf_label->devicePixelRatioF()) return;
        invalidate_cache();
        render_main_view();
    });
}

void PdfTab::render_main_view()
{
    if (!doc) return;
    watch_screen_changes();
    const double dpr = pdf_label->devicePixelRatioF();
    if (_last_rendered.page_idx && *_last_rendered.page_idx == current_page_idx &&
        _last_rendered.pixmap.devicePixelRatio() == dpr) {
        // Nothing older may replace the image shown now.
        ++render_job_id;
        render_in_flight.reset();
        pdf_label->setPixmap(_last_rendered.pixmap);
        return;
    }
    drop_cache();

    PageRenderWorker::Request r;
    r.page_idx = current_page_idx;
    r.zoom = std::clamp(zoom_level, 0.2, 2.0);
    r.device_pixel_ratio = dpr;
    if (preview_margins && !preview_margins->isEmpty()) {
        r.top = margin_value(preview_margins->value(QStringLiteral("margin_top")), 10.0);
        r.bottom = margin_value(preview_margins->value(QStringLiteral("margin_bottom")), 25.0);
        r.left = margin_value(preview_margins->value(QStringLiteral("margin_left")), 10.0);
        r.right = margin_value(preview_margins->value(QStringLiteral("margin_right")), 10.0);
    } else {
        const xp::ExtractionSettings s = xp::ExtractionSettings::from(config_manager);
        r.top = s.margin_top, r.bottom = s.margin_bottom, r.left = s.margin_left, r.right = s.margin_right;
    }
    // The same picture is already on its way.
    if (render_in_flight && render_in_flight->same_picture(r)) return;
    if (!render_worker) start_renderer();
    r.job = ++render_job_id;
    render_in_flight = r;
    render_worker->request(r);
}

void PdfTab::on_page_rendered(quint64 job, int page_idx, QImage image, double requested_zoom, double shown_zoom)
{
    if (job != render_job_id) return;
    render_in_flight.reset();
    // The tab holds the only reference: the pixmap takes the image over.
    const QPixmap pixmap = QPixmap::fromImage(std::move(image));
    _last_rendered.page_idx = page_idx;
    _last_rendered.pixmap = pixmap;
    label_shows_previous_document = false;
    pdf_label->setPixmap(pixmap);
    if (shown_zoom < requested_zoom * 0.999)
        show_status(QStringLiteral("페이지가 너무 커서 %1% 대신 %2%로 줄여 표시합니다")
                        .arg(int(requested_zoom * 100))
                        .arg(QString::number(shown_zoom * 100, 'g', 2)));
    Q_EMIT page_view_updated();
}

void PdfTab::on_page_render_error(quint64 job, int page_idx, const QString& message)
{
    if (job != render_job_id) return;
    render_in_flight.reset();
    if (label_shows_previous_document) {
        pdf_label->clear();
        label_shows_previous_document = false;
    }
    const QString msg = QStringLiteral("페이지 표시 실패 (%1쪽): %2").arg(page_idx + 1).arg(message);
    xp::log::error(msg);
    show_status(msg);
    Q_EMIT page_view_updated();
}

void PdfTab::_on_thumb_ready(int page_idx, const QString& thumb_path)
{
    QListWidgetItem* item = thumb_list->item(page_idx);
    if (!item) return;
    // The image the current job just wrote, if it still holds it; the file
    // otherwise.
    const QImage held = thumb_worker ? thumb_worker->take_image(thumb_path) : QImage();
    QPixmap thumb = held.isNull() ? QPixmap() : QPixmap::fromImage(held);
    if (thumb.isNull() && !thumb.load(thumb_path)) {
        xp::log::error(QStringLiteral("_on_thumb_ready 오류: ") +
                       QStringLiteral("썸네일 이미지를 읽을 수 없습니다: %1").arg(QDir::toNativeSeparators(thumb_path)));
        return;
    }
    item->setIcon(QIcon(thumb));
    // The icon view keeps the item sizes it measured from the small
    // placeholder until it is laid out again; one relayout serves a burst of
    // thumbnails.
    if (!thumb_relayout_pending) {
        thumb_relayout_pending = true;
        QTimer::singleShot(50, this, [this] {
            thumb_relayout_pending = false;
            thumb_list->doItemsLayout();
        });
    }
}

namespace {

// The zoom of step n: 1.1^n in, 0.9^-n out (steps of 110 %, 121 %, 133 %
// and 90 %, 81 %, 72 % from 100 %), within 0.2 to 2.0.
constexpr int kZoomStepsIn = 8;     // 1.1^8 passes 2.0
constexpr int kZoomStepsOut = 16;   // 0.9^16 passes 0.2

double zoom_of_step(int step)
{
    return std::clamp(step >= 0 ? std::pow(1.1, step) : std::pow(0.9, -step), 0.2, 2.0);
}

// The step nearest to a zoom that no step set (the saved zoom).
int nearest_zoom_step(double zoom)
{
    if (!(zoom > 0)) return 0;
    const int step = zoom >= 1 ? int(std::lround(std::log(zoom) / std::log(1.1)))
                               : -int(std::lround(std::log(zoom) / std::log(0.9)));
    return std::clamp(step, -kZoomStepsOut, kZoomStepsIn);
}

} // namespace

void PdfTab::apply_zoom_step(int vertical_delta)
{
    // Multiplying by 1.1 and 0.9 in turn drifts (five steps in and five out
    // gave 95 %); counting steps goes back to the zoom it came from.
    if (zoom_of_step(zoom_step) != zoom_level) zoom_step = nearest_zoom_step(zoom_level);
    zoom_step = std::clamp(zoom_step + (vertical_delta > 0 ? 1 : -1), -kZoomStepsOut, kZoomStepsIn);
    set_zoom(zoom_of_step(zoom_step));
}

void PdfTab::reset_zoom()
{
    zoom_step = 0;
    set_zoom(1.0);
}

void PdfTab::set_zoom(double zoom)
{
    zoom_level = std::clamp(zoom, 0.2, 2.0);
    invalidate_cache();
    render_main_view();
    show_status(QStringLiteral("Zoom: %1%").arg(int(zoom_level * 100)));
}

bool PdfTab::eventFilter(QObject* source, QEvent* event)
{
    if (scroll_area && source == scroll_area->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            apply_zoom_step(wheel->angleDelta().y());
            return true;
        }
    } else if (thumb_list && source == thumb_list->viewport() && event->type() == QEvent::Resize) {
        const int t = static_cast<QResizeEvent*>(event)->size().width() - 30;
        if (t > 20) {
            const int h = int(t * 1.414);
            thumb_list->setIconSize(QSize(t, h));
            thumb_list->setGridSize(QSize(t, h + 30));
        }
    }
    return QWidget::eventFilter(source, event);
}
