/*
 * Splits registered patterns and request paths into segments by the same function, then compares
 * them position by position. Matching scans all routes and ranks candidates by their number of
 * literal segments, while collecting the methods of routes that fit the path but not the method.
 * Dispatch turns the result into a 404, a 405 with an Allow header, or a handler call with the
 * path parameters filled in.
 */
#include "core/router.hpp"

#include <algorithm>

#include "core/messages.hpp"
#include "core/text_util.hpp"

namespace inkden {

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        const auto j = path.find('/', i);
        const auto end = j == std::string_view::npos ? path.size() : j;
        // Empty pieces are dropped, so "/a//b/" and "/a/b" both give {"a", "b"}, and "/" gives no
        // segments.
        if (end > i) out.emplace_back(path.substr(i, end - i));
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    return out;
}

void Router::add(std::string method, std::string_view pattern, Handler handler) {
    Route r{std::move(method), std::string(pattern), {}, 0, std::move(handler)};
    for (auto& s : split_path(pattern)) {
        // The size test keeps "{}" a literal, since it has no name to store a value under.
        const bool param = s.size() > 2 && s.front() == '{' && s.back() == '}';
        if (param) r.segments.push_back({s.substr(1, s.size() - 2), true});
        else {
            r.segments.push_back({s, false});
            ++r.literal_count;
        }
    }
    routes_.push_back(std::move(r));
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
    const auto parts = split_path(path);
    Match best;
    int best_score = -1;
    int best_any_score = -1;
    for (const auto& r : routes_) {
        if (r.segments.size() != parts.size()) continue;
        bool ok = true;
        // Literals are compared with the path as sent, still percent-encoded.
        for (std::size_t i = 0; i < parts.size() && ok; ++i)
            if (!r.segments[i].is_param && r.segments[i].text != parts[i]) ok = false;
        if (!ok) continue;
        // A parameter never matches an empty or slash-containing value (split_path guarantees that).
        const bool method_ok = r.method == method || (method == "HEAD" && r.method == "GET");
        if (!method_ok) {
            if (r.literal_count >= best_any_score) {
                best_any_score = std::max(best_any_score, r.literal_count);
            }
            if (std::find(best.allowed.begin(), best.allowed.end(), r.method) == best.allowed.end())
                best.allowed.push_back(r.method);
            continue;
        }
        // The comparison is strict, so of two equally literal routes the one registered first
        // wins.
        if (r.literal_count > best_score) {
            best_score = r.literal_count;
            // This points into routes_, so a later add() can leave it dangling.
            best.handler = &r.handler;
            best.pattern = r.pattern;
            best.params.clear();
            // Decoding comes after splitting, so an encoded slash cannot change the number of
            // segments.
            for (std::size_t i = 0; i < parts.size(); ++i)
                if (r.segments[i].is_param) best.params[r.segments[i].text] = url_decode(parts[i], false);
        }
    }
    if (best.handler) {
        // A literal route of another method is a better description of the path than this parameter route:
        // e.g. GET /notifications/read-all must not reach GET /notifications/{id}.
        if (best_any_score > best_score) {
            // In that example the parameter route scores 1 and the literal one 2, so the result is
            // a 405.
            best.handler = nullptr;
            best.pattern.clear();
            best.params.clear();
            best.outcome = Outcome::method_not_allowed;
            return best;
        }
        best.outcome = Outcome::found;
        best.allowed.clear();
    } else {
        best.outcome = best.allowed.empty() ? Outcome::not_found : Outcome::method_not_allowed;
    }
    return best;
}

Response Router::dispatch(Request& req) const {
    auto m = match(req.method, req.path);
    if (m.outcome == Outcome::not_found) return Response::error(404, msg::route_not_found);
    if (m.outcome == Outcome::method_not_allowed) {
        std::string allow;
        for (auto& a : m.allowed) allow += (allow.empty() ? "" : ", ") + a;
        return Response::error(405, msg::method_not_allowed).with_header("Allow", allow);
    }
    // Both are set before the handler runs, so that it can read them and a failure can be logged
    // by its pattern.
    req.params = std::move(m.params);
    req.route = std::move(m.pattern);
    try {
        return (*m.handler)(req);
    } catch (const HttpError& e) {
        return Response::error(e.status, e.what(), e.extra);
    }
}

}  // namespace inkden
