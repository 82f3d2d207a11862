// Everything between a parsed request and its response that does not touch the network: CORS (including
// preflight), routing, the built interface's files, and mapping failures to error bodies.
#pragma once

#include <string>
#include <vector>

#include "core/http_types.hpp"
#include "core/router.hpp"
#include "core/services.hpp"

namespace inkden {

class Pipeline {
public:
    Pipeline(Services& svc, const Router& router);

    Response handle(Request& req) const;

    // Origins allowed to call the service from a browser: the service's own origin(s), the desktop host's
    // private-scheme origin and any --allow-origin values. Never a wildcard.
    std::vector<std::string> allowed_origins() const;
    bool origin_allowed(const std::string& origin) const;

    // The content security policy sent with the built interface's documents.
    std::string interface_policy() const;
    // The request's path as the log shows it: the route pattern for routes with path parameters.
    static std::string loggable_path(const Request& req);

private:
    Response route(Request& req) const;
    void add_cors(const Request& req, Response& res) const;

    Services& svc_;
    const Router& router_;
};

// The answer to a failure that is not an HttpError: 507 with a Chinese message when the disk is full (nothing was
// written), otherwise 500, logged with `what` (method and loggable path; never a body).
Response failure_response(const std::exception& e, const std::string& what);

// Files of the built interface under `root`: content types by extension, `index.html` for unknown paths
// without an extension (client-side routes). Returns a 404 error response when nothing fits.
Response serve_static(const std::string& root, const Request& req);
std::string content_type_for(const std::string& path);

}  // namespace inkden
