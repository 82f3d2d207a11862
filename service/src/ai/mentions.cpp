/*
 * Finds mentions of settings in a chapter and keeps them as rows of chapter_suggestions, which
 * migrate_mentions must have created first. match_on_save and ai_scan both load the settings,
 * strip existing references from the text and run a finder, match_settings or recognise, that
 * returns Proposal values without touching the database. They then drop what was ignored earlier
 * and store the rest as pending. The remaining functions list pending rows or move them to
 * accepted or ignored, and the ignored rows are what later runs filter against.
 */
#include "ai/mentions.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "ai/chapter_ai.hpp"
#include "core/stored_text.hpp"
#include "core/text_util.hpp"
#include "worldbuild/worldbuild_entities.hpp"

namespace inkden::ai {

namespace {

constexpr std::size_t kSnippetSide = 12;  // code points either side of a find
constexpr std::size_t kMaxTerms = 400;    // a book's settings rarely have more names; the rest are not matched

// The finders work on code points, so positions, term lengths and snippet widths count characters
// and not UTF-8 bytes.
std::u32string u32(std::string_view s) {
    const auto v = utf8_code_points(s);
    return {v.begin(), v.end()};
}

// Two code point ranges count as Han; a character outside both ends a possible name in recognise.
bool is_han(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

// Holds single characters only, since recognise tests one code point at a time.
const std::u32string& surnames() {
    static const std::u32string s =
        U"王李张刘陈杨黄赵吴周徐孙马朱胡郭何林罗高郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘蒋蔡余杜叶程苏魏吕丁任沈姚卢"
        U"姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤萧柳楚";
    return s;
}
bool is_surname(char32_t c) { return surnames().find(c) != std::u32string::npos; }

// Rejects grammar words that follow a surname character. In "向他说", 向 is in the surname list, but 他
// is caught here, so no person is proposed.
bool is_function_char(char32_t c) {
    static const std::u32string s = U"的了着地得也又就都便却在是不一这那他她它我你们和与把被对向从还只";
    return s.find(c) != std::u32string::npos;
}

// No entry is a prefix of another, so at most one can match at a position and the order does not
// matter. Adding an entry that breaks this would make the order count.
const std::vector<std::u32string>& titles() {
    static const std::vector<std::u32string> t = {U"同学", U"老师", U"先生", U"小姐", U"师兄", U"师姐",
                                                  U"师妹", U"师弟", U"大人", U"公子", U"姑娘", U"老板",
                                                  U"总",   U"哥",   U"姐",   U"叔",   U"伯"};
    return t;
}

const std::vector<std::u32string>& bare_forms() {
    static const std::vector<std::u32string> f = {U"老板", U"掌柜", U"师父", U"师傅", U"老大", U"队长", U"班长"};
    return f;
}

bool is_speech_verb(char32_t c) { return std::u32string_view(U"说道问笑喊叫答叹骂").find(c) != std::u32string::npos; }

// at and len are code point positions in text. The window is cut at both ends of the text: at = 5
// with len = 2 covers 0 up to 19 at most, and the comparison before the subtraction keeps the
// unsigned value from wrapping.
std::string snippet_at(const std::u32string& text, std::size_t at, std::size_t len) {
    const auto from = at > kSnippetSide ? at - kSnippetSide : 0;
    const auto to = std::min(text.size(), at + len + kSnippetSide);
    std::u32string s;
    for (std::size_t i = from; i < to; ++i) {
        const char32_t c = text[i];
        // U+0001 stands for a reference in the searched text and must not reach the reader.
        if (c == 1) continue;
        s.push_back(c == U'\n' || c == U'\r' ? U' ' : c);
    }
    return trim_all_space(utf8_encode(s));
}

// The length test runs first, because compare throws when the start lies beyond the end of the
// text.
bool starts_at(const std::u32string& text, std::size_t i, const std::u32string& word) {
    return i + word.size() <= text.size() && text.compare(i, word.size(), word) == 0;
}

}  // namespace

// ignored_keys and ai_scan build the same string from table rows. Change all three together, or
// ignored and pending finds will no longer be recognised.
std::string Proposal::key() const { return setting_id ? std::to_string(*setting_id) : "new:" + suggested_name; }

// U+0001 lies outside the ranges of is_han, so recognise cannot build a surname-and-verb name
// across a reference.
std::string text_outside_references(std::string_view stored) {
    return stored_text::plain_text(stored, {.reference_placeholder = std::string_view("\x01")});
}

std::vector<Proposal> match_settings(const std::string& text, const std::vector<KnownSetting>& settings,
                                     std::size_t max_total) {
    struct Term {
        std::u32string cps;
        const KnownSetting* setting;
        std::string text;
    };
    // Terms by their first character, longest first: one pass over the text then looks only at the few terms
    // that can start at each position, so the cost stays linear in the chapter whatever the number of settings.
    std::map<char32_t, std::vector<Term>> by_first;
    // The cap counts terms in the order of settings. known_settings puts the most important first,
    // so a very large book loses the names of its least important settings.
    std::size_t count = 0;
    for (auto& s : settings)
        for (auto& t : s.terms)
            if (count < kMaxTerms && utf8_length(t) >= 2) {
                auto cps = u32(t);
                // The map key is read from cps before cps is moved from, since C++17 evaluates the
                // object of a call before its arguments. The test for two code points above
                // ensures there is a first character.
                by_first[cps[0]].push_back({std::move(cps), &s, t});
                ++count;
            }
    // The sort is stable, so when two settings share a term the one listed earlier keeps it.
    for (auto& [c, list] : by_first)
        std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.cps.size() > b.cps.size(); });

