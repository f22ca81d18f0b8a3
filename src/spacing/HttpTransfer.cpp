#include "spacing/HttpTransfer.h"

#include "core/AppError.h"

#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <curl/curl.h>
#include <mutex>

namespace xp {

namespace {

std::atomic<bool> g_shutdown{false};
std::atomic<int> g_in_flight{0};

struct BodySink {
    std::string* out = nullptr;
    std::size_t max = 0;   // 0: no limit
    bool too_large = false;
};

// Returning less than was handed in makes curl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    // The room left is max minus the bytes held, clamped so the unsigned subtraction cannot wrap.
    // With max 10 and 8 bytes held, a piece of 2 is taken and a piece of 3 refused.
    if (sink->max && n > sink->max - std::min(sink->max, sink->out->size())) {
        sink->too_large = true;
        return 0;
    }
    sink->out->append(data, n);
    return n;
}

// One header line of the reply ("Name: value\r\n"); a status line starts a
// new header block (an interim reply's fields are dropped).
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* fields = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        fields->clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return n;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    fields->emplace_back(std::move(name), std::move(value));
    return n;
}

// Failures that may pass on a second try: the server or the way to it was
// busy or went away. Everything else (a malformed URL, an unsupported scheme,
// TLS verification) fails the same way again.
bool is_transient(CURLcode rc)
{
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// Called by curl while a transfer runs; a non-zero result aborts it.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return g_shutdown.load(std::memory_order_relaxed) ? 1 : 0;
}

// Loopback addresses never go through a proxy: a local Ollama server is not
// reachable through one. The user's own no_proxy list is kept.
std::string no_proxy_list()
{
    // CURLOPT_NOPROXY replaces the environment's list, so the user's entries are copied in first.
    // The upper-case variable is read only when the lower-case one is empty or unset.
    std::string list = qEnvironmentVariable("no_proxy").toStdString();
    if (list.empty()) list = qEnvironmentVariable("NO_PROXY").toStdString();
    if (!list.empty()) list += ',';
    list += "localhost,127.0.0.1,::1";
    return list;
}

bool has_line_break(const std::string& s)
{
    // The length 3 puts the NUL into the set. curl_slist_append takes a C string, so a NUL would
    // silently cut the header there.
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Frees the list on every way out, also when a later header line is refused with an exception.
struct SlistGuard {
    curl_slist* list = nullptr;
    ~SlistGuard() { curl_slist_free_all(list); }
};

struct InFlight {
    InFlight() { g_in_flight.fetch_add(1); }
    ~InFlight() { g_in_flight.fetch_sub(1); }
};

} // namespace

namespace {

struct UrlParts {
    qsizetype authority = 0;       // start of the authority
    qsizetype authority_end = 0;   // end of the authority (start of path, query or fragment)
    qsizetype query = -1;          // start of the query after '?', or -1
    qsizetype query_end = 0;       // end of the query (the '#' or the end)
};

UrlParts split_url(const QString& url)
{
    UrlParts p;
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    p.authority = scheme < 0 ? 0 : scheme + 3;
    p.authority_end = url.size();
    for (qsizetype i = p.authority; i < url.size(); ++i) {
        const QChar c = url[i];
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) {
            p.authority_end = i;
            break;
        }
    }
    const qsizetype fragment = url.indexOf(QLatin1Char('#'), p.authority_end);
    const qsizetype question = url.indexOf(QLatin1Char('?'), p.authority_end);
    if (question >= 0 && (fragment < 0 || question < fragment)) {
        p.query = question + 1;
        p.query_end = fragment < 0 ? url.size() : fragment;
    }
    return p;
}

const QString kHidden = QStringLiteral("…");

} // namespace

QString url_for_display(const QString& url)
{
    const UrlParts p = split_url(url);
    const QStringView authority = QStringView(url).mid(p.authority, p.authority_end - p.authority);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    QString out = url.left(p.authority) + authority.mid(at + 1).toString();
    if (p.query < 0) return out + url.mid(p.authority_end);
    out += QStringView(url).mid(p.authority_end, p.query - p.authority_end);
    QStringList parts;
    for (const QString& part : url.mid(p.query, p.query_end - p.query).split(QLatin1Char('&'))) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq >= 0) parts << part.left(eq + 1) + kHidden;
        else parts << (part.isEmpty() ? part : kHidden);
    }
    return out + parts.join(QLatin1Char('&')) + url.mid(p.query_end);
}

