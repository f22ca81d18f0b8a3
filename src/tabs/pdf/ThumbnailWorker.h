#pragma once
// Renders a thumbnail of every page of a document into page_<n>.png files of
// the thumbnail folder, on its own thread with its own document instance,
// and reports each by thumb_ready. Created on the GUI thread; stop() is
// called from there and the job ends at the start of its next page.

#include <QHash>
#include <QImage>
#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>

class ThumbnailWorker : public QThread {
    Q_OBJECT
public:
    ThumbnailWorker(const QString& pdf_path, const QString& thumb_dir, int page_count, int thumb_width,
                    QObject* parent = nullptr);

    // Once stop() has returned the job writes no further file.
    void stop();

    // The image just written to path, handed over once (null when it is not
    // held): the GUI thread then need not decode the PNG file again. Any
    // thread.
    QImage take_image(const QString& path);

    // The scale that renders a page of the given width thumb_width pixels wide
    // (at least 0.1; 0.2 when it cannot be computed).
    static double thumb_scale(double page_width, int thumb_width);

    const QString pdf_path;
    const QString thumb_dir;
    const int page_count;
    const int thumb_width;

Q_SIGNALS:
    void thumb_ready(int page_idx, const QString& thumb_path);

protected:
    void run() override;

private:
    bool write_if_running(const QString& path, const QByteArray& png);

    std::atomic<bool> _running{true};
    std::mutex images_mutex_;
    QHash<QString, QImage> images_;   // written, not yet taken
};