    const auto cps = u32(text);
    std::vector<Proposal> out;
    // The header has no increment: a miss moves on by one character, a hit by the whole term. With
    // 林晚 and 林晚儿 on file, "林晚儿" gives one proposal for the longer name and none for 林晚.
    for (std::size_t i = 0; i < cps.size() && out.size() < max_total;) {
        const auto it = by_first.find(cps[i]);
        const Term* hit = nullptr;
        if (it != by_first.end())
            for (auto& term : it->second)
                if (starts_at(cps, i, term.cps)) {
                    hit = &term;
                    break;
                }
        if (!hit) {
            ++i;
            continue;
        }
        // The found term goes in as the suggested name, so an alias stays as written in the text
        // while the setting's own name is kept beside it.
        out.push_back({hit->setting->id, hit->setting->name, hit->setting->type, hit->text, false,
                       snippet_at(cps, i, hit->cps.size()), "match", std::nullopt});
        i += hit->cps.size();
    }
    return out;
}

// Tries three patterns at each position and lets the first one to claim a stretch of text keep it.
// A speech verb is looked at from the verb backwards, so names before it are checked after the
// title and bare form at their own positions.
std::vector<Proposal> recognise(const std::string& text, const std::vector<KnownSetting>& settings,
                                std::size_t max_total) {
    std::set<std::u32string> known;
    std::map<char32_t, const KnownSetting*> by_surname;  // most important character setting per surname
    for (auto& s : settings) {
        // The terms of all types of setting go in, so a place name on file also blocks a new
        // person of the same spelling.
        for (auto& t : s.terms) known.insert(u32(t));
        const auto name = u32(s.name);
        // emplace keeps the first entry, and the list arrives by importance. The key is the first
        // character of the name whether or not the surname list holds it.
        if (s.type == "character" && name.size() >= 2 && is_han(name[0])) by_surname.emplace(name[0], &s);
    }
    const auto cps = u32(text);
    std::vector<Proposal> out;
    std::vector<bool> used(cps.size(), false);
    // Claims a range completely or not at all: the first loop only checks, so a refusal leaves no
    // marks behind. The range must lie within cps, which the callers have established by matching
    // there.
    auto take = [&](std::size_t at, std::size_t len) {
        for (std::size_t k = at; k < at + len; ++k)
            if (used[k]) return false;
        for (std::size_t k = at; k < at + len; ++k) used[k] = true;
        return true;
    };
    // There is no setting yet, so the found text serves as both setting name and suggested name,
    // and the type is assumed to be a character.
    auto add_new = [&](std::size_t at, const std::u32string& name, int confidence) {
        const auto n = utf8_encode(name);
        out.push_back({std::nullopt, n, "character", n, true, snippet_at(cps, at, name.size()), "ai", confidence});
    };

    for (std::size_t i = 0; i < cps.size() && out.size() < max_total; ++i) {
        const bool after_han = i > 0 && is_han(cps[i - 1]);
        // "{surname}{title}" of a character on file.
        if (auto it = by_surname.find(cps[i]); it != by_surname.end()) {
            for (auto& t : titles()) {
                if (!starts_at(cps, i + 1, t)) continue;
                const auto form = cps.substr(i, 1 + t.size());
                // Leaves the loop in either case, since no second title can match here. With the
                // character 林晚 on file, "林老师" is proposed for that setting, unless 林老师 is itself
                // one of the known terms.
                if (known.count(form) || !take(i, form.size())) break;
                const auto* s = it->second;
                out.push_back(
                    {s->id, s->name, s->type, utf8_encode(form), false, snippet_at(cps, i, form.size()), "ai", 85});
                break;
            }
        }
        // A bare form of address that is not part of a longer name.
        for (auto& f : bare_forms()) {
            // The surname test covers people without a setting: in "王老板" the step above finds
            // nothing if no character begins with 王, and 老板 must still not be proposed alone.
            if (!starts_at(cps, i, f) || (after_han && is_surname(cps[i - 1]))) continue;
            if (!known.count(f) && take(i, f.size())) add_new(i, f, 60);
        }
        // Surname + one or two characters right before a speech verb.
        if (is_speech_verb(cps[i]) && i >= 2) {
            // Three characters are tried before two, so "王林海说" yields 王林海 and not 林海. If the
            // longer one does not fit, the shorter gets its turn.
            for (std::size_t len : {3u, 2u}) {
                if (i < len) continue;
                const auto at = i - len;
                if (!is_surname(cps[at])) continue;
                bool ok = true;
                for (std::size_t k = at + 1; k < i && ok; ++k) ok = is_han(cps[k]) && !is_function_char(cps[k]);
                if (!ok) continue;
                const auto name = cps.substr(at, len);
                bool covered = known.count(name) > 0;
                // With 司马林晚 on file, "司马林晚说" makes 马林晚 look like a surname and a given name. It is
                // part of the known name and is left out.
                for (auto& k : known)  // a longer name on file that contains this find
                    if (!covered && k.size() > name.size() && k.find(name) != std::u32string::npos) covered = true;
                // take also stops a second verb from stretching a name: in "林晚说道" with 林晚 not on
                // file, 说 claims 林晚, and 道 then cannot claim 林晚说.
                if (!covered && take(at, len)) add_new(at, name, len == 3 ? 75 : 70);
                // Ends the search at the first length that fits, even if nothing was added, so a
                // rejected three-character name does not come back as its own last two characters.
                break;
            }
        }
    }
    return out;
}

