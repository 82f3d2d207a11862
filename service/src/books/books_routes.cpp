// Book catalogue: the writer's books, their covers (uploaded or drawn) and revenue settings, and the picture
// upload of the writing surface.
#include <sodium.h>

#include "books/books_media.hpp"
#include "books/books_store.hpp"
#include "books/books_uploads.hpp"
#include "core/fields.hpp"
#include "core/routes.hpp"

namespace inkden {

namespace {

// Both limits are repeated in words in the messages of the upload routes below, so a changed limit
// needs its message changed too.
constexpr std::size_t kCoverMaxBytes = 4 * 1024 * 1024;
constexpr std::size_t kImageMaxBytes = 6 * 1024 * 1024;

// Reads the editable book fields present in `body` into column → value pairs. `creating` makes the name
// mandatory.
books::Columns book_fields(const Config& config, const json& body, bool creating) {
    books::Columns cols;
    // A patch that mentions the name is held to the same rule as creation, while one that leaves
    // it out keeps the old name.
    if (creating || body.contains("name")) {
        const auto name =
            fields::required_text(body, "name", "作品名不能为空",
                                  {.max_chars = 30, .too_long = "作品名不能超过 30 个字", .invalid = "作品名不能为空"});
        cols.emplace_back("name", name);
    }
    if (auto v =
            fields::text(body, "one_liner", {.max_chars = 60, .trim = false, .invalid = "一句话简介不能超过 60 个字"}))
        cols.emplace_back("one_liner", *v);
    if (auto v = fields::text(body, "intro", {.max_chars = 500, .trim = false, .invalid = "简介不能超过 500 个字"}))
        cols.emplace_back("intro", *v);
    if (auto v = fields::integer(body, "type", 1, 3, "频道不正确")) cols.emplace_back("type", *v);
    if (auto v = fields::integer(body, "category_id", 0, 18, "题材不正确")) cols.emplace_back("category_id", *v);
    if (auto v = fields::integer(body, "target_words", 0, 100000000, "字数目标不正确"))
        cols.emplace_back("target_words", *v);
    if (auto v = fields::integer(body, "serial_status", 0, 2, "连载状态不正确")) cols.emplace_back("serial_status", *v);
    // The limit is checked while the list is read, so a request with thousands of keywords is refused at once.
    if (auto v = fields::string_list(
            body, "keywords",
            {.max_items = 5, .max_chars = 20, .too_many = "最多 5 个关键词", .invalid = "关键词格式不正确"}))
        cols.emplace_back("keywords", json(*v).dump());
    // An empty address passes the check, so a cover can be taken off. An address under the
    // service's own origin is stored without that origin; other web addresses are stored as given.
    if (auto v = fields::text(body, "cover_image", {.max_chars = 2048, .invalid = "封面地址不正确"})) {
        const bool allowed =
            v->empty() || v->rfind("http://", 0) == 0 || v->rfind("https://", 0) == 0 || v->rfind("/uploads/", 0) == 0;
        if (!allowed) throw HttpError(422, "封面地址不正确");
        cols.emplace_back("cover_image", books::stored_media_url(config, *v));
    }
    // The station is taken at creation alone; a patch that carries it is neither refused nor
    // applied.
    if (creating) {
        if (auto v = fields::text(body, "station", {.max_chars = 32, .invalid = "来源不正确"}))
            cols.emplace_back("station", *v);
    }
    return cols;
}

}  // namespace

// The tables are set up before the handlers that query them are registered. Handlers with an {id}
// in their path call require_user and then require_book before touching the book, because the
// store functions they go on to use filter by book id alone and would accept another writer's
// book.
void register_books_routes(Router& router, Services& svc) {
    books::migrate(svc);
    books::register_upload_files(router, svc);

    router.get("/api/mobile/notebook/my/books", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        return Response::ok(json{{"items", books::list_books(svc, user.id)}});
    });

