/*
 * Makes, uploads and selects the pictures of a setting and keeps their addresses in the `meta`
 * JSON of its row. The generating routes check the request at once, wait out a hold and then run
 * generate or turnaround, which paint a PNG, save it through media and write its address back with
 * meta_set or meta_append. Rows hold addresses as "/media/..."; replies carry browser addresses.
 * stored_picture and public_pictures are these two directions, and map_pictures knows where in
 * `meta` the addresses sit. Route registration first mends rows that still hold a full address of
 * this service.
 */
#include "storyboards/setting_images.hpp"
#include "core/json_parse.hpp"

#include <algorithm>

#include "books/books_media.hpp"
#include "books/books_uploads.hpp"
#include "core/fields.hpp"
#include "core/text_util.hpp"
#include "storyboards/media.hpp"
#include "storyboards/storyboards.hpp"
#include "worldbuild/worldbuild_store.hpp"

namespace inkden::setting_images {

// The order matters: the first style of a list is the default in read_request. An empty list marks
// a type without pictures, which read_request refuses with 422.
const std::vector<std::string_view>& styles_for(std::string_view type) {
    static const std::vector<std::string_view> character = {"anime", "realistic", "guofeng", "ink", "cg"};
    static const std::vector<std::string_view> place = {"cinematic", "anime", "realistic", "guofeng", "ink"};
    static const std::vector<std::string_view> world = {"epic", "anime", "realistic", "guofeng", "cyberpunk"};
    static const std::vector<std::string_view> faction = {"heraldic", "guofeng", "flat", "fantasy", "dark"};
    static const std::vector<std::string_view> item = {"game_asset", "realistic", "guofeng", "anime", "painterly"};
    static const std::vector<std::string_view> none;
    if (type == "character") return character;
    if (type == "place") return place;
    if (type == "world") return world;
    if (type == "faction") return faction;
    if (type == "item") return item;
    return none;
}

// read_request accepts a pose only from this list, but names its default "portrait_half_front"
// itself, so renaming that entry means changing both places.
const std::vector<std::string_view>& poses() {
    static const std::vector<std::string_view> list = {"portrait_half_front", "portrait_3quarter", "portrait_half_side",
                                                       "portrait_closeup",    "portrait_full",     "portrait_action"};
    return list;
}

// The keys that read_request keeps from `advanced` for a type; other keys are dropped without an
// error. The character list has to contain the keys extract_appearance writes, since both name the
// same details.
const std::vector<std::string_view>& detail_keys(std::string_view type) {
    static const std::vector<std::string_view> character = {"hair_style", "hair_color",  "eye_shape",     "eye_color",
                                                            "nose_shape", "mouth_shape", "face_features", "accessories",
                                                            "outfit",     "other"};
    static const std::vector<std::string_view> place = {"geo_type",   "time_of_day",  "weather",     "season",
                                                        "atmosphere", "architecture", "key_features"};
    static const std::vector<std::string_view> world = {"world_type", "era", "civilization", "geography", "mood"};
    static const std::vector<std::string_view> faction = {"totem", "color", "alignment", "shape", "extras"};
    static const std::vector<std::string_view> item = {"category", "material", "rarity", "effect", "shape"};
    static const std::vector<std::string_view> none;
    if (type == "character") return character;
    if (type == "place") return place;
    if (type == "world") return world;
    if (type == "faction") return faction;
    if (type == "item") return item;
    return none;
}

namespace {

constexpr const char* kNoImages = "这类设定不能生成图片";
constexpr const char* kQuotaSpent = storyboards::kImageQuotaSpent;

// A missing, null or non-string column reads as an empty string, so callers need no check of their
// own.
std::string text_of(const json& row, const char* key) {
    return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}

// JSON that is not an object, such as an array or a number, counts as an empty object, so callers
// can look up keys without testing the type.
json meta_of(const json& row) {
    auto j = parse_json(text_of(row, "meta"));
    return j.is_object() ? j : json::object();
}

// What a model would read from the character's text: the first known word of each appearance kind.
json extract_appearance(const json& setting) {
    const auto text = text_of(setting, "summary") + text_of(setting, "content") + meta_of(setting).value("外貌", "");
    // Within a kind the order of the list decides, not the position in the text: a text with 黑发
    // first and 银白 later still gives 银白, which is listed earlier.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> words = {
        {"hair_color", {"银白", "黑色", "栗棕", "金色", "白发", "黑发"}},
        {"hair_style", {"马尾", "短发", "双马尾", "长发", "披肩"}},
        {"eye_color", {"碧绿", "琥珀", "漆黑", "蓝色"}},
        {"eye_shape", {"丹凤眼", "圆眼", "桃花眼", "剑眉星目"}},
        {"face_features", {"泪痣", "雀斑", "疤痕", "伤疤"}},
        {"accessories", {"玉冠", "耳坠", "发簪", "玉佩", "药篓"}},
        {"outfit", {"青衣", "白衣", "长袍", "制服", "衣裙", "连帽衫", "铠甲"}},
    };
    json out = json::object();
    for (const auto& [key, list] : words)
        for (const auto& w : list)
            if (text.find(w) != std::string::npos) {
                // A kind with no matching word gets no key at all, so generate leaves the value
                // already stored for it alone.
                out[key] = w;
                break;
            }
    return out;
}

// Applies `fn` to every picture address in a setting's meta: `face`, `turnaround`, the `url` of
// each gallery entry and each reference image. Values of another shape stay as they are. A new
// meta key that holds an address must be added here, or neither the stored nor the public
// conversion will reach it.
template <class Fn>
json map_pictures(json meta, Fn&& fn) {
    if (!meta.is_object()) return meta;
    for (const char* key : {"face", "turnaround"})
        if (meta.contains(key) && meta[key].is_string()) meta[key] = fn(meta[key].get<std::string>());
    if (meta.contains("gallery") && meta["gallery"].is_array())
        for (auto& g : meta["gallery"])
            if (g.is_object() && g.contains("url") && g["url"].is_string()) g["url"] = fn(g["url"].get<std::string>());
    if (meta.contains("reference_images") && meta["reference_images"].is_array())
        for (auto& r : meta["reference_images"])
            if (r.is_string()) r = fn(r.get<std::string>());
    return meta;
}

// "http://127.0.0.1:{port}", "http://localhost:{port}" or "http://[::1]:{port}" at any port: where this service is
// reached on this machine.
bool loopback_origin(std::string_view origin) {
    // Each prefix ends in the colon before the port, so an origin without a port does not match.
    for (std::string_view host : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
        if (origin.substr(0, host.size()) != host) continue;
        const auto port = origin.substr(host.size());
        return !port.empty() && port.size() <= 5 &&
               std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

}  // namespace

std::string stored_picture(const Config& config, const std::string& url) {
    const auto at = url.find("/media/");
    // Position 0 means there is no origin to cut, so the address is already in stored form.
    if (at == std::string::npos || at == 0) return url;
    const auto origin = std::string_view(url).substr(0, at);
    if (origin != config.public_origin() && !loopback_origin(origin)) return url;
    // 7 is the length of "/media/". The whole remainder must be a valid name, so an address with a
    // query or a further path part is left alone.
    const auto name = url.substr(at + 7);
    return media::valid_name(name) ? url.substr(at) : url;
}

json stored_pictures(const Config& config, json meta) {
    return map_pictures(std::move(meta), [&](const std::string& url) { return stored_picture(config, url); });
}

// For replies only: the routes convert a copy of the meta just before answering, and the row keeps
// the short form.
json public_pictures(const Config& config, json meta) {
    return map_pictures(std::move(meta), [&](const std::string& url) { return media::public_url(config, url); });
}

// Rewrites full addresses of this service to the stored form. It can run at every start, because a
// mended address no longer changes.
void mend_stored_pictures(Services& svc) {
    // The settings table may not exist yet when the routes are registered; querying it then would
    // fail.
    if (svc.db.scalar_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'settings'", {}) == 0)
        return;
    svc.db.transaction([&] {
        // The LIKE patterns are only a coarse filter. They also match pictures on other hosts,
        // which stored_picture then returns unchanged.
        for (const auto& row : svc.db.query("SELECT id, meta, cover_url FROM settings"
                                            " WHERE meta LIKE '%://%/media/%' OR cover_url LIKE '%://%/media/%'")) {
            Database::Columns cols;
            const auto meta = meta_of(row);
            const auto mended = stored_pictures(svc.config, meta);
            // Compared as JSON values, so a difference in spacing alone causes no write. A meta
            // that meta_of reads as an empty object also compares equal, and the column keeps its
            // text.
            if (mended != meta) cols.emplace_back("meta", mended.dump());
            const auto cover = text_of(row, "cover_url");
            const auto cover_mended = stored_picture(svc.config, cover);
            if (cover_mended != cover) cols.emplace_back("cover_url", cover_mended);
            if (!cols.empty()) svc.db.update("settings", cols, "id = ?", {row["id"]});
        }
    });
}

// Turns the body into a checked request before any work starts. Missing fields take defaults: the
// type's first style, one picture, and no extraction or change of the main image.
GenerateRequest read_request(const json& body, const std::string& type) {
    const auto& styles = styles_for(type);
    if (styles.empty()) throw HttpError(422, kNoImages);
    GenerateRequest r;
    r.style = fields::one_of(body, "style", styles, "画风不正确").value_or(std::string(styles.front()));
    if (type == "character")
        r.pose = fields::one_of(body, "pose", poses(), "构图不正确").value_or("portrait_half_front");
    r.user_hint =
        fields::text(body, "user_hint",
                     {.max_chars = 80, .too_long = "一句话提示不能超过 80 个字", .invalid = "一句话提示格式不正确"})
            .value_or("");
    // At most 4 pictures per request, which also bounds the hold in the route: 4 × 1200 ms = 4800
    // ms before pacing.
    r.count = static_cast<int>(fields::integer(body, "count", 1, 4, "生成数量需在 1-4 之间").value_or(1));
    if (const json* adv = fields::object(body, "advanced", "高级设置格式不正确")) {
        const auto& keys = detail_keys(type);
        for (const auto& [k, v] : adv->items()) {
            if (std::find(keys.begin(), keys.end(), k) == keys.end()) continue;  // details of another type
            if (!v.is_string()) throw HttpError(422, "高级设置格式不正确");
            // Trimmed before it is measured, so surrounding space does not count towards the limit
            // and a value of nothing but space is left out of the request.
            const auto t = trim_all_space(v.get<std::string>());
            // The limit counts characters, not bytes: 80 Chinese characters take 240 bytes in
            // UTF-8 and still pass.
            if (utf8_length(t) > 80) throw HttpError(422, "每项高级设置不能超过 80 个字");
            if (!t.empty()) r.advanced[k] = t;
        }
    }
    r.auto_extract = fields::boolean(body, "auto_extract", "auto_extract 格式不正确").value_or(false);
    r.apply_as_face = fields::boolean(body, "apply_as_face", "apply_as_face 格式不正确").value_or(false);
    return r;
}

// Sets one key inside SQLite rather than writing back a whole meta read earlier, so other keys
// changed in the meantime survive. `json(?)` makes the dumped value go in as JSON; without it an
// object would be stored as quoted text. A null or invalid meta starts again from {}.
void meta_set(Services& svc, std::int64_t setting_id, const std::string& key, const json& value) {
    svc.db.exec(
        "UPDATE settings SET meta = json_set(CASE WHEN json_valid(meta) THEN meta ELSE '{}' END, ?, json(?)),"
        " updated_at = ? WHERE id = ?",
        {"$.\"" + key + "\"", value.dump(), svc.clock.now_ms(), setting_id});
}

// Appends to an array in meta with one statement. The path ending in "[#]" names the place after
// the last element, so with two entries the new one gets index 2. A key that is missing or holds
// something other than an array is first set to []. The parameters are numbered because the path
// is used twice.
void meta_append(Services& svc, std::int64_t setting_id, const std::string& key, const json& value) {
    const auto path = "$.\"" + key + "\"";
    svc.db.exec(
        "UPDATE settings SET meta = json_insert(CASE WHEN json_type(meta, ?1) = 'array' THEN meta"
        " ELSE json_set(CASE WHEN json_valid(meta) THEN meta ELSE '{}' END, ?1, json('[]')) END, ?2, json(?3)),"
        " updated_at = ?4 WHERE id = ?5",
        {path, path + "[#]", value.dump(), svc.clock.now_ms(), setting_id});
}

// Paints, saves and lists `req.count` pictures for the setting. Expects a request from
// read_request, which guarantees string values in `advanced` and a count of 1 to 4.
json generate(Services& svc, std::int64_t user_id, const json& setting, const GenerateRequest& req) {
    const auto id = setting["id"].get<std::int64_t>();
    const auto type = text_of(setting, "type");
    // The word check covers what the user typed for this request as well as the setting's name and
    // summary, but not its content.
    std::string checked = req.user_hint + text_of(setting, "name") + text_of(setting, "summary");
    for (const auto& [k, v] : req.advanced.items()) checked += v.get<std::string>();
    const bool blocked = storyboards::has_blocked_word(checked);
    // A refused request changes nothing: the quota is checked before anything is written (withheld pictures are
    // not counted against it).
    if (!blocked && media::made_today(svc, user_id, "image") + req.count > svc.config.quota_images)
        throw HttpError(402, kQuotaSpent);
    json out{{"image_urls", json::array()}, {"audit_blocked", 0}};
    if (req.auto_extract && type == "character") {
        auto extracted = extract_appearance(setting);
        // Comes before the return for blocked requests, so a withheld request still stores and
        // reports the words found. A found word replaces the value stored under the same key.
        for (const auto& [k, v] : extracted.items()) meta_set(svc, id, k, v);
        out["extracted"] = extracted;
    }
    if (blocked) {
        out["audit_blocked"] = req.count;  // withheld, and not counted against the quota
        return out;
    }
    // Continues the numbering over the setting's earlier pictures. The number is part of the seed,
    // so with 3 pictures present a request for 2 uses 3 and 4; starting from 0 each time would
    // paint the same pictures again for a repeated request.
    const auto existing = svc.db.scalar_int("SELECT COUNT(*) FROM media WHERE owner = ? AND kind = 'image'",
                                            {"setting:" + std::to_string(id)});
    std::string first;
    for (int i = 0; i < req.count; ++i) {
        const auto canonical = json{{"setting", id},    {"n", existing + i},     {"style", req.style},
                                    {"pose", req.pose}, {"hint", req.user_hint}, {"advanced", req.advanced}}
                                   .dump();
        const auto png =
            media::paint_setting_image(type, req.style, req.pose, text_of(setting, "name"), canonical).png();
        // The owner text is what set-face later looks for, and the kind "image" is what the daily
        // quota counts, so both must stay in step with those places.
        const auto stored = media::save(svc, user_id, png, "png", "image", "setting:" + std::to_string(id));
        meta_append(
            svc, id, "gallery",
            {{"url", stored}, {"style", req.style}, {"pose", req.pose}, {"created_at", iso_ms(svc.clock.now_ms())}});
        if (i == 0) first = stored;
        out["image_urls"].push_back(media::public_url(svc.config, stored));
    }
    // The first picture of the batch becomes the main image. `face` and `cover_url` are written
    // together, as in set-face.
    if (req.apply_as_face && !first.empty()) {
        meta_set(svc, id, "face", first);
        svc.db.update("settings", {{"cover_url", first}}, "id = ?", {id});
    }
    return out;
}

// Paints the three views and replaces the address under `turnaround`; unlike the gallery, meta
// holds just one. The seed is the setting and its face without a running number, so the same face
// gives the same picture again, under a new file name.
json turnaround(Services& svc, std::int64_t user_id, const json& setting) {
    const auto id = setting["id"].get<std::int64_t>();
    if (text_of(setting, "type") != "character") throw HttpError(422, "只有人物设定能生成三视图");
    const auto meta = meta_of(setting);
    // Falls back to the cover when meta has no `face`. The short form keeps the seed the same
    // whichever of the service's origins the address was saved with.
    const auto face = stored_picture(svc.config, meta.value("face", text_of(setting, "cover_url")));
    if (face.empty()) throw HttpError(422, "请先生成或上传一张立绘");
    if (media::made_today(svc, user_id, "image") + 1 > svc.config.quota_images) throw HttpError(402, kQuotaSpent);
    const auto png =
        media::paint_turnaround(text_of(setting, "name"), json{{"setting", id}, {"face", face}}.dump()).png();
    const auto stored = media::save(svc, user_id, png, "png", "image", "setting:" + std::to_string(id));
    meta_set(svc, id, "turnaround", stored);
    return {{"turnaround", media::public_url(svc.config, stored)}};
}

// The handlers keep a reference to `svc`, so it must outlive the router and any reply still on
// hold.
void register_routes(Router& router, Services& svc) {
    const std::string base = "/api/mobile/worldbuild/settings/{id}";
    mend_stored_pictures(svc);

    // Held 1.2 s per image, as a drawing model would take; the work itself is done when the hold ends.
    router.post(base + "/generate-image", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto setting = worldbuild::require_setting(svc, user.id, req.param_id("id"));
        // Read before the hold, so that a wrong body is answered at once instead of after the
        // wait.
        const auto request = read_request(fields::object_body(req), text_of(setting, "type"));
        const auto hold = std::chrono::milliseconds(storyboards::paced(svc, 1200 * request.count));
        // This runs after the handler has returned, when `req` may be gone, so everything except
        // `svc` is captured by value.
        return Response::after(hold, [&svc, user_id = user.id, id = setting["id"].get<std::int64_t>(), request] {
            try {
                // The setting is loaded again because it may have been edited or deleted during
                // the hold.
                return Response::ok(generate(svc, user_id, worldbuild::require_setting(svc, user_id, id), request));
            } catch (const HttpError& e) {
                // An error raised after the hold, such as a spent quota, no longer passes through
                // the handler, so it becomes a reply here.
                return Response::error(e.status, e.what(), e.extra);
            }
        });
    });

    router.post(base + "/generate-turnaround", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto setting = worldbuild::require_setting(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        // Called only for its checks: the hint is not passed on to the painting.
        fields::text(body, "user_hint", {.max_chars = 80, .too_long = "一句话提示不能超过 80 个字"});
        // turnaround tests this too; testing here spares the caller the hold.
        if (text_of(setting, "type") != "character") throw HttpError(422, "只有人物设定能生成三视图");
        return Response::after(
            std::chrono::milliseconds(storyboards::paced(svc, 2000)),
            [&svc, user_id = user.id, id = setting["id"].get<std::int64_t>()] {
                try {
                    return Response::ok(turnaround(svc, user_id, worldbuild::require_setting(svc, user_id, id)));
                } catch (const HttpError& e) {
                    return Response::error(e.status, e.what(), e.extra);
                }
            });
    });

    router.post(base + "/reference-image", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto setting = worldbuild::require_setting(svc, user.id, req.param_id("id"));
        const auto id = setting["id"].get<std::int64_t>();
        const auto meta = meta_of(setting);
        const auto refs = meta.contains("reference_images") && meta["reference_images"].is_array()
                              ? meta["reference_images"]
                              : json::array();
        if (refs.size() >= 3) throw HttpError(422, "参考图最多 3 张");
        const auto parts = books::parse_multipart(req.header("content-type"), req.body);
        // A body that does not parse and a form without an "image" part both give a null pointer
        // and the same 422.
        const books::FormPart* file = parts ? books::find_part(*parts, "image") : nullptr;
        if (!file || file->body.empty()) throw HttpError(422, "请选择图片");
        if (file->body.size() > 10 * 1024 * 1024) throw HttpError(422, "图片不能超过 10MB");
        // The type comes from the bytes, not from the name or type the client sent, and it decides
        // the stored extension. GIF is recognised but refused.
        const auto kind = books::sniff_image(file->body);
        if (!kind || kind->extension == "gif") throw HttpError(422, "只支持 JPG、PNG、WebP 图片");
        // Saved with the kind "upload", so reference images neither use up the daily image quota
        // nor shift the picture numbering in generate.
        meta_append(svc, id, "reference_images",
                    media::save(svc, user.id, file->body, kind->extension, "upload", "setting:" + std::to_string(id)));
        // Read back after the write, so the reply shows the whole list as stored, including the
        // new entry.
        const auto after =
            public_pictures(svc.config, meta_of(*svc.db.query_one("SELECT meta FROM settings WHERE id = ?", {id})));
        return Response::ok(json{{"reference_images", after["reference_images"]}}, "参考图已上传");
    });

    router.del(base + "/reference-image", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto setting = worldbuild::require_setting(svc, user.id, req.param_id("id"));
        const auto id = setting["id"].get<std::int64_t>();
        const auto index = req.query_param("index");
        const auto i = index ? fields::as_int(json(*index)) : std::nullopt;
        const auto meta = meta_of(setting);
        const auto refs = meta.contains("reference_images") && meta["reference_images"].is_array()
                              ? meta["reference_images"]
                              : json::array();
        // With two images only 0 and 1 are valid. The check is needed because json_remove ignores
        // a path that does not exist, and the reply would then report a deletion that never
        // happened.
        if (!i || *i < 0 || *i >= static_cast<std::int64_t>(refs.size())) throw HttpError(422, "参考图位置不正确");
        // Later entries move down: after removing 0, the former 1 is 0, so a client must continue
        // from the list in the reply. Only the entry in meta goes; the media record is not touched
        // here.
        svc.db.exec("UPDATE settings SET meta = json_remove(meta, ?), updated_at = ? WHERE id = ?",
                    {"$.reference_images[" + std::to_string(*i) + "]", svc.clock.now_ms(), id});
        const auto after =
            public_pictures(svc.config, meta_of(*svc.db.query_one("SELECT meta FROM settings WHERE id = ?", {id})));
        return Response::ok(json{{"reference_images", after.value("reference_images", json::array())}}, "已删除");
    });

