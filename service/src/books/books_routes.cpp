// Book catalogue: the writer's books, their covers (uploaded or drawn) and revenue settings, and the picture
// upload of the writing surface.
#include <sodium.h>

#include <cmath>

#include "books/books_media.hpp"
#include "books/books_store.hpp"
#include "books/books_uploads.hpp"
#include "books/chapters_text.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"

namespace inkden {

namespace {

using books::read_int;
using books::read_text;

constexpr std::size_t kCoverMaxBytes = 4 * 1024 * 1024;
constexpr std::size_t kImageMaxBytes = 6 * 1024 * 1024;

json default_revenue_config() {
    return json{{"mode", "share"},
                {"flat_price_per_kword", 50},
                {"share_price_per_kword", 0.05},
                {"share_avg_subs", 30000},
                {"share_split_percent", 60},
                {"mixed_flat_words", 0}};
}

// Reads the editable book fields present in `body` into column → value pairs. `creating` makes the name
// mandatory.
std::vector<std::pair<std::string, SqlValue>> book_fields(const Config& config, const json& body, bool creating) {
    std::vector<std::pair<std::string, SqlValue>> cols;
    if (body.contains("name") || creating) {
        if (!body.contains("name") || !body["name"].is_string()) throw HttpError(422, "作品名不能为空");
        const auto name = chapters::trim_all_space(body["name"].get<std::string>());
        if (name.empty()) throw HttpError(422, "作品名不能为空");
        if (utf8_length(name) > 30) throw HttpError(422, "作品名不能超过 30 个字");
        cols.emplace_back("name", name);
    }
    if (auto v = read_text(body, "one_liner", 60, "一句话简介不能超过 60 个字")) cols.emplace_back("one_liner", *v);
    if (auto v = read_text(body, "intro", 500, "简介不能超过 500 个字")) cols.emplace_back("intro", *v);
    if (auto v = read_int(body, "type", 1, 3, "频道不正确")) cols.emplace_back("type", *v);
    if (auto v = read_int(body, "category_id", 0, 18, "题材不正确")) cols.emplace_back("category_id", *v);
    if (auto v = read_int(body, "target_words", 0, 100000000, "字数目标不正确")) cols.emplace_back("target_words", *v);
    if (auto v = read_int(body, "serial_status", 0, 2, "连载状态不正确")) cols.emplace_back("serial_status", *v);
    if (body.contains("keywords") && !body["keywords"].is_null()) {
        const auto& k = body["keywords"];
        if (!k.is_array()) throw HttpError(422, "关键词格式不正确");
        json clean = json::array();
        for (auto& item : k) {
            if (!item.is_string()) throw HttpError(422, "关键词格式不正确");
            const auto word = chapters::trim_all_space(item.get<std::string>());
            if (word.empty() || utf8_length(word) > 20) throw HttpError(422, "关键词格式不正确");
            if (std::find(clean.begin(), clean.end(), word) == clean.end()) clean.push_back(word);
        }
        if (clean.size() > 5) throw HttpError(422, "最多 5 个关键词");
        cols.emplace_back("keywords", clean.dump());
    }
    if (auto v = read_text(body, "cover_image", 2048, "封面地址不正确", true)) {
        const bool allowed = v->empty() || v->rfind("http://", 0) == 0 || v->rfind("https://", 0) == 0 ||
                             v->rfind("/uploads/", 0) == 0;
        if (!allowed) throw HttpError(422, "封面地址不正确");
        cols.emplace_back("cover_image", books::stored_media_url(config, *v));
    }
    if (creating) {
        if (auto v = read_text(body, "station", 32, "来源不正确", true)) cols.emplace_back("station", *v);
    }
    return cols;
}

json read_revenue_config(Services& svc, std::int64_t book_id) {
    auto row = svc.db.query_one("SELECT revenue_config FROM books WHERE id = ?", {book_id});
    json config = default_revenue_config();
    if (row && (*row)["revenue_config"].is_string()) {
        auto stored = json::parse((*row)["revenue_config"].get<std::string>(), nullptr, false);
        if (stored.is_object()) config.update(stored);
    }
    return config;
}

// The whole revenue settings as sent, checked; missing numbers take the defaults.
json checked_revenue_config(const json& body) {
    if (!body.is_object()) throw HttpError(422, "收益设置格式不正确");
    json config = default_revenue_config();
    if (body.contains("mode")) {
        if (!body["mode"].is_string()) throw HttpError(422, "收益模式不正确");
        const auto mode = body["mode"].get<std::string>();
        if (mode != "flat" && mode != "share" && mode != "mixed") throw HttpError(422, "收益模式不正确");
        config["mode"] = mode;
    }
    for (const char* key : {"flat_price_per_kword", "share_price_per_kword", "share_avg_subs", "share_split_percent",
                            "mixed_flat_words"}) {
        if (!body.contains(key) || body[key].is_null()) continue;
        const auto& v = body[key];
        double d;
        if (v.is_number()) {
            d = v.get<double>();
        } else if (v.is_string() && v.get<std::string>().empty()) {
            d = 0;  // an emptied field counts as 0 in the estimate
        } else {
            throw HttpError(422, "收益设置中的数值不正确");
        }
        if (!std::isfinite(d) || d < 0) throw HttpError(422, "收益设置中的数值不正确");
        if (std::string_view(key) == "share_split_percent" && d > 100) throw HttpError(422, "分成比例不能超过 100%");
        config[key] = v.is_number() ? v : json(0);
    }
    return config;
}

}  // namespace

void register_books_routes(Router& router, Services& svc) {
    books::migrate(svc);
    books::register_upload_files(router, svc);

    router.get("/api/mobile/notebook/my/books", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(json{{"items", books::list_books(svc, user.id)}});
    });

