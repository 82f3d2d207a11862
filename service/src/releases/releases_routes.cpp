// The desktop application's update manifest, its packages and the release notes, over the releases folder.
#include <fstream>

#include "core/routes.hpp"
#include "releases/releases.hpp"

namespace inkden {

namespace {

// Treats an empty parameter like an absent one: both end in a 422 that carries `what`, so the
// handlers need no emptiness check of their own.
std::string required_query(const Request& req, const std::string& name, const char* what) {
    auto v = req.query_param(name);
    if (!v || v->empty()) throw HttpError(422, std::string("缺少参数：") + what);
    return *v;
}

std::filesystem::path releases_root(const Services& svc) {
    return svc.config.releases_dir.empty() ? std::filesystem::path(svc.config.data_dir) / "releases"
                                           : std::filesystem::path(svc.config.releases_dir);
}

}  // namespace

// The handlers keep a reference to `svc`, so it must outlive the router.
void register_releases_routes(Router& r, Services& svc) {
    r.get("/api/mobile/desktop/update-manifest", [&svc](Request& req) {
        const std::string target = required_query(req, "platform", "platform");
        const std::string arch = required_query(req, "arch", "arch");
        const std::string version = required_query(req, "version", "version");
        // A hyphen separates target from architecture in a package's file name, so neither part
        // may contain one, although valid_name also accepts whole platforms.
        if (!releases::valid_name(target) || target.find('-') != std::string::npos || !releases::valid_name(arch) ||
            arch.find('-') != std::string::npos)
            throw HttpError(422, "平台或架构名称无效");
        // Comparing the version with itself is a format check: nullopt can only mean it is not a
        // semantic version.
        if (!releases::compare_versions(version, version)) throw HttpError(422, "版本号格式无效");
        auto m = releases::manifest(releases_root(svc), target, arch, version, svc.config.public_origin());
        if (!m) return Response::no_content();
        return Response::raw_json(*m);
    });

    r.get("/api/mobile/desktop/packages/{version}/{platform}", [&svc](Request& req) {
        auto file = releases::package_file(releases_root(svc), req.param("version"), req.param("platform"));
        if (!file) throw HttpError(404, "安装包不存在");
        std::ifstream in(*file, std::ios::binary);
        // The folder can change between the lookup and this open, so a file gone by now gives the
        // same 404.
        if (!in) throw HttpError(404, "安装包不存在");
        Response res;
        res.content_type = "application/octet-stream";
        // The whole package is read into memory before the response is returned.
        res.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return res;
    });

    r.get("/api/desktop/release-notes",
          [&svc](Request&) { return Response::ok(releases::release_notes(releases_root(svc))); });
}

}  // namespace inkden