    // Only pictures made or uploaded for this very setting can become its main image.
    router.post(base + "/set-face", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto setting = worldbuild::require_setting(svc, user.id, req.param_id("id"));
        const auto id = setting["id"].get<std::int64_t>();
        const auto url = fields::required_text(fields::object_body(req), "url", "请选择图片", {.max_chars = 500});
        // A picture of the history may carry the origin of an earlier start.
        const auto stored = stored_picture(svc.config, url);
        // An address not in stored form gives an empty name, which the check below turns into a
        // 422.
        const auto name = stored.rfind("/media/", 0) == 0 ? stored.substr(7) : std::string();
        if (!media::valid_name(name) ||
            svc.db.scalar_int("SELECT COUNT(*) FROM media WHERE name = ? AND owner = ? AND user_id = ?",
                              {name, "setting:" + std::to_string(id), user.id}) == 0)
            throw HttpError(422, "只能选择这个设定自己的图片");
        // One transaction, so the face and the cover cannot end up showing different pictures if
        // the second write fails.
        svc.db.transaction([&] {
            meta_set(svc, id, "face", stored);
            svc.db.update("settings", {{"cover_url", stored}}, "id = ?", {id});
        });
        return Response::ok(nullptr, "已设为正脸");
    });
}

}  // namespace inkden::setting_images
