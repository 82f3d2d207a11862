// Method + path routing with `{name}` path parameters. Literal segments win over parameters, so
// `/notifications/read-all` and `/notifications/{id}` can live side by side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/http_types.hpp"

namespace inkden {

class Router {
public:
    void add(std::string method, std::string_view pattern, Handler handler);
    void get(std::string_view p, Handler h) { add("GET", p, std::move(h)); }
    void post(std::string_view p, Handler h) { add("POST", p, std::move(h)); }
    void put(std::string_view p, Handler h) { add("PUT", p, std::move(h)); }
    void patch(std::string_view p, Handler h) { add("PATCH", p, std::move(h)); }
    void del(std::string_view p, Handler h) { add("DELETE", p, std::move(h)); }

    enum class Outcome { found, method_not_allowed, not_found };
    struct Match {
        Outcome outcome = Outcome::not_found;
        const Handler* handler = nullptr;
        std::string pattern;  // the matched route's pattern, e.g. "/dev/qr/{ticket}"
        std::map<std::string, std::string> params;
        std::vector<std::string> allowed;  // methods of the path when the method did not match
    };
    // `path` is percent-encoded, without query string. HEAD falls back to GET handlers.
    Match match(std::string_view method, std::string_view path) const;

    // Runs the matching handler: fills req.params and req.route, converts HttpError into an error response, answers
    // 404/405 for unknown routes. Other exceptions are left to the caller (they become a 500).
    Response dispatch(Request& req) const;

    std::size_t size() const { return routes_.size(); }
    // Method and pattern of every route, in registration order (tests send hostile input to each).
    std::vector<std::pair<std::string, std::string>> table() const {
        std::vector<std::pair<std::string, std::string>> out;
        out.reserve(routes_.size());
        for (const auto& r : routes_) out.emplace_back(r.method, r.pattern);
        return out;
    }

private:
    struct Segment {
        std::string text;
        bool is_param;
    };
    struct Route {
        std::string method;
        std::string pattern;
        std::vector<Segment> segments;
        int literal_count;
        Handler handler;
    };
    std::vector<Route> routes_;
};

std::vector<std::string> split_path(std::string_view path);

}  // namespace inkden
