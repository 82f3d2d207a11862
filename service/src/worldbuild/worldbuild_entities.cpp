/*
 * Keeps the `scan_entities` rows of a book in step with its chapters. A refresh reads the live
 * texts, finds names type by type, then updates, inserts or deletes rows, so a row that stays
 * keeps its id. People come from two readers whose results are merged first; the other types come
 * from the name finder alone. Terms of live settings decide which names need no entity, while
 * links from settings protect rows from deletion. Chapter order matters throughout, because a
 * text's position in the list becomes the stored chapter number.
 */
#include "worldbuild/worldbuild_entities.hpp"
#include "core/json_parse.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "ai/mentions.hpp"
#include "worldbuild/worldbuild_generate.hpp"

namespace inkden::worldbuild {

namespace {

// Setting types whose entries are names the chapter scan can find (timeline events are not).
constexpr const char* kScannedTypes[] = {"character", "place", "world", "system", "faction", "item"};

// Reads a column that holds a JSON array as text. A null column, or text holding another kind of
// JSON, gives an empty array, so callers can loop over the result unchecked.
json json_array_of(const json& text) {
    if (!text.is_string()) return json::array();
    auto j = parse_json(text.get<std::string>());
    return j.is_array() ? j : json::array();
}

// The people of the book: the scan's names plus those the chapter suggestions' recogniser reads as people
// (a surname and a name before a speech verb), so the editor's character panel and the reference suggestions name
// the same people. Bare forms of address ("老板") are not names and stay suggestions only.
std::vector<FoundName> find_people(Services& svc, std::int64_t book_id, const std::vector<std::string>& texts) {
    auto people = find_names("character", texts);
    // Positions in `people` by name. They stay right during the merge below, which only appends.
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < people.size(); ++i) at[people[i].name] = i;
    const auto settings = ai::known_settings(svc, book_id);
    std::map<std::string, FoundName> recognised;
    for (std::size_t c = 0; c < texts.size(); ++c) {
        for (auto& p : ai::recognise(ai::text_outside_references(texts[c]), settings)) {
            // A suggestion without a confidence counts as 0 and so fails the threshold of 70.
            if (!p.is_new || p.confidence.value_or(0) < 70) continue;
            auto& f = recognised[p.suggested_name];
            // Chapters are read in order, so the first hit fixes the earliest chapter and its
            // snippet; later hits only raise the count.
            if (f.count++ == 0) {
                f.name = p.suggested_name;
                f.first_chapter = c;
                f.context = p.snippet;
            }
        }
    }
    for (auto& [name, f] : recognised) {
        if (auto it = at.find(name); it != at.end()) {
            auto& known = people[it->second];
            // Both readers see the same chapters, so the larger count is taken instead of the sum:
            // 5 from the scan and 3 from the recogniser give 5, not 8.
            known.count = std::max(known.count, f.count);
            known.first_chapter = std::min(known.first_chapter, f.first_chapter);
        } else {
            people.push_back(std::move(f));
        }
    }
    // Appended names sit at the end whatever their count, so the list is ranked again; on equal
    // counts the scan's names stay ahead.
    std::stable_sort(people.begin(), people.end(), [](auto& x, auto& y) { return x.count > y.count; });
    return people;
}

}  // namespace

std::vector<std::string> chapter_texts(Services& svc, std::int64_t book_id) {
    std::vector<std::string> texts;
    // `v.id IS NOT NULL` is 0 for a chapter without a volume, which sorts it first; `c.id` settles
    // equal positions. Empty chapters are not filtered out, so they still take a number.
    for (auto& row : svc.db.query("SELECT c.content FROM chapters c LEFT JOIN volumes v ON v.id = c.volume_id"
                                  " WHERE c.book_id = ? AND c.deleted_at IS NULL"
                                  " ORDER BY v.id IS NOT NULL, v.sort_order, c.sort_order, c.id",
                                  {book_id}))
        texts.push_back(row["content"].get<std::string>());
    return texts;
}

