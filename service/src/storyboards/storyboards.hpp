// Storyboards: a chapter (and optionally the chapters after it) split into shots, then pictures, voices, a
// consistency check, shot clips and the composed film, each made by a paced job. Jobs live in SQLite: every step
// commits its result and the time of the next step, so a restart resumes them, and a job carries the storyboard's
// epoch so a re-split drops whatever the old jobs would still write. `tick` runs every due step; the service calls
// it on a timer thread, tests call it after moving the clock. Look-ups are scoped to the writer: another writer's
// storyboard, shot or chapter reads as absent (404).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.hpp"

namespace inkden::storyboards {

inline constexpr const char* kNotFound = "分镜不存在";
inline constexpr const char* kShotNotFound = "镜头不存在";
inline constexpr const char* kBlockedWords[] = {"血腥", "暴力"};
// The answer (402) once a writer's pictures of the day are spent, for shots and setting pictures alike.
inline constexpr const char* kImageQuotaSpent = "今日出图额度已用完，明天再来吧";
bool has_blocked_word(const std::string& text);

void migrate(Services& svc);

// The `Storyboard` record (shots, characters with their settings' pictures, scenes).
json load(Services& svc, std::int64_t id);
// The storyboard of a chapter the writer owns, or null.
json for_chapter(Services& svc, std::int64_t user_id, std::int64_t chapter_id);
// The storyboard row when the writer owns it; 404 otherwise.
json require_storyboard(Services& svc, std::int64_t user_id, std::int64_t id);
json require_shot(Services& svc, std::int64_t user_id, std::int64_t shot_id);

// Starts (or restarts, dropping the old shots) the adaptation of a chapter; 409 while pictures are being drawn.
std::int64_t create(Services& svc, std::int64_t user_id, std::int64_t chapter_id, int span);
void retry(Services& svc, const json& storyboard);
// Queues every shot without a picture; returns how many. 409 when drawing already runs, 422 with no shots.
int render_images(Services& svc, const json& storyboard);
// Each returns 409 when the same job already runs and 422 when there is nothing to do.
void render_audio(Services& svc, const json& storyboard);
void render_clip(Services& svc, const json& shot);
void compose(Services& svc, const json& storyboard);
void audit(Services& svc, const json& storyboard);

// Matches the storyboard's characters to the book's character settings (name or alias); returns `characters`.
json rematch(Services& svc, const json& storyboard);
struct SetupResult {
    json characters;
    std::vector<std::string> created;
    std::vector<std::string> not_found;
};
// Creates character settings for `names` that have none, with appearance and summary read from the chapter text.
SetupResult setup_characters(Services& svc, const json& storyboard, const std::vector<std::string>& names);

// Runs every job step that is due at the clock's time. With `inline_heavy` the ffmpeg work runs on the calling
// thread (tests); otherwise on its own thread so short steps of other jobs keep their pace.
void tick(Services& svc, bool inline_heavy = false);
// Waits (up to the ffmpeg time limit) until clip and film work running on its own threads has finished.
void wait_for_heavy_work();
// Marks jobs that were in the middle of heavy work when the process stopped as due again.
void resume_after_restart(Services& svc);
// Voice pitches (espeak-ng, 0-99): narration low in the plain voice; each speaker's lines at a pitch of their own
// in the female voice.
inline constexpr int kNarrationPitch = 25;
int dialogue_pitch(std::string_view speaker);

// How long a paced step waits, scaled by --media-pace.
std::int64_t paced(const Services& svc, std::int64_t ms);

}  // namespace inkden::storyboards
