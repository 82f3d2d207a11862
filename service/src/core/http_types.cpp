/*
 * Reads typed values out of a received request and builds the responses handlers return. Path
 * parameters that are missing or malformed end in a 404, while a bad query number quietly falls
 * back. The response builders either fill in a finished body or store a callback in stream, paced
 * or finish for the session to run later.
 */
#include "core/http_types.hpp"

#include <algorithm>
#include <charconv>

#include "core/json_parse.hpp"
#include "core/messages.hpp"
#include "core/text_util.hpp"

namespace inkden {

std::string Request::header(std::string_view name) const {
    auto it = headers.find(to_lower(name));
    return it == headers.end() ? std::string() : it->second;
}

const std::string& Request::param(const std::string& name) const {
    auto it = params.find(name);
    if (it == params.end()) throw HttpError(404, msg::not_found);
    return it->second;
}

std::int64_t Request::param_id(const std::string& name) const {
    const auto& s = param(name);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed, so "12a" is refused, as are 0, negatives and numbers too
    // large for 64 bits.
    if (ec != std::errc() || p != s.data() + s.size() || v <= 0) throw HttpError(404, msg::not_found);
    return v;
}

std::optional<std::string> Request::query_param(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

std::int64_t Request::query_int(const std::string& name, std::int64_t fallback, std::int64_t lo,
                                std::int64_t hi) const {
    auto q = query_param(name);
    if (!q) return fallback;
    std::int64_t v = 0;
    auto s = trim(*q);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number too large for 64 bits also gives fallback, not hi. With bounds 1 to 100, "500"
    // gives 100. The fallback itself is not clamped, and lo must not exceed hi.
    if (ec != std::errc() || p != s.data() + s.size()) return fallback;
    return std::clamp(v, lo, hi);
}

json Request::json_body() const {
    if (trim(body).empty()) return json::object();
    // Refused before parsing, so no handler ever holds a document too deep to serialise or store.
    if (json_nesting(body) > kMaxJsonNesting) throw HttpError(422, msg::too_deep);
    // With exceptions turned off, a syntax error comes back as a discarded value, which becomes
    // the 400 below.
    auto parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) throw HttpError(400, msg::bad_json);
    return parsed;
}

std::map<std::string, std::string> Request::form() const { return parse_query(body); }

std::string Request::bearer_token() const {
    auto h = trim(header("authorization"));
    // "bearer " is 7 characters, matched in any letter case; a header holding just the scheme
    // yields "".
    if (h.size() > 7 && to_lower(std::string_view(h).substr(0, 7)) == "bearer ") return trim(h.substr(7));
    return {};
}

Response Response::ok(const json& data, const std::string& message, int status) {
    Response r;
    r.status = status;
    r.body = json{{"data", data}, {"message", message}}.dump();
    return r;
}

Response Response::raw_json(const json& body, int status) {
    Response r;
    r.status = status;
    r.body = body.dump();
    return r;
}

Response Response::error(int status, const std::string& message, const json& extra) {
    json body = extra.is_object() ? extra : json::object();
    // Set after copying extra, so a "message" key in extra is overwritten.
    body["message"] = message;
    Response r;
    r.status = status;
    r.body = body.dump();
    if (auto it = body.find("retry_after"); it != body.end() && it->is_number_integer())
        r.with_header("Retry-After", std::to_string(it->get<std::int64_t>()));
    return r;
}

Response Response::html(std::string body, int status) {
    Response r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.body = std::move(body);
    return r;
}

Response Response::no_content() {
    Response r;
    r.status = 204;
    // The default type is JSON, which would be wrong for an empty body.
    r.content_type.clear();
    return r;
}

Response Response::after(std::chrono::milliseconds hold, std::function<Response()> finish) {
    Response r;
    r.hold = hold;
    r.finish = std::move(finish);
    return r;
}

Response Response::paced_sse(std::chrono::milliseconds pace, std::function<std::optional<std::string>()> next) {
    Response r;
    r.content_type = "text/event-stream; charset=utf-8";
    // Copies of the response share this one object, and so the same generator.
    r.paced = std::make_shared<PacedEvents>(PacedEvents{pace, std::move(next)});
    return r;
}

Response Response::sse(SseProducer producer) {
    Response r;
    r.content_type = "text/event-stream; charset=utf-8";
    r.stream = std::move(producer);
    return r;
}

}  // namespace inkden
