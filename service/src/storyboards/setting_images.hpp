// Pictures of world-building settings: portraits (with poses and appearance details), turnaround sheets, scene,
// world, emblem and item pictures, reference pictures the writer uploads, and choosing the main image. Every image
// goes into `meta.gallery`; the main one is `meta.face`, mirrored to `cover_url`. `meta` is changed key by key in
// SQL (json_set / json_insert) so that concurrent writes to other keys are never lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/router.hpp"
#include "core/services.hpp"

namespace inkden::setting_images {

// Style values per setting type; the first is the default. Types without pictures have none.
const std::vector<std::string_view>& styles_for(std::string_view type);
const std::vector<std::string_view>& poses();
const std::vector<std::string_view>& detail_keys(std::string_view type);

struct GenerateRequest {
    std::string style;
    std::string pose;
    std::string user_hint;
    int count = 1;
    json advanced = json::object();
    bool auto_extract = false;
    bool apply_as_face = false;
};
// Reads and checks a request for a setting of `type` (422 with a Chinese message on bad input).
GenerateRequest read_request(const json& body, const std::string& type);

// Draws the images (withholding all of them when the request or the setting holds a blocked word), stores them in
// the gallery and answers `{image_urls, extracted?, audit_blocked}`. 402 when the day's picture quota is spent.
json generate(Services& svc, std::int64_t user_id, const json& setting, const GenerateRequest& req);
// The three-view sheet of a character with a main image; answers `{turnaround}`.
json turnaround(Services& svc, std::int64_t user_id, const json& setting);

// Sets a meta key of a setting without touching the others (value as JSON), and appends to an array key.
void meta_set(Services& svc, std::int64_t setting_id, const std::string& key, const json& value);
void meta_append(Services& svc, std::int64_t setting_id, const std::string& key, const json& value);

// Pictures are kept as "/media/{name}", relative to the service, and given out with its origin of the moment: the
// port changes from one start to the next. `stored_picture` takes an address the service gave out at any port (or
// the relative one) back to the stored form and leaves other addresses alone; the two meta forms map the picture
// keys (face, turnaround, gallery urls, reference images) one way or the other.
std::string stored_picture(const Config& config, const std::string& url);
json stored_pictures(const Config& config, json meta);
json public_pictures(const Config& config, json meta);
// Takes rows written while pictures were kept with the service's origin back to the stored form.
void mend_stored_pictures(Services& svc);

void register_routes(Router& router, Services& svc);

}  // namespace inkden::setting_images
