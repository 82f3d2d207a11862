#include "core/pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/messages.hpp"
#include "core/text_util.hpp"

namespace inkden {

namespace {
// The desktop host serves the interface from its own scheme; its documents send this origin.
constexpr const char* kHostOrigins[] = {"inkden://localhost"};
}  // namespace

Response failure_response(const std::exception& e, const std::string& what) {
    // A full disk is the machine's state, not a fault of the service: the writer is told what to do, and what was
    // saved before stays as it was.
    if (dynamic_cast<const DiskFullError*>(&e)) return Response::error(507, msg::disk_full);
    if (const auto* sys = dynamic_cast<const std::system_error*>(&e);
        sys && (sys->code() == std::errc::no_space_on_device || sys->code().value() == EDQUOT))
        return Response::error(507, msg::disk_full);
    log_line("error: " + what + ": " + e.what());
    return Response::error(500, msg::internal_error);
}

Pipeline::Pipeline(Services& svc, const Router& router) : svc_(svc), router_(router) {}

std::vector<std::string> Pipeline::allowed_origins() const {
    std::vector<std::string> out;
    const auto port = std::to_string(svc_.config.port);
    out.push_back(svc_.config.public_origin());
    out.push_back("http://127.0.0.1:" + port);
    out.push_back("http://localhost:" + port);
    for (auto* o : kHostOrigins) out.emplace_back(o);
    for (auto& o : svc_.config.extra_origins) out.push_back(o);
    return out;
}

bool Pipeline::origin_allowed(const std::string& origin) const {
    if (origin.empty()) return false;
    auto all = allowed_origins();
    return std::find(all.begin(), all.end(), origin) != all.end();
}

void Pipeline::add_cors(const Request& req, Response& res) const {
    const auto origin = req.header("origin");
    if (!origin_allowed(origin)) return;
    res.with_header("Access-Control-Allow-Origin", origin);
    res.with_header("Vary", "Origin");
}

std::string Pipeline::loggable_path(const Request& req) {
    // A matched route with parameters is logged as its pattern: path segments can carry secrets (a QR ticket is
    // a sign-in credential until it is used) and the log is readable by anyone with the terminal.
    if (!req.route.empty() && req.route.find('{') != std::string::npos) return req.route;
    return req.path;
}

std::string Pipeline::interface_policy() const {
    // What the built interface uses: its own scripts and styles (components set inline styles), images from
    // the service, data: and blob: URLs (uploads previewed before saving, drawn share images), and requests and
    // the broadcasting WebSocket to this service under either of its loopback names.
    std::string http_origins;
    std::string ws_origins;
    const auto port = std::to_string(svc_.config.port);
    std::vector<std::string> own = {svc_.config.public_origin(), "http://127.0.0.1:" + port,
                                    "http://localhost:" + port};
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    for (auto& o : own) {
        http_origins += " " + o;
        ws_origins += " ws" + o.substr(4);
    }
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:" +
           http_origins + "; font-src 'self' data:; media-src 'self' data: blob:; connect-src 'self'" + http_origins +
           ws_origins + "; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

Response Pipeline::handle(Request& req) const {
    const auto origin = req.header("origin");
    // Preflight: answer here, never reach a handler.
    if (req.method == "OPTIONS" && !req.header("access-control-request-method").empty()) {
        if (!origin_allowed(origin)) return Response::error(403, msg::origin_not_allowed);
        Response res = Response::no_content();
        res.with_header("Access-Control-Allow-Origin", origin)
            .with_header("Vary", "Origin")
            .with_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS")
            .with_header("Access-Control-Allow-Headers",
                         "Authorization, Content-Type, Accept, X-Requested-With, X-Socket-Id")
            .with_header("Access-Control-Max-Age", "600");
        return res;
    }
    Response res = route(req);
    add_cors(req, res);
    if (res.finish) {
        // The held response is built later, outside the router: it gets the same error mapping and CORS headers.
        auto cors = res.headers;
        const auto what = req.method + " " + loggable_path(req);
        res.finish = [inner = std::move(res.finish), cors = std::move(cors), what]() {
            Response out;
            try {
                out = inner();
            } catch (const HttpError& e) {
                out = Response::error(e.status, e.what(), e.extra);
            } catch (const std::exception& e) {
                out = failure_response(e, what);
            }
            for (auto& h : cors)
                if (h.first.rfind("Access-Control-", 0) == 0 || h.first == "Vary") out.headers.push_back(h);
            return out;
        };
    }
    return res;
}

Response Pipeline::route(Request& req) const {
    try {
        const bool api_path =
            req.path.rfind("/api/", 0) == 0 || req.path == "/api" || req.path.rfind("/broadcasting/", 0) == 0;
        if (!api_path && !svc_.config.frontend_dir.empty() && (req.method == "GET" || req.method == "HEAD")) {
            auto m = router_.match(req.method, req.path);
            if (m.outcome == Router::Outcome::not_found) {
                auto res = serve_static(svc_.config.frontend_dir, req);
                if (res.status == 200 && res.content_type.rfind("text/html", 0) == 0)
                    res.with_header("Content-Security-Policy", interface_policy());
                return res;
            }
        }
        return router_.dispatch(req);
    } catch (const HttpError& e) {
        return Response::error(e.status, e.what(), e.extra);
    } catch (const std::exception& e) {
        return failure_response(e, req.method + " " + loggable_path(req));
    }
}

}  // namespace inkden
