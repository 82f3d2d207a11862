// Media the service makes in place of remote image, voice and video models: PNG pictures painted in code (seeded
// from the request, so the same request always gives the same bytes), spoken WAV lines from espeak-ng, and MP4 clips
// and films from ffmpeg. External programs run through posix_spawn with a fixed argument list (never a shell) and a
// time limit; text that ends up in a film travels only inside files (SRT, voice scripts), never in the arguments.
// Files are stored under `{data dir}/media/{32 hex}.{ext}` and served at `/media/...` to anyone holding the name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/router.hpp"
#include "core/services.hpp"

namespace inkden::media {

// --- Seeds ----------------------------------------------------------------------------------------------------
std::uint64_t fnv1a(std::string_view s);
struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t next();
    int range(int lo, int hi);  // inclusive
};

// --- Pictures -------------------------------------------------------------------------------------------------
struct Rgb {
    std::uint8_t r, g, b;
};
class Canvas {
public:
    Canvas(int w, int h, Rgb fill);
    int width() const { return w_; }
    int height() const { return h_; }
    void vertical_gradient(Rgb top, Rgb bottom);
    void rect(int x, int y, int w, int h, Rgb c);
    void ellipse(int cx, int cy, int rx, int ry, Rgb c);
    void triangle(int x0, int y0, int x1, int y1, int x2, int y2, Rgb c);
    void blit(const Canvas& src, int x, int y);
    Rgb at(int x, int y) const;
    // PNG, 8-bit RGB, zlib-compressed, no time or text chunks (byte-stable).
    std::string png() const;

private:
    void put(int x, int y, Rgb c);
    int w_, h_;
    std::vector<std::uint8_t> px_;
};

// Decodes a PNG written by Canvas::png (tests); nothing for anything else.
std::optional<Canvas> decode_png(std::string_view bytes);

// Colours that stand for a character in every picture (derived from the name alone).
struct Figure {
    Rgb hair, outfit, accent;
};
Figure figure_for(std::string_view name);

// A setting picture: `type` selects the composition (character portraits by pose, place/world landscapes, faction
// emblems, items), `style` the palette; `canonical` (the full request) seeds the details.
Canvas paint_setting_image(std::string_view type, std::string_view style, std::string_view pose, std::string_view name,
                           std::string_view canonical);
// Three views of a character (front, side, back) side by side.
Canvas paint_turnaround(std::string_view name, std::string_view canonical);
// A shot: the scene's backdrop and each named character standing in their own colours.
Canvas paint_shot(const std::vector<std::string>& characters, std::string_view scene_key, std::string_view shot_type,
                  std::string_view canonical);
// The corner mark burned into films, and the opening card.
Canvas paint_watermark();
Canvas paint_intro_card();

// --- Sound ----------------------------------------------------------------------------------------------------
struct WavInfo {
    int channels = 0;
    int sample_rate = 0;
    int bits = 0;
    double seconds = 0;
};
std::optional<WavInfo> read_wav_info(std::string_view bytes);
// espeak-ng voices: narration in the plain Mandarin voice, dialogue in its female variant.
inline constexpr const char* kNarrationVoice = "cmn";
inline constexpr const char* kDialogueVoice = "cmn+f3";
// A spoken line (Mandarin) in `voice` at `pitch` (0-99) written to `path`; false when espeak-ng failed.
bool speak(const std::string& text, int pitch, const std::string& path, const std::string& work_dir,
           const std::string& voice = kNarrationVoice);

// --- Programs -------------------------------------------------------------------------------------------------
// Runs argv[0] (looked up on PATH) with the arguments as given, in `work_dir`, output discarded; kills it after
// `timeout_ms`. True when it exited with status 0.
bool run_program(const std::vector<std::string>& argv, const std::string& work_dir, int timeout_ms = 120000);

// The ffmpeg arguments; every path is relative to the work directory and every name is the service's own.
std::vector<std::string> clip_argv(const std::string& image, const std::string& out);
struct Segment {
    std::string image;                // picture of the shot, or
    std::string clip;                 // its clip when one exists
    std::vector<std::string> voices;  // WAV files spoken in order
    double seconds = 3;
};
std::vector<std::string> segment_argv(const Segment& seg, const std::string& out);
// The film from its segments, the watermark and the subtitles (an ASS file, see subtitles_ass).
std::vector<std::string> compose_argv(const std::string& concat_list, const std::string& watermark,
                                      const std::string& subtitles, const std::string& out);

// --- Subtitles ------------------------------------------------------------------------------------------------
// Subtitles stay inside the title-safe area of the 1280×720 frame (a tenth of the frame on each side and at the
// bottom), on at most two lines, at the regular size when they fit and smaller down to the smallest size when not;
// what does not fit even then is cut with "…".
inline constexpr int kFrameWidth = 1280;
inline constexpr int kFrameHeight = 720;
inline constexpr int kSafeMarginX = kFrameWidth / 10;
inline constexpr int kSafeMarginBottom = kFrameHeight / 10;
inline constexpr int kSubtitlePx = 44;
inline constexpr int kSubtitleMinPx = 28;
struct SubtitleLayout {
    std::vector<std::string> lines;  // one or two
    int font_px = kSubtitlePx;
};
SubtitleLayout layout_subtitle(std::string_view text);
// The width a line takes at `font_px` (ideographs and full-width forms one em, other characters 0.6 em), which
// is never less than what the subtitle font draws.
double subtitle_width(std::string_view line, int font_px);
struct SubtitleCue {
    double from = 0, to = 0;  // seconds
    std::string text;
};
// An ASS subtitle file for the frame: one style, the cues laid out by layout_subtitle. Text is carried as text:
// braces and backslashes cannot start override tags.
std::string subtitles_ass(const std::vector<SubtitleCue>& cues);

// --- Storage --------------------------------------------------------------------------------------------------
void migrate(Services& svc);
std::string media_dir(const Services& svc);
// Stores bytes under a new random name and records it for `user_id` (`kind`: image, audio, clip, film, upload;
// `owner`: e.g. "setting:12"). Returns the stored address "/media/{hex}.{ext}".
std::string save(Services& svc, std::int64_t user_id, std::string_view bytes, const std::string& ext,
                 const std::string& kind, const std::string& owner);
// A new random file name in the media folder (for programs that write their own output).
std::string new_name(const std::string& ext);
void record(Services& svc, std::int64_t user_id, const std::string& file_name, const std::string& kind,
            const std::string& owner);
// Absolute file path of a stored address, when it names one of our files.
std::optional<std::string> file_of(const Services& svc, std::string_view stored);
// The address a browser uses for a stored one.
std::string public_url(const Config& config, const std::string& stored);
std::string stored_url(const Config& config, const std::string& url);
// Files of `kind` made for the writer since local midnight of `now` (daily quotas).
std::int64_t made_today(Services& svc, std::int64_t user_id, const std::string& kind);

// Whether a name is one the service hands out: 32 lower-case hex digits, a dot and a known extension.
bool valid_name(std::string_view name);
// GET /media/{name} with Range support.
Response serve(const Services& svc, const Request& req);
void register_routes(Router& router, Services& svc);

}  // namespace inkden::media
