// The book opener's recipe catalogue (character types, story archetypes, genres) and the deterministic outline
// generator that stands in for the AI model: the same request and book always give the same outline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace inkden::outlines {

using json = nlohmann::json;

struct CharacterType {
    std::int64_t id;
    std::string name;
    std::string tagline;
    std::vector<std::string> behaviors;
    std::vector<std::string> lens;  // male / female / both
    std::string core;               // what drives this type underneath
    std::string arc;                // where this type usually ends up
};

struct Archetype {
    std::int64_t id;
    std::string name;
    std::string tagline;
    std::string purpose;
    std::vector<std::string> lens;
    std::vector<std::string> beats;  // dramatic beats, in order, that chapter synopses walk through
};

struct Genre {
    std::string id;
    std::string label;
    std::string world;  // a sentence on the world this genre implies
    std::string rules;  // how that world works
    std::string tone;
    std::string power;  // power system; empty when the genre has none
    std::vector<std::string> factions;
};

const std::vector<CharacterType>& character_types();
const std::vector<Archetype>& archetypes();
const std::vector<Genre>& genres();
const CharacterType* find_character_type(std::int64_t id);
const Archetype* find_archetype(std::int64_t id);
const Genre* find_genre(const std::string& id);

// `{characters, archetypes, genres}` as the interface reads the catalogue.
json recipes_json();

// A setting of the book an outline is generated for, as far as the generator uses it.
struct BookSetting {
    std::int64_t id = 0;
    std::string type;
    std::string name;
    std::string summary;
};

struct GenerateInput {
    std::string mode = "character";  // character | event
    std::string title_hint;
    std::string main_line;
    std::string genre_id;  // may be empty
    int channel = 1;       // 1 男频, 2 女频, 3 不限
    std::int64_t target_words = 0;
    std::vector<std::int64_t> character_ids;  // ignored in event mode
    std::vector<std::int64_t> archetype_ids;
    std::optional<std::string> book_name;    // when opened from a book
    std::vector<BookSetting> book_settings;  // that book's live settings, most important first
};

struct GeneratedOutline {
    std::string title;
    std::string logline;
    std::string genre;  // label
    json characters = json::array();
    json chapters = json::array();
    json background = json::object();
};

// About eight chapters; one character card per chosen type (character mode) or a protagonist and an opponent
// drawn from the main line (event mode); the book's own characters and places are woven in when given.
GeneratedOutline generate_outline(const GenerateInput& in);

}  // namespace inkden::outlines