QString hide_url_secrets(const QString& text, const QString& url)
{
    if (url.isEmpty()) return text;
    QString out = text;
    out.replace(url, url_for_display(url));
    const UrlParts p = split_url(url);
    QStringList secrets;
    const QString authority = url.mid(p.authority, p.authority_end - p.authority);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString user_info = authority.left(at);
        secrets << user_info << user_info.split(QLatin1Char(':'));
    }
    if (p.query >= 0) {
        for (const QString& part : url.mid(p.query, p.query_end - p.query).split(QLatin1Char('&')))
            secrets << part.mid(part.indexOf(QLatin1Char('=')) + 1);
    }
    QStringList all;
    for (const QString& s : secrets) {
        all << s << QUrl::fromPercentEncoding(s.toUtf8());
        QString plus = s;
        all << QUrl::fromPercentEncoding(plus.replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8());
    }
    // Longest first, so a password is not left half-hidden by a part of it.
    std::sort(all.begin(), all.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& s : all) {
        // Pieces too short to be a secret would blot out ordinary words.
        if (s.size() < 3 || s == kHidden) continue;
        out.replace(s, kHidden);
    }
    return out;
}

std::optional<std::string> HttpResult::header(const std::string& lower_name) const
{
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (it->first == lower_name) return it->second;
    return std::nullopt;
}

void http_global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void http_set_shutdown(bool on) { g_shutdown.store(on); }
bool http_is_shutdown() { return g_shutdown.load(); }
int http_transfers_in_flight() { return g_in_flight.load(); }

CurlHandle CurlHandle::create()
{
    http_global_init();
    CURL* h = curl_easy_init();
    if (!h) throw AppError(QStringLiteral("HTTP 클라이언트를 만들 수 없습니다."));
    return CurlHandle(h);
}

CurlHandle::~CurlHandle()
{
    if (handle_) curl_easy_cleanup(handle_);
}

CurlHandle::CurlHandle(CurlHandle&& other) noexcept : handle_(other.handle_)
{
    other.handle_ = nullptr;
}

CurlHandle& CurlHandle::operator=(CurlHandle&& other) noexcept
{
    // A move onto itself would otherwise clean up the handle and then keep nothing.
    if (this != &other) {
        if (handle_) curl_easy_cleanup(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

HttpResult http_perform(CurlHandle& handle, const HttpRequest& request)
{
    if (g_shutdown.load())
        throw HttpError(QStringLiteral("프로그램을 종료하는 중이라 요청을 보내지 않았습니다."), false);
    if (!handle) handle = CurlHandle::create();
    CURL* h = handle.get();

    SlistGuard headers;
    for (const std::string& line : request.headers) {
        // A line break inside a value would start a header of its own.
        if (has_line_break(line))
            throw HttpError(QStringLiteral("요청 헤더에 줄바꿈 문자가 있습니다. API 키를 확인하세요."), false);
        headers.list = curl_slist_append(headers.list, line.c_str());
    }
    // curl would otherwise wait for "100 Continue" before sending a large body.
    headers.list = curl_slist_append(headers.list, "Expect:");

    // Reset keeps the handle's open connections, DNS and TLS session caches.
    curl_easy_reset(h);
    const std::string url = request.url.toStdString();
    const std::string no_proxy = no_proxy_list();
    HttpResult result;
    BodySink sink{&result.body, request.max_body_bytes};
    char error[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_s);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "xhtmlprep");
    if (request.method == HttpRequest::Method::Post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc;
    {
        InFlight counted;
        rc = curl_easy_perform(h);
    }
    // The handle must not keep pointers to this function's locals.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);

    if (sink.too_large)
        throw HttpError(QStringLiteral("서버의 응답 본문이 너무 큽니다 (%1바이트 초과).").arg(qulonglong(request.max_body_bytes)), false);
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        throw HttpError(QStringLiteral("프로그램 종료로 요청이 중단되었습니다."), false);
    if (rc != CURLE_OK) {
        // curl's message may quote the URL, or the host and user of it.
        const QString detail = hide_url_secrets(
            error[0] ? QString::fromUtf8(error) : QString::fromUtf8(curl_easy_strerror(rc)), request.url);
        if (rc == CURLE_OPERATION_TIMEDOUT)
            throw HttpError(QStringLiteral("LLM 서버의 응답 시간이 초과되었습니다 (%1초): %2").arg(request.timeout_s).arg(detail), true);
        throw HttpError(QStringLiteral("LLM 서버와 통신하지 못했습니다 (%1): %2").arg(url_for_display(request.url), detail),
                        is_transient(rc));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

} // namespace xp
