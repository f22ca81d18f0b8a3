/*
 * Sends one short greeting to the configured model endpoint from a worker thread and reports the
 * outcome as log text. The constructors copy the three settings into members, so run() needs
 * nothing from the caller's settings object later. run() emits a start line, makes one blocking
 * request and turns either the reply or the exception into one closing line.
 */
#include "spacing/TestGenerationThread.h"

#include "core/AppError.h"
#include "spacing/HttpTransfer.h"
#include "spacing/LlmClient.h"

#include <QTime>

namespace xp {

namespace {

constexpr long kTestTimeout = 120;

// A non-object, a missing key or a non-string value gives an empty string instead of throwing, so
// bad settings do not fail construction.
QString json_text(const Json& settings, const char* key)
{
    if (!settings.is_object()) return QString();
    auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString now_hms() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }

} // namespace

TestGenerationThread::TestGenerationThread(const Json& settings, QObject* parent)
    : QThread(parent),
      url_(json_text(settings, "api_url")),
      key_(json_text(settings, "api_key")),
      model_(json_text(settings, "model_name"))
{
}

// QVariant converts where json_text refuses: a numeric model_name of 7 becomes "7" here but an
// empty string through the Json constructor.
TestGenerationThread::TestGenerationThread(const QVariantMap& settings, QObject* parent)
    : QThread(parent),
      url_(settings.value(QStringLiteral("api_url")).toString()),
      key_(settings.value(QStringLiteral("api_key")).toString()),
      model_(settings.value(QStringLiteral("model_name")).toString())
{
}

// Exceptions are caught here because one escaping a QThread's run() would end the program.
void TestGenerationThread::run()
{
    Q_EMIT log_signal(QStringLiteral("[%1] 통신 테스트 시작...").arg(now_hms()));
    QString line;
    try {
        // Picks the payload's shape and, further down, how the reply is read; both must use the
        // same flag.
        const bool ollama = is_ollama_url(url_);
        const std::string prompt = "안녕하세요! 연결 테스트입니다. 짧게 인사만 해주세요.";
        Json payload = Json::object();
        payload["model"] = model_.toStdString();
        if (ollama) {
            payload["prompt"] = prompt;
            payload["stream"] = false;
        } else {
            Json user = Json::object();
            user["role"] = "user";
            user["content"] = prompt;
            payload["messages"] = Json::array({std::move(user)});
        }
        HttpRequest request;
        request.url = url_;
        request.method = HttpRequest::Method::Post;
        request.headers = judgement_headers(key_);
        request.body = dump_compact(payload);
        request.timeout_s = kTestTimeout;
        request.max_body_bytes = kMaxReplyBodyBytes;

        CurlHandle handle = CurlHandle::create();
        const HttpResult reply = http_perform(handle, request);
        // Precedes parsing, so a failed status is handled before its body is taken for a model
        // reply.
        check_reply_status(reply.status, reply.body, url_, key_);
        const QString text = extract_reply_text(parse_reply_body(reply.body, url_, key_), ollama);
        line = QStringLiteral("[%1] 성공: ").arg(now_hms()) + text;
    } catch (const std::exception& e) {
        line = QStringLiteral("[%1] 에러: ").arg(now_hms()) + error_message(e);
    } catch (...) {
        line = QStringLiteral("[%1] 에러: 알 수 없는 오류가 발생했습니다.").arg(now_hms());
    }
    Q_EMIT log_signal(line);
}

} // namespace xp
