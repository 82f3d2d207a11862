/*
 * Maps a request path to a file under the interface's root and returns its bytes with a content
 * type and a caching rule. The path is split before it is decoded, each decoded segment is
 * checked, and the final location is checked again once links are resolved. Paths without an
 * extension that name no file get index.html, so the interface can handle its own routes.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/messages.hpp"
#include "core/pipeline.hpp"
#include "core/router.hpp"
#include "core/text_util.hpp"

namespace fs = std::filesystem;

namespace inkden {

std::string content_type_for(const std::string& path) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"},
        {".wasm", "application/wasm"},
    };
    // Lower-casing lets "LOGO.PNG" find the ".png" entry.
    const auto ext = to_lower(fs::path(path).extension().string());
    for (auto& [e, t] : types)
        if (ext == e) return t;
    return "application/octet-stream";
}

namespace {

bool read_whole(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

}  // namespace

Response serve_static(const std::string& root_dir, const Request& req) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(root_dir, ec);
    if (ec) return Response::error(404, msg::not_found);

    // Decode each segment and refuse anything that could leave the root.
    fs::path rel;
    for (auto& seg : split_path(req.path)) {
        // The checks need the decoded text: "%2e%2e" only becomes ".." here.
        auto s = url_decode(seg, false);
        if (s == "." || s == ".." || s.find('/') != std::string::npos || s.find('\\') != std::string::npos ||
            s.find('\0') != std::string::npos)
            return Response::error(404, msg::not_found);
        rel /= s;
    }
    fs::path file = rel.empty() ? root / "index.html" : root / rel;
    if (fs::is_directory(file, ec)) file /= "index.html";
    bool spa_fallback = false;
    if (!fs::is_regular_file(file, ec)) {
        // Client-side routes have no extension; missing assets stay 404 so broken builds are visible.
        if (rel.has_extension()) return Response::error(404, msg::not_found);
        file = root / "index.html";
        spa_fallback = true;
    }
    // Resolving again follows symbolic links, so a link inside the root that points outside it is
    // refused.
    const auto canon = fs::weakly_canonical(file, ec);
    // The trailing slash keeps a sibling out: with root "/srv/ui", the path "/srv/ui-old/a.js"
    // does not begin with "/srv/ui/".
    const auto rs = root.string() + "/";
    if (ec || canon.string().rfind(rs, 0) != 0) return Response::error(404, msg::not_found);

    Response res;
    if (!read_whole(canon, res.body)) return Response::error(404, msg::not_found);
    res.content_type = content_type_for(canon.string());
    const bool is_html = canon.extension() == ".html";
    // Pages must be revalidated before reuse, so a new build is noticed; other files may be reused
    // for an hour.
    res.with_header("Cache-Control", is_html || spa_fallback ? "no-cache" : "public, max-age=3600");
    return res;
}

}  // namespace inkden
