// The local writer of world-building suggestions ("AI 一键抽取"). It reads the book's chapters for names of the
// requested kind — people who speak or act, places, sects, treasures and techniques named by their usual
// endings — and fills up the requested number with invented entries in the book's register. The same book,
// chapters and existing settings always give the same suggestions.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace inkden::worldbuild {

struct Suggestion {
    std::string name;
    std::string summary;
    std::string content;
    int importance = 5;
};

// `chapter_texts` are the stored chapter texts in reading order; `taken` holds the names and aliases of the
// book's settings, which are never suggested again.
std::vector<Suggestion> suggest_settings(const std::string& type, int count, const std::string& book_name,
                                         const std::vector<std::string>& chapter_texts,
                                         const std::set<std::string>& taken);

// Chapter text without tags (setting references keep their visible text).
std::string plain_text(const std::string& stored);

}  // namespace inkden::worldbuild
