// Turning chapter text into a storyboard without a model: one shot per paragraph (the strongest paragraphs when
// there are too many), quotes become dialogue, speakers come from known names or the words before 说/道/问/喊,
// and every shot's length follows from how much is said. Pure functions: the same input gives the same shots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace inkden::storyboards {

using json = nlohmann::json;

struct KnownCharacter {
    std::string name;
    std::vector<std::string> aliases;
};
struct KnownPlace {
    std::string name;
    std::string base;
};
struct AdaptInput {
    std::vector<std::string> chapters;  // stored chapter contents in reading order (the first is the starting one)
    int span = 1;
    std::vector<KnownCharacter> characters;
    std::vector<KnownPlace> places;
};
struct Adaptation {
    std::optional<std::string> error;  // the failure text when the chapter cannot be split
    std::string logline;
    json shots = json::array();  // Shot fields the generator decides
    json scenes = json::object();
    std::vector<std::string> characters;  // as written in the storyboard, first appearance first
};

inline constexpr const char* kTooShort = "章节正文太短，至少需要 2 段、30 字才能拆分镜头";

// Names carried by setting references in the stored text (`data-name`), in order.
std::vector<std::string> referenced_names(std::string_view stored);
// The speaker of a quote given the text before it in the paragraph, or "" when none is found. `known` names win;
// otherwise 2–4 Han characters that open the clause before 说/道/问/喊, without a trailing "…地" adverb.
std::string find_speaker(std::string_view before, const std::vector<std::string>& known);
// Descriptors such as 主角 or 黑衣人: they appear as characters but no setting can be extracted for them.
bool is_generic_descriptor(std::string_view name);
// Characters the voices speak per second (espeak-ng, Mandarin, at the speed the media module uses).
inline constexpr double kSpokenCharsPerSecond = 3.0;
// Seconds a shot lasts: as long as its dialogue and narration take to speak, 3 to 30.
int shot_duration(std::size_t dialogue_chars, std::size_t narration_chars);
int shot_cap(int span);

Adaptation adapt(const AdaptInput& input);

}  // namespace inkden::storyboards
