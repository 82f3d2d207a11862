// Plain request/response types that every area handler sees. No networking library leaks in here, so area
// modules compile fast and can be tested without a socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace inkden {

using json = nlohmann::json;

// Thrown by handlers (and helpers such as require_user) to answer with a non-2xx status. The session turns it
// into `{message, ...extra}`.
struct HttpError : std::runtime_error {
    int status;
    json extra;
    HttpError(int status_, const std::string& message, json extra_ = json::object())
        : std::runtime_error(message), status(status_), extra(std::move(extra_)) {}
};

struct Request {
    std::string method;                          // upper case: GET, POST, ...
    std::string target;                          // as received, with query string
    std::string path;                            // target without query string (still percent-encoded)
    std::map<std::string, std::string> query;    // decoded; later duplicates win
    std::map<std::string, std::string> headers;  // keys lower case
    std::map<std::string, std::string> params;   // path parameters, decoded
    std::string route;                           // pattern of the route that took the request ("" until routed)
    std::string body;
    std::string remote;

    // Header value or "" (name is case-insensitive).
    std::string header(std::string_view name) const;
    // Path parameter; throws 404 when absent.
    const std::string& param(const std::string& name) const;
    // Path parameter as a positive integer id; a non-numeric id answers 404 (no such record).
    std::int64_t param_id(const std::string& name) const;
    std::optional<std::string> query_param(const std::string& name) const;
    // Integer query parameter clamped to [lo, hi]; missing or malformed values give `fallback`.
    std::int64_t query_int(const std::string& name, std::int64_t fallback, std::int64_t lo, std::int64_t hi) const;
    // Body parsed as JSON. An empty body is an empty object; malformed JSON throws 400, objects and arrays nested
    // deeper than kMaxJsonNesting (core/json_parse.hpp) 422.
    json json_body() const;
    // Body parsed as application/x-www-form-urlencoded.
    std::map<std::string, std::string> form() const;
    // The token of an `Authorization: Bearer ...` header, or "".
    std::string bearer_token() const;
};

// Streams a server-sent event response. Implementations are thread-safe; a producer may call them from any
// thread. send* return false once the client has gone away, so producers can stop early.
class SseWriter {
public:
    virtual ~SseWriter() = default;
    // Writes `data: {json}\n\n`.
    virtual bool send_json(const json& payload) = 0;
    // Writes one raw event block (the caller supplies the `data: ` lines; a blank line is appended).
    virtual bool send_event(std::string_view block) = 0;
    // Writes bytes as they stand, as one piece of the body (a frame may be cut anywhere, even inside a character,
    // to exercise clients' incremental decoding). Returns false once the client has gone away.
    virtual bool send_raw(std::string_view bytes) { return send_event(bytes); }
    // Drops the connection without ending the body (a network failure, for tests). Nothing is sent afterwards.
    virtual void reset() {}
    // Writes `data: [DONE]\n\n` and ends the response.
    virtual void done() = 0;
    virtual bool closed() const = 0;
};

using SseProducer = std::function<void(std::shared_ptr<SseWriter>)>;

// An event stream produced one event at a time on the session's own timer, so a slow stand-in for remote
// generation holds no thread: the session writes an event, waits `pace`, asks `next` for the following one, and
// so on. `next` runs on an I/O thread and must be quick; it returns one event block (its `data: ` lines) or
// nothing when the stream is over (the session then writes `data: [DONE]`). When the client goes away the
// session drops `next` at once, and with it whatever generator state it holds.
struct PacedEvents {
    std::chrono::milliseconds pace{0};
    std::function<std::optional<std::string>()> next;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the response is a chunked `text/event-stream` and the producer runs on its own thread.
    SseProducer stream;
    // When set, a paced event stream (see PacedEvents).
    std::shared_ptr<PacedEvents> paced;
    // When set, the session waits `hold` on a timer (no thread is blocked meanwhile) and then answers with what
    // `finish` returns instead of this response. Slow stand-ins for remote work (AI generation) use it.
    std::chrono::milliseconds hold{0};
    std::function<Response()> finish;

    // `{data, message}` envelope.
    static Response ok(const json& data, const std::string& message = "ok", int status = 200);
    // Any JSON body as it stands (the sign-in family answers some calls without the envelope).
    static Response raw_json(const json& body, int status = 200);
    // Error body `{message, ...extra}`. An integer `retry_after` (seconds) in `extra` also sets `Retry-After`.
    static Response error(int status, const std::string& message, const json& extra = json::object());
    static Response html(std::string body, int status = 200);
    static Response no_content();
    static Response sse(SseProducer producer);
    static Response paced_sse(std::chrono::milliseconds pace, std::function<std::optional<std::string>()> next);
    // Answers after `hold` with the response `finish` builds then (see `finish`).
    static Response after(std::chrono::milliseconds hold, std::function<Response()> finish);

    Response& with_header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

using Handler = std::function<Response(Request&)>;

}  // namespace inkden
