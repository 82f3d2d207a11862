// Entities found by scanning a book's chapters for names (people, places, items, factions, techniques, worlds).
// Each (book, type, name) keeps its id across scans, so a setting adopted from an entity or merged with one can
// point at it with `linked_entity_id`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/services.hpp"

namespace inkden::worldbuild {

// The book's live chapter texts in reading order (volume-less chapters first, then by volume and position).
std::vector<std::string> chapter_texts(Services& svc, std::int64_t book_id);

// Names a setting row answers to: its name, its aliases and the aliases merged into it from entities.
std::vector<std::string> setting_terms(const json& setting_row);

// Rescans the book's chapters. Names found get an entity (or refresh theirs: counts, first chapter, excerpt);
// names that a setting of the book already answers to get none. Entities no longer found, or now covered by a
// setting, are dropped unless a setting links to them.
void refresh_entities(Services& svc, std::int64_t book_id);

// The `ScanEntity` record of a stored row.
json entity_record(const json& row);

}  // namespace inkden::worldbuild