    router.post("/api/mobile/notebook/books", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        auto cols = book_fields(svc.config, body, true);
        const auto now = svc.clock.now_ms();
        const auto id = svc.db.transaction([&] {
            std::string names = "user_id, created_at, updated_at", marks = "?, ?, ?";
            SqlParams params{user.id, now, now};
            for (auto& [col, value] : cols) {
                names += ", " + col;
                marks += ", ?";
                params.push_back(value);
            }
            const auto book_id = svc.db.exec("INSERT INTO books(" + names + ") VALUES (" + marks + ")", params).last_insert_id;
            // A new book starts with one volume and an empty first chapter, so the editor opens on something to
            // write in.
            const auto volume_id = svc.db.exec("INSERT INTO volumes(book_id, name, sort_order, created_at, updated_at)"
                                               " VALUES (?, ?, 0, ?, ?)",
                                               {book_id, "第一卷", now, now})
                                       .last_insert_id;
            svc.db.exec("INSERT INTO chapters(book_id, volume_id, name, content, words_count, sort_order, created_at,"
                        " updated_at) VALUES (?, ?, ?, '', 0, 0, ?, ?)",
                        {book_id, volume_id, "第一章", now, now});
            return book_id;
        });
        return Response::ok(books::book_record(svc, id), "已创建");
    });

    router.patch("/api/mobile/notebook/books/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        const auto body = req.json_body();
        if (!body.is_object()) throw HttpError(422, "请求内容格式不正确");
        auto cols = book_fields(svc.config, body, false);
        if (!cols.empty()) {
            std::string sets = "updated_at = ?";
            SqlParams params{svc.clock.now_ms()};
            for (auto& [col, value] : cols) {
                sets += ", " + col + " = ?";
                params.push_back(value);
            }
            params.push_back(book_id);
            svc.db.exec("UPDATE books SET " + sets + " WHERE id = ?", params);
        }
        return Response::ok(books::book_record(svc, book_id), "已保存");
    });

    router.del("/api/mobile/notebook/books/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        svc.db.exec("UPDATE books SET deleted_at = ? WHERE id = ?", {svc.clock.now_ms(), book_id});
        return Response::ok(nullptr, "已移到回收站");
    });

    router.post("/api/mobile/notebook/books/{id}/cover", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        const auto stored = books::store_uploaded_picture(
            svc, user.id, req,
            {"image", kCoverMaxBytes, {"jpg", "png", "webp"}, "请选择封面图片", "封面图片不能超过 4MB",
             "封面只支持 JPG、PNG、WebP 图片"},
            "cover");
        svc.db.exec("UPDATE books SET cover_image = ?, updated_at = ? WHERE id = ?", {stored, svc.clock.now_ms(), book_id});
        return Response::ok(json{{"cover_image", books::public_media_url(svc.config, stored)}}, "封面已更新");
    });

    router.post("/api/mobile/notebook/books/{id}/cover/generate", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        const auto body = req.json_body();
        std::string style = "realistic";
        if (body.is_object() && body.contains("style") && !body["style"].is_null()) {
            if (!body["style"].is_string() || !books::known_cover_style(body["style"].get<std::string>()))
                throw HttpError(422, "不支持的封面风格");
            style = body["style"].get<std::string>();
        }
        const bool apply = body.is_object() && body.value("apply", false) == true;
        const auto name = svc.db.query_one("SELECT name FROM books WHERE id = ?", {book_id}).value()["name"].get<std::string>();
        const auto svg = books::generated_cover_svg(name, style, randombytes_random());
        const auto stored = books::save_upload(svc, user.id, svg, "svg", "image/svg+xml", "cover-ai");
        if (apply)
            svc.db.exec("UPDATE books SET cover_image = ?, updated_at = ? WHERE id = ?", {stored, svc.clock.now_ms(), book_id});
        return Response::ok(json{{"image_url", books::public_media_url(svc.config, stored)}, {"style", style}});
    });

    router.get("/api/mobile/notebook/books/{id}/revenue-config", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        return Response::ok(json{{"config", read_revenue_config(svc, book_id)}});
    });

    router.put("/api/mobile/notebook/books/{id}/revenue-config", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        auto body = req.json_body();
        // Accept the settings either as the body itself or wrapped in `config`.
        if (body.is_object() && body.contains("config") && body["config"].is_object()) body = body["config"];
        const auto config = checked_revenue_config(body);
        svc.db.exec("UPDATE books SET revenue_config = ? WHERE id = ?", {config.dump(), book_id});
        return Response::ok(json{{"config", config}}, "已保存");
    });

    // Pictures inserted into chapters and notes. Answers with the address both at the top level and in `data`.
    router.post("/api/v1/images", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto stored = books::store_uploaded_picture(
            svc, user.id, req,
            {"image", kImageMaxBytes, {"jpg", "png", "webp", "gif"}, "请选择图片文件", "图片不能超过 6 MB",
             "只支持图片文件"},
            "image");
        const auto url = books::public_media_url(svc.config, stored);
        return Response::raw_json(json{{"path", url}, {"url", url}, {"data", {{"path", url}, {"url", url}}}, {"message", "ok"}});
    });
}

}  // namespace inkden
