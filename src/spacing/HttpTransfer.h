#pragma once
// One HTTP exchange on a libcurl easy handle, shared by the LLM client, the
// model list and the connection test. Any thread; a handle is used by one
// thread at a time. The process-wide shutdown flag aborts every transfer in
// flight (checked by curl's progress callback about once a second, more often
// while data moves).

#include "core/AppError.h"

#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;

namespace xp {

// Owns one curl easy handle. The handle keeps its connection open after a
// transfer, so the next transfer on the same handle to the same host reuses it.
class CurlHandle {
public:
    CurlHandle() = default;
    static CurlHandle create();   // throws xp::AppError when curl cannot make one
    ~CurlHandle();
    CurlHandle(CurlHandle&& other) noexcept;
    CurlHandle& operator=(CurlHandle&& other) noexcept;
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    CURL* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    explicit CurlHandle(CURL* h) : handle_(h) {}
    CURL* handle_ = nullptr;
};

struct HttpRequest {
    enum class Method { Get, Post };
    QString url;
    Method method = Method::Get;
    std::vector<std::string> headers;   // "Name: value"
    std::string body;                   // POST body, sent as is
    long timeout_s = 600;               // whole exchange
    // A reply body larger than this aborts the transfer as a failure, before
    // it is held in memory; 0 accepts any size.
    std::size_t max_body_bytes = 0;
};

struct HttpResult {
    long status = 0;
    std::string body;
    // Reply header fields as received, names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the last field of that (lower-case) name, or nullopt.
    std::optional<std::string> header(const std::string& lower_name) const;
};

// A transport failure. transient() tells the failures that may pass when the
// exchange is tried again (no connection, a time-out, a connection dropped
// mid-reply) from those that will not (malformed URL, a refused header, an
// oversized body, the program shutting down).
class HttpError : public AppError {
public:
    HttpError(const QString& message, bool transient, SourceLocation where = SourceLocation::current())
        : AppError(message, where), transient_(transient)
    {
    }
    bool transient() const { return transient_; }

private:
    bool transient_;
};

// Runs the exchange; any status is a result. Throws xp::HttpError on a
// transport failure (no connection, time-out, malformed URL, aborted at
// shutdown, a header value holding a line break, a body over
// max_body_bytes). The error text never holds
// header values (the API key travels in one) nor the URL's secrets.
HttpResult http_perform(CurlHandle& handle, const HttpRequest& request);

// The URL as log records and messages show it: without user-info and with
// every query value replaced by "…" (some endpoints take a key there).
QString url_for_display(const QString& url);
// `text` with `url` written as url_for_display shows it, and every secret
// the URL carries (user-info, its user and password, query values, also
// percent-decoded) replaced by "…", for texts that quote the URL or parts of
// it (curl's messages, a server's error page).
QString hide_url_secrets(const QString& text, const QString& url);

// curl_global_init, once per process; safe from any thread.
void http_global_init();

void http_set_shutdown(bool on);
bool http_is_shutdown();
int http_transfers_in_flight();

} // namespace xp