    router.post("/api/mobile/notebook/books", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        // All fields are checked while the columns are being built, so a bad value throws before
        // anything is inserted. The answer is read back from the database and so includes defaults
        // and totals.
        const auto id = books::create_book(svc, user.id, book_fields(svc.config, body, true));
        return Response::ok(books::book_record(svc, id), "已创建");
    });

    router.patch("/api/mobile/notebook/books/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        // A body without known fields gives an empty list; update_book then writes nothing, and
        // the unchanged book is answered as saved.
        books::update_book(svc, book_id, book_fields(svc.config, fields::object_body(req), false));
        return Response::ok(books::book_record(svc, book_id), "已保存");
    });

    router.del("/api/mobile/notebook/books/{id}", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        // Trashing sets a mark that require_book filters on, so deleting the same book a second
        // time answers 404.
        books::trash_book(svc, book_id);
        return Response::ok(nullptr, "已移到回收站");
    });

    router.post("/api/mobile/notebook/books/{id}/cover", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        // The cover column is written after the picture has been stored; if storing throws, the
        // book keeps its former cover. GIF is missing from this list of types, though the chapter
        // picture route below takes it.
        const auto stored = books::store_uploaded_picture(svc, user.id, req,
                                                          {"image",
                                                           kCoverMaxBytes,
                                                           {"jpg", "png", "webp"},
                                                           "请选择封面图片",
                                                           "封面图片不能超过 4MB",
                                                           "封面只支持 JPG、PNG、WebP 图片"},
                                                          "cover");
        books::set_cover(svc, book_id, stored);
        return Response::ok(json{{"cover_image", books::public_media_url(svc.config, stored)}}, "封面已更新");
    });

    router.post("/api/mobile/notebook/books/{id}/cover/generate", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        const auto style =
            fields::one_of(body, "style", {"realistic", "anime", "ink"}, "不支持的封面风格").value_or("realistic");
        // Without `apply` the picture is saved and its address returned, but the book's cover
        // stays as it is. That lets a client show several drawings and set the chosen one later
        // through `cover_image` in a patch.
        const bool apply = fields::boolean(body, "apply", "apply 只能是 true 或 false").value_or(false);
        // A fresh random seed for each request makes repeated calls with the same title and style
        // draw different pictures.
        const auto svg = books::generated_cover_svg(books::book_name(svc, book_id), style, randombytes_random());
        const auto stored = books::save_upload(svc, user.id, svg, "svg", "image/svg+xml", "cover-ai");
        if (apply) books::set_cover(svc, book_id, stored);
        return Response::ok(json{{"image_url", books::public_media_url(svc.config, stored)}, {"style", style}});
    });

    router.get("/api/mobile/notebook/books/{id}/revenue-config", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        return Response::ok(json{{"config", books::revenue_config(svc, book_id)}});
    });

    router.put("/api/mobile/notebook/books/{id}/revenue-config", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        const auto body = fields::object_body(req);
        // Accept the settings either as the body itself or wrapped in `config`.
        const json* wrapped = fields::object(body, "config", "收益设置格式不正确");
        // The checked result is a complete set with defaults for whatever was left out, so this
        // PUT replaces the saved settings instead of merging into them. Sending just a mode puts
        // the prices back to their defaults.
        const auto config = books::checked_revenue_config(wrapped ? *wrapped : body);
        books::save_revenue_config(svc, book_id, config);
        return Response::ok(json{{"config", config}}, "已保存");
    });

    // Pictures inserted into chapters and notes. Answers with the address both at the top level and in `data`.
    router.post("/api/v1/images", [&svc](Request& req) {
        // A picture here belongs to the user and not to a book, so there is no require_book call.
        const auto user = svc.require_user(req);
        const auto stored = books::store_uploaded_picture(svc, user.id, req,
                                                          {"image",
                                                           kImageMaxBytes,
                                                           {"jpg", "png", "webp", "gif"},
                                                           "请选择图片文件",
                                                           "图片不能超过 6 MB",
                                                           "只支持图片文件"},
                                                          "image");
        // The stored form is what the database keeps; clients get the public form, which
        // public_media_url completes with the origin where needed.
        const auto url = books::public_media_url(svc.config, stored);
        return Response::raw_json(
            json{{"path", url}, {"url", url}, {"data", {{"path", url}, {"url", url}}}, {"message", "ok"}});
    });
}

}  // namespace inkden
