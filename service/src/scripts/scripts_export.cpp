// Compiled exports of a script: the engine JSON archive (manifest plus one dialogue file per scene), the DOCX
// shooting script (short dramas keep only the starred option of a choice), and plain Markdown. Author notes are
// never exported. A script with validation errors is refused with its issues.
#include "core/fields.hpp"
#include "core/text_util.hpp"
#include "core/zip.hpp"
#include "scripts/scripts.hpp"

namespace inkden::scripts {

namespace {

// Renders a full script record into one of three files, after ownership, format and validation
// have been checked in that order. Markdown walks the beats as stored and lists each option of a
// choice, whereas DOCX follows a single path through the jumps of a scene. The engine files keep
// jumps, conditions and effects as data for the game to evaluate. The renderers read beats through
// small lookup helpers that turn a missing or wrongly typed text into an empty string, so optional
// fields need no checks of their own.
std::string str(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for a stored `true`: rows saved before flags were checked may hold other values.
bool flag(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// A slot outside the four known values is shown as it is; an empty one stays empty and is dropped
// from the heading.
std::string slot_label(const std::string& slot) {
    if (slot == "morning") return "早";
    if (slot == "noon") return "午";
    if (slot == "evening") return "黄昏";
    if (slot == "night") return "夜";
    return slot;
}

// Gives, for the first sample scene, "S0 收银台前（内景 · 便利店 · 夜）". A scene without `interior` counts as
// indoors, and empty parts leave no stray separator.
std::string heading_of(const json& scene) {
    std::string out = scene_label(scene);
    std::vector<std::string> parts{scene.value("interior", true) == false ? "外景" : "内景"};
    for (auto p : {str(scene, "location"), slot_label(str(scene, "time_slot"))})
        if (!p.empty()) parts.push_back(p);
    std::string joined;
    for (auto& p : parts) joined += (joined.empty() ? "" : " · ") + p;
    return out + "（" + joined + "）";
}

// At most one remark is shown: `os` wins over `vo`, and both win over the tone.
std::string delivery(const json& payload) {
    if (flag(payload, "os")) return "（OS）";
    if (flag(payload, "vo")) return "（VO）";
    const auto tone = str(payload, "tone");
    return tone.empty() ? "" : "（" + tone + "）";
}

// A line without a speaker still gets a visible mark, so that it does not start with a bare colon.
std::string speaker(const json& beat) {
    const auto name = str(beat, "speaker_name");
    return name.empty() ? "?" : name;
}

// The record must hold acts, scenes and beats, because indexing a const json with a missing key is
// undefined. Notes match none of the branches below and so drop out, as does an unknown beat type.
std::string markdown(const json& script) {
    std::string out = "# " + str(script, "title") + "\n";
    for (auto& act : script["acts"]) {
        out += "\n## " + str(act, "title") + "\n";
        for (auto& scene : act["scenes"]) {
            out += "\n### " + heading_of(scene) + "\n\n";
            for (auto& beat : scene["beats"]) {
                const auto type = str(beat, "beat_type");
                const auto payload = beat.value("payload", json::object());
                const auto text = str(beat, "text");
                // The blank line after each piece makes it a Markdown paragraph of its own. A
                // spoken line comes out as "**林夏**（小声、发抖）：还……还营业吗？我就买把伞。".
                if (type == "narration") out += text + "\n\n";
                else if (type == "line") out += "**" + speaker(beat) + "**" + delivery(payload) + "：" + text + "\n\n";
                else if (type == "marker")
                    out +=
                        "> ◈ " + (str(payload, "kind").empty() ? "演出" : str(payload, "kind")) + "：" + text + "\n\n";
                else if (type == "choice") {
                    out += "> 选择：" + (text.empty() ? "（选择）" : text) + "\n";
                    // Options are lettered from A; the count wraps after 26, so the 27th is A
                    // again.
                    int k = 0;
                    for (auto& o : payload.value("options", json::array()))
                        out += std::string("> - ") + static_cast<char>('A' + k++ % 26) + ". " + str(o, "text") +
                               (flag(o, "starred") ? " ★" : "") + "\n";
                    out += "\n";
                }
            }
        }
    }
    return out;
}

// Text has to be escaped before it enters document.xml, where a bare & or < would make the part
// malformed.
std::string xml_text(const std::string& s) { return html_escape(s); }

// A jump target as text ("end" or a beat id), or "" when absent.
std::string jump_of(const json& obj) {
    auto it = obj.find("next");
    if (it == obj.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    // A value of another type still counts as a jump, not as absent: `true` becomes the text
    // "true", which main_line looks up like any other target.
    return it->dump();
}

// Ids are compared as text, so a stored id 12 matches a jump written as 12 or as "12". A beat
// without a usable id gives "", which is never looked up because main_line handles an empty jump
// first.
std::string id_of(const json& beat) {
    auto it = beat.find("id");
    if (it == beat.end()) return "";
    return it->is_number_integer() ? std::to_string(it->get<std::int64_t>())
           : it->is_string()       ? it->get<std::string>()
                                   : "";
}

// The option of a choice that the main line takes: the starred one, else the first.
const json* main_option(const json& options) {
    // The result points into `options`, so the caller has to keep that array alive while using it.
    // Of several starred options the first wins.
    if (!options.is_array() || options.empty()) return nullptr;
    for (auto& o : options)
        if (flag(o, "starred")) return &o;
    return &options[0];
}

// The beats of a scene along its main line: from the first beat, following each jump and each choice's main
// option, until the scene ends (a jump to "end", to no beat of the scene, or back to a beat already taken).
std::vector<const json*> main_line(const json& beats) {
    std::vector<const json*> out;
    std::vector<bool> taken(beats.size(), false);
    std::size_t i = 0;
    // Marking positions as taken makes the walk finish even when jumps form a circle: no beat is
    // visited twice.
    while (i < beats.size() && !taken[i]) {
        taken[i] = true;
        const auto& beat = beats[i];
        out.push_back(&beat);
        const auto payload = beat.value("payload", json::object());
        std::string jump;
        if (str(beat, "beat_type") == "choice") {
            const auto options = payload.value("options", json::array());
            const auto* kept = main_option(options);
            // A choice never runs on into the beat below it. Without options, or when the kept
            // option has no target, the scene ends, in line with the "end" that node_of fills in
            // for an option without `next`.
            jump = kept ? jump_of(*kept) : "end";
            if (jump.empty()) jump = "end";
        } else {
            jump = jump_of(payload);
        }
        // Any other beat without a jump continues with the next one in the list.
        if (jump.empty()) {
            ++i;
            continue;
        }
        // The size of the list means not found and stops the loop, which is also how "end" works
        // when no beat has that id.
        std::size_t target = beats.size();
        for (std::size_t k = 0; k < beats.size(); ++k)
            if (id_of(beats[k]) == jump) target = k;
        i = target;
    }
    return out;
}

// Builds the document body as WordprocessingML text and packs it into a zip with the parts that
// describe it.
std::string docx(const json& script) {
    std::string body;
    // Appends one paragraph with a single run. Bold is set on the run itself, since the package
    // holds no styles part that could supply it. Empty text still yields one empty text element.
    auto para = [&](const std::string& text, const char* style = nullptr, bool bold = false) {
        body += "<w:p>";
        if (style) body += std::string("<w:pPr><w:pStyle w:val=\"") + style + "\"/></w:pPr>";
        body += "<w:r>";
        if (bold) body += "<w:rPr><w:b/></w:rPr>";
        // Word reads a line feed inside a text element as a space: each line break of the text is a break.
        std::size_t start = 0;
        for (;;) {
            auto end = text.find('\n', start);
            auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Text with CRLF line ends leaves a carriage return before each feed; it is dropped,
            // as the break element already ends the line.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            body += "<w:t xml:space=\"preserve\">" + xml_text(line) + "</w:t>";
            if (end == std::string::npos) break;
            body += "<w:br/>";
            start = end + 1;
        }
        body += "</w:r></w:p>";
    };
    para(str(script, "title"), "Title", true);
    // Scenes are numbered through the whole script and do not start again with each act.
    int number = 0;
    for (auto& act : script["acts"]) {
        para(str(act, "title"), "Heading1", true);
        for (auto& scene : act["scenes"]) {
            para(std::to_string(++number) + ". " + heading_of(scene), "Heading2", true);
            // The shooting script is the main line: beats that only another option reaches are not shot.
            for (const json* beat_ptr : main_line(scene["beats"])) {
                const auto& beat = *beat_ptr;
                const auto type = str(beat, "beat_type");
                const auto payload = beat.value("payload", json::object());
                const auto text = str(beat, "text");
                if (type == "narration") para("△ " + text);
                else if (type == "line") para(speaker(beat) + delivery(payload) + "：" + text);
                else if (type == "marker")
                    para("【" + (str(payload, "kind").empty() ? "演出" : str(payload, "kind")) + "】" + text);
                else if (type == "choice") {
                    // Only the action taken is printed, not the question: the first sample choice
                    // becomes "△ 递给她一条干毛巾". The local copy keeps the array alive for the pointer
                    // main_option returns.
                    const auto options = payload.value("options", json::array());
                    if (const auto* kept = main_option(options)) para("△ " + str(*kept, "text"));
                }
            }
        }
    }
    // The entry name word/document.xml has to agree with the override in the content types and
    // with the relationship target, otherwise Word cannot find the document.
    ZipWriter zip;
    zip.add(
        "[Content_Types].xml",
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
        R"(</Types>)");
    zip.add(
        "_rels/.rels",
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
        R"(</Relationships>)");
    zip.add("word/document.xml",
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
            R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                body + "</w:body></w:document>");
    return zip.finish();
}

// Makes the engine form of a beat. Fields that are absent from the payload stay absent in the
// node, so a node without `next` has no jump of its own.
json node_of(const json& beat) {
    const auto payload = beat.value("payload", json::object());
    json node{{"id", beat["id"]}, {"type", beat["beat_type"]}, {"text", str(beat, "text")}};
    if (str(beat, "beat_type") == "line") {
        node["speaker"] = str(beat, "speaker_name");
        // Copied with their stored type, without the boolean check that flag() makes for the text
        // formats.
        for (const char* k : {"os", "vo", "tone"})
            if (payload.contains(k)) node[k] = payload[k];
    }
    if (payload.contains("kind")) node["kind"] = payload["kind"];
    // The target keeps its JSON type here, a number for a beat id or the string "end", unlike the
    // text that jump_of produces.
    if (payload.contains("next")) node["next"] = payload["next"];
    if (payload.contains("effects")) node["effects"] = payload["effects"];
    // Entries that are not objects are skipped. The others get all four fields, with "end" and
    // empty objects as defaults, so the engine can read them without checking for gaps.
    if (payload.contains("options")) {
        json options = json::array();
        for (auto& o : payload["options"])
            if (o.is_object())
                options.push_back({{"text", str(o, "text")},
                                   {"next", o.value("next", json("end"))},
                                   {"if", o.value("if", json::object())},
                                   {"effects", o.value("effects", json::object())}});
        node["options"] = options;
    }
    return node;
}

std::string game_archive(const json& script) {
    ZipWriter zip;
    for (auto& [name, content] : game_files(script)) zip.add(name, content);
    return zip.finish();
}

}  // namespace

// The manifest comes last because it lists the files gathered in the loop, and it is what records
// the playing order and the act of each scene.
std::vector<std::pair<std::string, std::string>> game_files(const json& script) {
    std::vector<std::pair<std::string, std::string>> out;
    json files = json::array();
    for (auto& act : script["acts"])
        for (auto& scene : act["scenes"]) {
            // Named by the scene id, so that a changed title, code or position does not change the
            // file name.
            const auto file = "scenes/scene_" + std::to_string(scene["id"].get<std::int64_t>()) + ".json";
            json nodes = json::array();
            for (auto& beat : scene["beats"])
                if (str(beat, "beat_type") != "note") nodes.push_back(node_of(beat));
            out.emplace_back(
                file,
                json{
                    {"id", scene["id"]}, {"code", str(scene, "code")}, {"title", str(scene, "title")}, {"nodes", nodes}}
                    .dump(2));
            files.push_back({{"id", scene["id"]}, {"act", str(act, "title")}, {"file", file}});
        }
    out.emplace_back("manifest.json", json{{"title", str(script, "title")},
                                           {"script_id", script["id"]},
                                           {"scenes", files},
                                           {"vars", script.value("vars", json::array())}}
                                          .dump(2));
    return out;
}

// Does not check who owns the script, so callers must do that first, as export_script does.
json exportable_record(Services& svc, std::int64_t script_id) {
    auto script = script_record(svc, script_id);
    const auto report = validate_record(script);
    // Only the error count blocks an export; a report whose issues include no errors lets the
    // script through. On refusal the whole issue list goes along, so that the client can show what
    // to fix.
    if (report["errors"].get<int>() > 0)
        throw HttpError(422, "剧本还有 " + std::to_string(report["errors"].get<int>()) + " 个错误，修复后才能导出",
                        {{"code", "invalid_script"}, {"issues", report["issues"]}});
    return script;
}

ExportFile export_script(Services& svc, std::int64_t user_id, std::int64_t script_id, const json& body) {
    // Ownership comes first, so a script of another writer answers 404 whatever format was asked
    // for. The returned row is not needed, as the full record is loaded below.
    require_script(svc, user_id, script_id);
    const auto format = fields::one_of(body, "format", {"game_json", "docx", "markdown"}, "导出格式不正确");
    // A missing format is refused separately, because one_of returns nothing for it instead of a
    // value.
    if (!format) refuse("bad_format", "请选择导出格式");
    const auto script = exportable_record(svc, script_id);
    const auto title = str(script, "title");
    if (*format == "markdown") return {title + ".md", "text/markdown; charset=utf-8", markdown(script)};
    if (*format == "docx")
        return {title + ".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                docx(script)};
    return {title + ".zip", "application/zip", game_archive(script)};
}

}  // namespace inkden::scripts
