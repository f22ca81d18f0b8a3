#include "tabs/pdf/ThumbnailWorker.h"

#include "core/AppError.h"
#include "core/Log.h"
#include "pdf/PdfDocument.h"
#include "pdf/PixelBudget.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {
// Orders a job's file writes against stop() of any job: a superseded job
// cannot write into the folder after the tab has stopped it.
std::mutex g_write_mutex;
} // namespace

ThumbnailWorker::ThumbnailWorker(const QString& pdf_path, const QString& thumb_dir, int page_count,
                                 int thumb_width, QObject* parent)
    : QThread(parent), pdf_path(pdf_path), thumb_dir(thumb_dir), page_count(page_count), thumb_width(thumb_width)
{
}

void ThumbnailWorker::stop()
{
    std::lock_guard lock(g_write_mutex);
    _running.store(false);
}

double ThumbnailWorker::thumb_scale(double page_width, int thumb_width)
{
    const double scale = std::max(0.1, thumb_width / std::max(1.0, page_width));
    return std::isfinite(scale) ? scale : 0.2;
}

QImage ThumbnailWorker::take_image(const QString& path)
{
    std::lock_guard lock(images_mutex_);
    return images_.take(path);
}

bool ThumbnailWorker::write_if_running(const QString& path, const QByteArray& png)
{
    std::lock_guard lock(g_write_mutex);
    if (!_running.load()) return false;
    // A thumbnail is the program's own cache file, rewritten at every load:
    // written in place, without the temporary file and the flush to disk
    // that the user's files get (those made the job twice as slow).
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(png) != png.size())
        throw xp::AppError(QStringLiteral("썸네일 파일을 쓸 수 없습니다: %1 (%2)").arg(QDir::toNativeSeparators(path), file.errorString()));
    return true;
}

void ThumbnailWorker::run()
{
    try {
        const xp::PdfDocument doc(pdf_path);
        const QDir dir(thumb_dir);
        for (int i = 0; i < page_count; ++i) {
            if (!_running.load()) break;
            QByteArray png;
            QImage image;
            {
                const xp::PdfPage page = doc.load_page(i);
                // A page of extreme proportions is scaled down further so
                // that its thumbnail stays within the budget.
                const QSizeF size = page.bounds().size();
                const double scale = xp::PixelBudget::thumbnail().fit(size, thumb_scale(size.width(), thumb_width));
                const xp::Pixmap pix = page.render(scale);
                try {
                    png = pix.to_png();
                } catch (const std::exception&) {
                    png.clear();   // an encoding failure skips the page
                }
                if (!png.isEmpty())
                    image = QImage(pix.samples(), pix.width(), pix.height(), pix.stride(), QImage::Format_RGB888)
                                .copy();
            }
            if (png.isEmpty()) continue;
            const QString path = dir.filePath(QStringLiteral("page_%1.png").arg(i));
            if (!write_if_running(path, png)) break;
            {
                std::lock_guard lock(images_mutex_);
                images_.insert(path, std::move(image));
            }
            Q_EMIT thumb_ready(i, path);
        }
    } catch (const std::exception& e) {
        xp::log::error(QStringLiteral("ThumbnailWorker 오류: ") + xp::error_message(e));
    }
}
