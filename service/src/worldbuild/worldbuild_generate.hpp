// The local writer of world-building suggestions ("AI 一键抽取"). It reads the book's chapters for names of the
// requested kind — people who speak or act, places, sects, treasures and techniques named by their usual
// endings — and describes each by the sentences it appears in; timeline events are the chapters' sentences that
// say when something happened. Nothing is invented: a book whose chapters name nothing of the kind gets no
// suggestions. The same chapters and existing settings always give the same suggestions. The chapter scan behind
// the editor's "AI 扫描发现" uses the same name finder.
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

// At most `count` suggestions. `chapter_texts` are the stored chapter texts in reading order; `taken` holds the
// names and aliases of the book's settings, which are never suggested again.
std::vector<Suggestion> suggest_settings(const std::string& type, int count, const std::string& book_name,
                                         const std::vector<std::string>& chapter_texts,
                                         const std::set<std::string>& taken);

// A name of the requested kind found in the chapters: how often it occurs, the chapter (0-based) of its first
// occurrence and the text around it.
struct FoundName {
    std::string name;
    int count = 0;
    std::size_t first_chapter = 0;
    std::string context;
};

// Names of `type` in the chapter texts, most frequent first (ties in order of the name). Timeline events are
// not names: for them the list is empty.
std::vector<FoundName> find_names(const std::string& type, const std::vector<std::string>& chapter_texts);

}  // namespace inkden::worldbuild