void migrate_mentions(Services& svc) {
    // setting_id has no foreign key, and name and type are copied into the row, so a suggestion
    // does not depend on its setting's row still existing. Rows go with their chapter or user. The
    // index serves the lookups by chapter and status below.
    svc.db.migrate("chapter_suggestions", {{1, R"sql(
CREATE TABLE chapter_suggestions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  chapter_id INTEGER NOT NULL REFERENCES chapters(id) ON DELETE CASCADE,
  setting_id INTEGER,
  setting_name TEXT NOT NULL,
  setting_type TEXT NOT NULL,
  suggested_name TEXT NOT NULL,
  is_new INTEGER NOT NULL DEFAULT 0,
  context_snippet TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL,
  confidence INTEGER,
  status TEXT NOT NULL DEFAULT 'pending',
  created_at INTEGER NOT NULL
);
CREATE INDEX chapter_suggestions_chapter ON chapter_suggestions(chapter_id, status);
)sql"}});
}

// The order is part of the result: it decides which terms fall under the cap in match_settings,
// who wins a shared term, and which character a surname stands for in recognise.
std::vector<KnownSetting> known_settings(Services& svc, std::int64_t book_id) {
    std::vector<KnownSetting> out;
    for (auto& r : svc.db.query("SELECT id, name, type, aliases, meta FROM settings WHERE book_id = ? AND"
                                " deleted_at IS NULL ORDER BY importance DESC, id",
                                {book_id}))
        out.push_back({r["id"].get<std::int64_t>(), r["name"].get<std::string>(), r["type"].get<std::string>(),
                       worldbuild::setting_terms(r)});
    return out;
}

namespace {

// "key|name" of what the writer ignored in the chapter.
std::set<std::string> ignored_keys(Services& svc, std::int64_t chapter_id) {
    // The source is not looked at, so ignoring a matcher find also silences the same find from the
    // scan. The spelling is part of the key: ignoring "7|林老师" leaves "7|林晚" open.
    std::set<std::string> keys;
    for (auto& r : svc.db.query("SELECT DISTINCT setting_id, suggested_name FROM chapter_suggestions"
                                " WHERE chapter_id = ? AND status = 'ignored'",
                                {chapter_id})) {
        const auto name = r["suggested_name"].get<std::string>();
        keys.insert((r["setting_id"].is_null() ? "new:" + name : std::to_string(r["setting_id"].get<std::int64_t>())) +
                    "|" + name);
    }
    return keys;
}

// Leaves status out and relies on the column default, pending.
void store(Services& svc, std::int64_t user_id, std::int64_t chapter_id, const Proposal& p) {
    svc.db.insert("chapter_suggestions", {{"user_id", user_id},
                                          {"chapter_id", chapter_id},
                                          {"setting_id", p.setting_id},
                                          {"setting_name", p.setting_name},
                                          {"setting_type", p.setting_type},
                                          {"suggested_name", p.suggested_name},
                                          {"is_new", p.is_new},
                                          {"context_snippet", p.snippet},
                                          {"source", p.source},
                                          {"confidence", p.confidence},
                                          {"created_at", svc.clock.now_ms()}});
}

}  // namespace

// The search runs before the transaction opens, and delete and inserts then take effect together,
// so a failure in between does not lose the old list.
void match_on_save(Services& svc, std::int64_t user_id, const json& chapter_row) {
    const auto chapter_id = chapter_row["id"].get<std::int64_t>();
    const auto settings = known_settings(svc, chapter_row["book_id"].get<std::int64_t>());
    const auto proposals =
        settings.empty() ? std::vector<Proposal>{}
                         : match_settings(text_outside_references(chapter_row["content"].get<std::string>()), settings);
    svc.db.transaction([&] {
        // Runs even when the book has no settings, so stale rows go. Accepted and ignored rows and
        // those of the scan are kept.
        svc.db.exec("DELETE FROM chapter_suggestions WHERE chapter_id = ? AND status = 'pending' AND source = 'match'",
                    {chapter_id});
        const auto ignored = ignored_keys(svc, chapter_id);
        for (auto& p : proposals)
            if (!ignored.count(p.key() + "|" + p.suggested_name)) store(svc, user_id, chapter_id, p);
    });
}

// Unlike match_on_save this removes nothing and only adds finds beyond those already pending. With
// two pending rows for 老板 and three finds in the text, two are skipped and one is stored, giving
// added 1 and total_proposed 3.
json ai_scan(Services& svc, std::int64_t user_id, const json& chapter_row) {
    const auto chapter_id = chapter_row["id"].get<std::int64_t>();
    const auto proposals = recognise(text_outside_references(chapter_row["content"].get<std::string>()),
                                     known_settings(svc, chapter_row["book_id"].get<std::int64_t>()));
    std::int64_t added = 0;
    svc.db.transaction([&] {
        const auto ignored = ignored_keys(svc, chapter_id);
        // Finds already pending are not added twice: only occurrences beyond those on the list are new.
        std::map<std::string, std::int64_t> pending;
        // Counts scan rows only, so a pending matcher row does not use up a find of the scan.
        for (auto& r : svc.db.query("SELECT setting_id, suggested_name, COUNT(*) AS n FROM chapter_suggestions"
                                    " WHERE chapter_id = ? AND status = 'pending' AND source = 'ai'"
                                    " GROUP BY setting_id, suggested_name",
                                    {chapter_id})) {
            const auto name = r["suggested_name"].get<std::string>();
            pending[(r["setting_id"].is_null() ? "new:" + name : std::to_string(r["setting_id"].get<std::int64_t>())) +
                    "|" + name] = r["n"].get<std::int64_t>();
        }
        for (auto& p : proposals) {
            const auto key = p.key() + "|" + p.suggested_name;
            if (ignored.count(key)) continue;
            if (auto it = pending.find(key); it != pending.end() && it->second > 0) {
                // Each find uses up one pending row; once the count reaches zero, further finds
                // with the same key are stored.
                --it->second;
                continue;
            }
            store(svc, user_id, chapter_id, p);
            ++added;
        }
    });
    // total_proposed counts all finds, including those skipped as ignored or already pending.
    return {{"added", added}, {"total_proposed", proposals.size()}};
}

json list_suggestions(Services& svc, std::int64_t user_id, std::int64_t chapter_id) {
    json items = json::array();
    for (auto& r : svc.db.query("SELECT id, setting_id, setting_name, setting_type, suggested_name, is_new,"
                                " context_snippet, source, confidence FROM chapter_suggestions"
                                " WHERE chapter_id = ? AND user_id = ? AND status = 'pending' ORDER BY id",
                                {chapter_id, user_id})) {
        // The column holds 0 or 1 as an integer; callers get a JSON boolean.
        r["is_new"] = r["is_new"].get<std::int64_t>() != 0;
        items.push_back(r);
    }
    const auto total = items.size();
    return {{"items", items}, {"total", total}};
}

void ignore_suggestion(Services& svc, std::int64_t user_id, std::int64_t id) {
    // Only suggestions of live chapters in the writer's live books count as the writer's.
    const auto row = svc.db.query_one(
        "SELECT s.id FROM chapter_suggestions s JOIN chapters c ON c.id = s.chapter_id"
        " JOIN books b ON b.id = c.book_id WHERE s.id = ? AND s.user_id = ?"
        " AND c.deleted_at IS NULL AND b.deleted_at IS NULL",
        {id, user_id});
    if (!row) throw HttpError(404, "建议不存在");
    // A suggestion already accepted or ignored passes the check above but is left as it is, and
    // the call still succeeds.
    svc.db.exec("UPDATE chapter_suggestions SET status = 'ignored' WHERE id = ? AND status = 'pending'", {id});
}

std::int64_t batch_suggestions(Services& svc, std::int64_t user_id, const std::vector<std::int64_t>& ids,
                               const std::string& action) {
    // Any action other than "accept" is treated as ignore, so callers must check the word
    // beforehand.
    const std::string status = action == "accept" ? "accepted" : "ignored";
    return svc.db.transaction([&] {
        std::int64_t n = 0;
        // An id listed twice counts once, because after the first update the row is no longer
        // pending. An empty list returns 0.
        for (auto id : ids)
            n +=
                svc.db
                    .exec(
                        "UPDATE chapter_suggestions SET status = ? WHERE id = ? AND user_id = ? AND status = 'pending'",
                        {status, id, user_id})
                    .changes;
        return n;
    });
}

}  // namespace inkden::ai
