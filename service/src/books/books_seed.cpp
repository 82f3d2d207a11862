// The demo book a fresh local service starts with, so the workspace, the editor and world building have
// something to show on first start.
#include "books/books_store.hpp"
#include "core/stored_text.hpp"

namespace inkden::books {

// Writes straight to the tables, so books::migrate must have run, the settings table must exist
// and `user_id` must be a real user. It does not look for an earlier demo book: each call adds
// another one.
void seed_demo_book(Services& svc, std::int64_t user_id) {
    const auto now = svc.clock.now_ms();
    struct Chapter {
        const char* name;
        const char* content;
    };
    struct Volume {
        const char* name;
        std::vector<Chapter> chapters;
    };
    // Marks in braces inside the chapter text stand for ids that are not known until the rows are
    // inserted. {book} is the new book, and a mark such as {lin} must equal the `key` of a setting
    // below, or it would stay in the text as written.
    const std::vector<Volume> volumes = {
        {"第一卷 青冥山",
         {{"第一章 山门雪",
           "入冬的第一场雪落在青冥山的石阶上。\n\n"
           "<setting-ref data-id=\"{lin}\" data-type=\"character\" data-name=\"林远\" "
           "data-book-id=\"{book}\">林远</setting-ref>背着药篓，"
           "一步一步往上走。山门前的老松下站着一个穿青衣的少女，手里提着灯。\n\n"
           "“你就是今年唯一通过试炼的人？”少女问。\n\n"
           "林远点头，呼出的白气很快散在风里。"},
          {"第二章 灯下",
           "苍穹宗的外门弟子住在半山腰的竹屋里。夜里，林远借着油灯翻开那本残破的《气炁九转》。\n\n"
           "书页上只有第一转的口诀，字迹被水浸过，模糊得像一场旧梦。"}}},
        {"第二卷 下山", {{"第三章 渡口", "三年后，林远第一次下山。渡口的船夫说，山外的世界早就变了。"}}},
    };
    // `key` is the name used in chapter marks and is not stored. `aliases` is already JSON text,
    // since it goes into its column unchanged.
    struct Setting {
        const char* key;
        const char* type;
        const char* name;
        const char* aliases;
        const char* summary;
        const char* content;
        int importance;
    };
    const std::vector<Setting> settings = {
        {"lin", "character", "林远", R"(["阿远"])", "出身山村的少年，本书主角",
         "采药为生的山村少年，性子沉静，认准的事不回头。", 9},
        {"su", "character", "苏晚", R"(["青衣少女"])", "苍穹宗内门弟子，提灯守山门",
         "苍穹宗宗主的关门弟子，看似清冷，心思细腻。", 7},
        {"", "place", "青冥山", "[]", "苍穹宗所在的山，终年多雪", "山势陡峭，石阶三千级，山腰有外门竹屋。", 6},
        {"", "faction", "苍穹宗", "[]", "立宗千年的修行门派", "分内外两门，每年冬天开山收徒一次。", 6},
        {"", "system", "气炁九转", "[]", "苍穹宗的根本功法", "共九转，每一转都要重塑一次经脉；残本只存第一转。", 5},
    };

    // One transaction covers the book, its settings, volumes and chapters, so a failure partway
    // leaves no half-filled demo book behind.
    svc.db.transaction([&] {
        const auto book_id =
            svc.db
                .exec(
                    "INSERT INTO books(user_id, name, one_liner, intro, type, category_id, keywords, target_words,"
                    " serial_status, station, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 3, ?, 300000, 0, "
                    "'desktop', ?, ?)",
                    {user_id, "青冥纪", "采药少年踏雪上山，在残缺的功法里找回失落的传承",
                     "入冬的第一场雪里，山村少年林远通过了苍穹宗的试炼。他得到的只有一本残破的功法，和一个提灯守门的少"
                     "女。",
                     R"(["仙侠","修真","群像"])", now, now})
                .last_insert_id;

        // Settings go in before the chapters because the chapter text needs their ids.
        std::map<std::string, std::int64_t> ids;
        for (const auto& s : settings) {
            const auto id =
                svc.db
                    .exec(
                        "INSERT INTO settings(book_id, type, name, aliases, summary, content, importance, created_at,"
                        " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {book_id, s.type, s.name, s.aliases, s.summary, s.content, s.importance, now, now})
                    .last_insert_id;
            // Tests the first character, which is the closing zero for an empty key; such a
            // setting is stored but cannot be referred to by a mark.
            if (*s.key) ids[s.key] = id;
        }

        int volume_order = 0;
        for (const auto& v : volumes) {
            const auto volume_id =
                svc.db
                    .exec(
                        "INSERT INTO volumes(book_id, name, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                        {book_id, v.name, volume_order++, now, now})
                    .last_insert_id;
            // Chapter order restarts in each volume: the third chapter gets sort_order 0 inside
            // the volume whose own sort_order is 1.
            int chapter_order = 0;
            for (const auto& c : v.chapters) {
                std::string content = c.content;
                // Replaces every occurrence, searching from the start each time. The loop ends
                // because the inserted digits can never form a new mark. With id 7 for `lin`,
                // data-id="{lin}" becomes data-id="7".
                auto fill = [&](const std::string& mark, std::int64_t value) {
                    for (auto pos = content.find(mark); pos != std::string::npos; pos = content.find(mark))
                        content.replace(pos, mark.size(), std::to_string(value));
                };
                for (auto& [key, id] : ids) fill("{" + key + "}", id);
                fill("{book}", book_id);
                // The characters are counted after the marks are filled in, so the count belongs
                // to the text that is really stored.
                svc.db.exec(
                    "INSERT INTO chapters(book_id, volume_id, name, content, words_count, sort_order, created_at, "
                    "updated_at)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {book_id, volume_id, c.name, content, stored_text::count_characters(content), chapter_order++, now,
                     now});
            }
        }
    });
}

}  // namespace inkden::books