std::vector<std::string> setting_terms(const json& row) {
    // The name always comes first; later terms are dropped when empty or already present. The row
    // must carry `name`, `aliases` and `meta`, because a const json object must not be indexed
    // with a missing key.
    std::vector<std::string> terms{row["name"].get<std::string>()};
    std::unordered_set<std::string> seen{terms.front()};
    auto add = [&](const json& v) {
        if (v.is_string() && !v.get_ref<const std::string&>().empty() && seen.insert(v.get<std::string>()).second)
            terms.push_back(v.get<std::string>());
    };
    for (auto& a : json_array_of(row["aliases"])) add(a);
    if (row["meta"].is_string()) {
        const auto meta = parse_json(row["meta"].get<std::string>());
        if (meta.is_object() && meta.contains("merged_aliases") && meta["merged_aliases"].is_array())
            for (auto& a : meta["merged_aliases"]) add(a);
    }
    return terms;
}

void refresh_entities(Services& svc, std::int64_t book_id) {
    const auto texts = chapter_texts(svc, book_id);
    svc.db.transaction([&] {
        // Terms carry no type: a live setting of any type covers its names for all the scanned
        // types.
        std::set<std::string> covered;
        for (auto& s : svc.db.query("SELECT name, aliases, meta FROM settings WHERE book_id = ? AND deleted_at IS NULL",
                                    {book_id}))
            for (auto& t : setting_terms(s)) covered.insert(t);
        // Trashed settings are included here, unlike in the query above, so the entity they link
        // to is still there after a restore.
        std::set<std::int64_t> linked;
        for (auto& s : svc.db.query(
                 "SELECT linked_entity_id FROM settings WHERE book_id = ? AND linked_entity_id IS NOT NULL", {book_id}))
            linked.insert(s["linked_entity_id"].get<std::int64_t>());
        // The type belongs to the key because one name can be found under two: 天机阁 ends in 阁,
        // which both the place and the faction rule accept.
        std::map<std::pair<std::string, std::string>, std::int64_t> stored;  // (type, name) → id
        for (auto& e : svc.db.query("SELECT id, type, name FROM scan_entities WHERE book_id = ?", {book_id}))
            stored[{e["type"].get<std::string>(), e["name"].get<std::string>()}] = e["id"].get<std::int64_t>();

        const auto now = svc.clock.now_ms();
        std::set<std::int64_t> keep;
        for (const char* type : kScannedTypes) {
            const auto names =
                std::string(type) == "character" ? find_people(svc, book_id, texts) : find_names(type, texts);
            for (auto& f : names) {
                const std::string description = "原文：「" + f.context + "」";
                // One mention gives 4; seven or more give the top value 10.
                const auto importance = std::min(10, 3 + f.count);
                const auto first = static_cast<std::int64_t>(f.first_chapter + 1);
                auto it = stored.find({type, f.name});
                if (it != stored.end()) {
                    // Skipping leaves the id out of `keep`, so the last loop deletes this row. A
                    // linked row is refreshed even though its name is covered.
                    if (covered.count(f.name) && !linked.count(it->second)) continue;
                    svc.db.exec(
                        "UPDATE scan_entities SET description = ?, importance = ?, first_chapter_index = ?,"
                        " mention_count = ?, updated_at = ? WHERE id = ?",
                        {description, importance, first, f.count, now, it->second});
                    keep.insert(it->second);
                } else if (!covered.count(f.name)) {
                    keep.insert(
                        svc.db
                            .exec("INSERT INTO scan_entities(book_id, type, name, description, importance,"
                                  " first_chapter_index, mention_count, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                  {book_id, std::string(type), f.name, description, importance, first, f.count, now})
                            .last_insert_id);
                }
            }
        }
        // A linked entity whose name is no longer found stays with the counts and excerpt of its
        // last refresh.
        for (auto& [key, id] : stored)
            if (!keep.count(id) && !linked.count(id)) svc.db.exec("DELETE FROM scan_entities WHERE id = ?", {id});
    });
}

json entity_record(const json& row) {
    json e{{"id", row["id"]}, {"type", row["type"]}, {"name", row["name"]}, {"aliases", json_array_of(row["aliases"])}};
    // Null columns are left out of the record instead of being sent as null.
    for (const char* key : {"description", "importance", "first_chapter_index", "mention_count"})
        if (!row[key].is_null()) e[key] = row[key];
    return e;
}

}  // namespace inkden::worldbuild
