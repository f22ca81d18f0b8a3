#pragma once
// The connection test of the settings dialog: one short request to the
// endpoint on a connection of its own (not a judgement session), time-out
// 120 s. Emits a start line, then a success line with the reply text or an
// error line with the failure's description. Writes nothing to the log.
// Runs on its own thread; the lines reach the dialog queued.

#include "core/ConfigManager.h"

#include <QThread>
#include <QVariantMap>

namespace xp {

class TestGenerationThread : public QThread {
    Q_OBJECT
public:
    // `settings` holds api_url, api_key and model_name (texts), used as given.
    TestGenerationThread(const Json& settings, QObject* parent);
    TestGenerationThread(const QVariantMap& settings, QObject* parent);

Q_SIGNALS:
    void log_signal(const QString& line);

protected:
    void run() override;

private:
    QString url_;
    QString key_;
    QString model_;
};

} // namespace xp
