// HTTP handlers of the manuscript import (see manuscript_import.hpp) and the book scan it can start.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "books/books_store.hpp"
#include "books/books_uploads.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/routes.hpp"
#include "core/text_util.hpp"
#include "notebooks/docx_text.hpp"
#include "notebooks/manuscript_import.hpp"
#include "worldbuild/worldbuild_entities.hpp"

namespace inkden {

namespace {

// Book scans run one after another on their own thread, so the request that asks for one answers at once.
class ScanQueue {
public:
    explicit ScanQueue(Services& svc) : svc_(svc), thread_([this] { run(); }) {}
    // Waits for a scan that is already running, but ids still in the queue are dropped, since
    // run() tests stopping_ before it takes the next one.
    ~ScanQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void push(std::int64_t book_id) {
        {
            std::lock_guard lock(mutex_);
            // A book already waiting is not queued twice. One whose scan is running has left the
            // queue, so it can be added again and gets a fresh scan afterwards.
            for (auto id : queue_)
                if (id == book_id) return;
            queue_.push_back(book_id);
        }
        cv_.notify_all();
    }

private:
    // Holds the mutex at all times except while waiting and during a scan, so queue_ and stopping_
    // are touched only under the lock.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            const auto book_id = queue_.front();
            queue_.pop_front();
            // A scan runs unlocked; otherwise push(), and with it the request that calls it, would
            // block until the scan ended.
            lock.unlock();
            try {
                worldbuild::refresh_entities(svc_, book_id);
            } catch (const std::exception& e) {
                // An exception that left the thread function would end the whole process, so a
                // failed scan is logged and the loop moves on to the next book.
                log_line("[import] scan of book " + std::to_string(book_id) + " failed: " + e.what());
            }
            lock.lock();
        }
    }
    Services& svc_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::int64_t> queue_;
    bool stopping_ = false;
    // Declared last on purpose: members are built in this order, and run() uses the mutex, the
    // condition variable and the queue as soon as the thread starts.
    std::thread thread_;
};

// Rebuilds the volumes from the request body and checks them again, since the client may have
// edited what the preview returned. A volume without chapters is let through here; create_book
// skips it.
std::vector<manuscripts::Volume> volumes_of(const json& body) {
    const auto* list = fields::array(body, "volumes", 2000, "卷列表格式不正确");
    if (!list || list->empty()) throw HttpError(422, "没有可导入的章节");
    std::vector<manuscripts::Volume> volumes;
    std::size_t chars = 0;
    std::size_t chapter_total = 0;
    for (const auto& v : *list) {
        if (!v.is_object()) throw HttpError(422, "卷列表格式不正确");
        manuscripts::Volume volume;
        volume.name = fields::text(v, "name", {.max_chars = 100, .invalid = "卷名不能超过 100 个字"}).value_or("");
        if (volume.name.empty()) volume.name = "未命名卷";
        const auto* chapters = fields::array(v, "chapters", 20000, "章节列表格式不正确");
        if (chapters)
            for (const auto& c : *chapters) {
                if (!c.is_object()) throw HttpError(422, "章节列表格式不正确");
                // The count runs across all volumes, so two volumes of 15000 chapters each are
                // refused at chapter 20001.
                if (++chapter_total > 20000) throw HttpError(422, "章节太多（最多 20000 章）");
                manuscripts::Chapter chapter;
                chapter.name =
                    fields::text(c, "name", {.max_chars = 100, .invalid = "章节名不能超过 100 个字"}).value_or("");
                if (chapter.name.empty()) chapter.name = "未命名章节";
                // Content is read with trimming off, unlike the names, so the white space around a
                // chapter's text is left to the later steps.
                chapter.content =
                    fields::text(c, "content", {.trim = false, .invalid = "章节内容格式不正确"}).value_or("");
                chars += utf8_length(chapter.content);
                // chars adds up the content of the whole book and is tested after each chapter, so
                // an oversized body is refused before the rest is copied. Names do not count
                // towards it.
                if (chars > manuscripts::kMaxChars) throw HttpError(422, "文稿不能超过 200 万字");
                volume.chapters.push_back(std::move(chapter));
            }
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace

void register_import_routes(Router& router, Services& svc) {
    // The scan route's handler shares ownership of the queue, which keeps the worker thread alive
    // after this function returns. The handlers and the queue refer to svc, so it must outlive
    // them.
    auto scans = std::make_shared<ScanQueue>(svc);

    // Stores nothing: the split goes back to the client, and the create route takes its volumes
    // from the request body instead of reading the file again.
    router.post("/api/mobile/notebook/import/preview", [&svc](Request& req) {
        svc.require_user(req);
        const auto parts = books::parse_multipart(req.header("content-type"), req.body);
        if (!parts) throw HttpError(422, "请选择要导入的文件");
        const auto* file = books::find_part(*parts, "file");
        if (!file || file->body.empty()) throw HttpError(422, "请选择要导入的文件");
        if (file->body.size() > manuscripts::kMaxFileBytes) throw HttpError(413, "文件不能超过 10MB");
        const auto name = to_lower(file->filename.value_or(""));
        const auto dot = name.rfind('.');
        // The last dot decides, after lowercasing: "Part.1.DOCX" gives "docx". A name without a
        // dot gives an empty extension, which is refused below.
        const auto ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        if (ext != "txt" && ext != "md" && ext != "text" && ext != "docx")
            throw HttpError(422, "只支持 .txt / .docx / .md 文件");
        const auto* ai = books::find_part(*parts, "ai_assist");
        // Assistance is on unless the part is present and holds "0"; leaving the field out turns
        // it on.
        const bool ai_assist = !ai || trim(ai->body) != "0";
        const auto text = ext == "docx" ? manuscripts::docx_text(file->body) : manuscripts::decode_text(file->body);
        const auto preview = manuscripts::preview(text, ai_assist);
        // A file of blank lines alone gets this far and yields no volumes.
        if (preview["volumes"].empty()) throw HttpError(422, "解析后没找到任何内容");
        return Response::ok(preview);
    });

    router.post("/api/mobile/notebook/import/create", [&svc](Request& req) {
        const auto user = svc.require_user(req);
        const auto body = fields::object_body(req);
        const auto* book_field = fields::object(body, "book", "作品信息格式不正确");
        if (!book_field) throw HttpError(422, "请填写作品名");
        manuscripts::NewBook book;
        book.name =
            fields::required_text(*book_field, "name", "请填写作品名",
                                  {.max_chars = 30, .too_long = "作品名不能超过 30 个字", .invalid = "请填写作品名"});
        book.intro =
            fields::text(*book_field, "intro", {.max_chars = 500, .invalid = "简介不能超过 500 个字"}).value_or("");
        // An omitted type is stored as 1 and an omitted category as 0.
        book.type = fields::integer(*book_field, "type", 1, 3, "频道不正确").value_or(1);
        book.category_id = fields::integer(*book_field, "category_id", 0, 1000, "题材不正确").value_or(0);
        const auto volumes = volumes_of(body);
        return Response::ok(manuscripts::create_book(svc, user.id, book, volumes), "导入成功");
    });

    router.post("/api/mobile/notebook/books/{id}/scan", [&svc, scans](Request& req) {
        const auto user = svc.require_user(req);
        const auto book_id = books::require_book(svc, user.id, req.param_id("id"));
        fields::boolean(fields::object_body(req), "force", "参数 force 格式不正确");
        scans->push(book_id);
        // The answer says only that the scan is queued; a later failure shows in the log and not
        // in this response.
        return Response::ok(nullptr, "扫描已开始");
    });
}

}  // namespace inkden
