/*
 * Maps a path to a content type through the lower-cased extension of its last segment, falling
 * back to application/octet-stream.
 */
#include "mime.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace inkden {

namespace {
// Keys must be lower case to match. Keep the count equal to the entries: too small fails to
// compile, too large adds empty pairs that a name ending in a dot would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
    {"html", "text/html"},       {"htm", "text/html"},
    {"js", "text/javascript"},   {"mjs", "text/javascript"},
    {"css", "text/css"},         {"json", "application/json"},
    {"map", "application/json"}, {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},    {"png", "image/png"},
    {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},        {"webp", "image/webp"},
    {"avif", "image/avif"},      {"ico", "image/x-icon"},
    {"woff", "font/woff"},       {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},         {"otf", "font/otf"},
    {"txt", "text/plain"},       {"wasm", "application/wasm"},
    {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},        {"mp4", "video/mp4"},
    {"webm", "video/webm"},
}};
}  // namespace

std::string_view content_type_for(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Searched in the last segment only, so "v1.2/readme" has no extension, while "app.min.js"
    // yields "js".
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    // The unsigned char parameter matters: std::tolower is undefined for negative char values,
    // which non-ASCII bytes can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

}  // namespace inkden
