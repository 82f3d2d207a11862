/*
 * Makes, stores and serves pictures, speech, video and subtitles. Painters hash a name or key with
 * fnv1a, seed SplitMix64 from it and draw on a Canvas, so equal arguments give equal colours and
 * shapes. The argv builders only assemble ffmpeg commands; run_program executes a command and
 * waits, as speak does for espeak-ng. save writes bytes under a random name and then records a row
 * in the media table, which made_today counts. Files are served under /media/{name}, and
 * valid_name guards both that route and file_of. register_routes runs the migration first, so the
 * table and directory exist before requests arrive.
 */
#include "storyboards/media.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/text_util.hpp"

// POSIX leaves this declaration to the program. run_program passes it on, so children inherit this
// process's environment, including the PATH.
extern char** environ;

namespace inkden::media {

namespace fs = std::filesystem;

// Hashes bytes, not characters; unsigned char keeps UTF-8 bytes above 0x7F from being
// sign-extended on platforms where char is signed. The result seeds the painters, so changing
// either constant changes every seeded picture.
std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The state moves by a fixed step and the mixing works on a copy, so the sequence depends on the
// seed alone. Each call uses up one value: adding, removing or reordering draws in a painter
// changes everything drawn after that point.
std::uint64_t SplitMix64::next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Both ends are included: range(0, 2) gives 0, 1 or 2. hi must not be below lo, since hi = lo - 1
// would make the divisor zero.
int SplitMix64::range(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
}

// --- Canvas ---------------------------------------------------------------------------------------------------

Canvas::Canvas(int w, int h, Rgb fill) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h * 3) {
    // px_ already holds w * h * 3 bytes here, so the fill can go through the normal drawing path.
    rect(0, 0, w, h, fill);
}

// Clipping happens here, which lets shapes, figures and blits run past the edges. Pixels lie row
// by row, three bytes each: on a canvas 384 wide, (2, 1) starts at byte (384 + 2) * 3 = 1158.
void Canvas::put(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    auto* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// Unlike put, this does no bounds check, so x and y must lie on the canvas.
Rgb Canvas::at(int x, int y) const {
    const auto* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 3];
    return {p[0], p[1], p[2]};
}

void Canvas::vertical_gradient(Rgb top, Rgb bottom) {
    for (int y = 0; y < h_; ++y) {
        // t runs from 0 on the top row to 1 on the bottom one; a canvas of one row takes the top
        // colour instead of dividing by zero. With three rows, a channel going from 100 to 200
        // becomes 100, 150, 200.
        const double t = h_ > 1 ? static_cast<double>(y) / (h_ - 1) : 0;
        const Rgb c{static_cast<std::uint8_t>(top.r + (bottom.r - top.r) * t),
                    static_cast<std::uint8_t>(top.g + (bottom.g - top.g) * t),
                    static_cast<std::uint8_t>(top.b + (bottom.b - top.b) * t)};
        for (int x = 0; x < w_; ++x) put(x, y, c);
    }
}

void Canvas::rect(int x, int y, int w, int h, Rgb c) {
    // The bounds are cut to the canvas before looping, so the part outside costs nothing. The
    // right and bottom edges are exclusive, and a zero or negative size draws nothing.
    for (int j = std::max(0, y); j < std::min(h_, y + h); ++j)
        for (int i = std::max(0, x); i < std::min(w_, x + w); ++i) put(i, j, c);
}

void Canvas::ellipse(int cx, int cy, int rx, int ry, Rgb c) {
    // A zero radius would divide by zero in the test below. The loops include both ends, so rx = 2
    // spans five pixels.
    if (rx <= 0 || ry <= 0) return;
    for (int j = -ry; j <= ry; ++j)
        for (int i = -rx; i <= rx; ++i)
            if (static_cast<double>(i) * i / (static_cast<double>(rx) * rx) +
                    static_cast<double>(j) * j / (static_cast<double>(ry) * ry) <=
                1.0)
                put(cx + i, cy + j, c);
}

void Canvas::triangle(int x0, int y0, int x1, int y1, int x2, int y2, Rgb c) {
    const int minx = std::min({x0, x1, x2}), maxx = std::max({x0, x1, x2});
    const int miny = std::min({y0, y1, y2}), maxy = std::max({y0, y1, y2});
    // The sign tells on which side of the line from a to b the point p lies, and zero means on the
    // line. The products are taken in long to leave room for larger coordinates.
    auto edge = [](int ax, int ay, int bx, int by, int px, int py) {
        return static_cast<long>(bx - ax) * (py - ay) - static_cast<long>(by - ay) * (px - ax);
    };
    for (int y = miny; y <= maxy; ++y)
        for (int x = minx; x <= maxx; ++x) {
            const long a = edge(x0, y0, x1, y1, x, y), b = edge(x1, y1, x2, y2, x, y), d = edge(x2, y2, x0, y0, x, y);
            // A pixel is inside when it is on the same side of all three edges. Accepting both
            // signs lets callers give the corners clockwise or anticlockwise, and zero keeps the
            // border pixels.
            if ((a >= 0 && b >= 0 && d >= 0) || (a <= 0 && b <= 0 && d <= 0)) put(x, y, c);
        }
}

void Canvas::blit(const Canvas& src, int x, int y) {
    for (int j = 0; j < src.h_; ++j)
        for (int i = 0; i < src.w_; ++i) put(x + i, y + j, src.at(i, j));
}

namespace {

// PNG stores its integers with the most significant byte first, whatever the machine's own order.
void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// The inverse of put_u32. Each byte passes through unsigned char, because a negative char would
// otherwise fill the higher bits with ones.
std::uint32_t get_u32(std::string_view s, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The length counts the data only, while the CRC covers the type and the data, so the two are
// joined before the checksum. An empty IEND therefore takes 12 bytes: length, type and CRC.
void chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

}  // namespace

std::string Canvas::png() const {
    std::string raw;
    // Each row is one filter byte plus three bytes per pixel: 384 by 216 gives 216 * 1153 = 249048
    // bytes.
    raw.reserve(static_cast<std::size_t>(h_) * (w_ * 3 + 1));
    for (int y = 0; y < h_; ++y) {
        raw.push_back(0);  // filter: none
        raw.append(reinterpret_cast<const char*>(&px_[static_cast<std::size_t>(y) * w_ * 3]),
                   static_cast<std::size_t>(w_) * 3);
    }
    // compressBound gives the worst-case size, so compress2 has enough room. It then overwrites
    // size with the length really used, and the resize below cuts the unused tail.
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
              6);
    packed.resize(size);
    std::string out(kPngSignature, 8);
    std::string ihdr;
    put_u32(ihdr, static_cast<std::uint32_t>(w_));
    put_u32(ihdr, static_cast<std::uint32_t>(h_));
    // The explicit length is needed because the text contains zero bytes, which would end an
    // ordinary C string.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit, RGB, deflate, no filter choice, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

// Reads the narrow kind of PNG that Canvas::png writes: 8-bit RGB with filter 0 on each row.
// Images using other row filters, a palette or an alpha channel give nullopt, as do a bad CRC and
// a truncated chunk.
std::optional<Canvas> decode_png(std::string_view bytes) {
    // 25 is a whole IHDR chunk: 4 bytes of length, 4 of type, 13 of data and 4 of CRC.
    if (bytes.size() < 8 + 25 || bytes.substr(0, 8) != std::string_view(kPngSignature, 8)) return std::nullopt;
    std::size_t at = 8;
    int w = 0, h = 0;
    std::string idat;
    while (at + 12 <= bytes.size()) {
        const auto len = get_u32(bytes, at);
        // The chunk has to lie fully inside the input before its data and CRC are read at offsets
        // that depend on len.
        if (at + 12 + len > bytes.size()) return std::nullopt;
        const auto type = bytes.substr(at + 4, 4);
        const auto data = bytes.substr(at + 8, len);
        const auto crc = get_u32(bytes, at + 8 + len);
        const auto body = bytes.substr(at + 4, 4 + len);
        if (crc != crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())) return std::nullopt;
        if (type == "IHDR") {
            w = static_cast<int>(get_u32(data, 0));
            h = static_cast<int>(get_u32(data, 4));
            // The size limit bounds the allocation below: 8192 by 8192 needs 8192 * 24577 bytes,
            // about 201 MB.
            if (data[8] != 8 || data[9] != 2 || w <= 0 || h <= 0 || w > 8192 || h > 8192) return std::nullopt;
        } else if (type == "IDAT") idat += data;
        else if (type == "IEND") break;
        // Types not handled above are stepped over once their CRC has matched. IDAT data may be
        // spread over several chunks, so it is collected and unpacked only after the loop.
        at += 12 + len;
    }
    if (!w) return std::nullopt;
    // The dimensions fix the exact unpacked size. Longer data makes uncompress fail for lack of
    // room, and shorter data is caught by comparing size afterwards.
    uLongf size = static_cast<uLongf>(h) * (w * 3 + 1);
    std::string raw(size, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(idat.data()),
                   idat.size()) != Z_OK ||
        size != raw.size())
        return std::nullopt;
    Canvas c(w, h, {0, 0, 0});
    for (int y = 0; y < h; ++y) {
        if (raw[static_cast<std::size_t>(y) * (w * 3 + 1)] != 0) return std::nullopt;
        for (int x = 0; x < w; ++x) {
            const auto* p = &raw[static_cast<std::size_t>(y) * (w * 3 + 1) + 1 + x * 3];
            c.rect(x, y, 1, 1,
                   {static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]), static_cast<std::uint8_t>(p[2])});
        }
    }
    return c;
}

// --- Painting -------------------------------------------------------------------------------------------------

namespace {

// sky and ground are the top and bottom of the background gradient in setting images; ink colours
// small marks such as the disc over a landscape.
struct Palette {
    Rgb sky, ground, ink;
};

Palette palette_for(std::string_view style) {
    static const std::vector<std::pair<std::string_view, Palette>> table = {
        {"anime", {{140, 200, 250}, {250, 230, 240}, {60, 60, 110}}},
        {"realistic", {{170, 180, 190}, {110, 100, 90}, {40, 40, 40}}},
        {"guofeng", {{240, 225, 200}, {170, 60, 50}, {60, 30, 20}}},
        {"ink", {{238, 238, 232}, {150, 150, 150}, {20, 20, 20}}},
        {"cg", {{60, 70, 120}, {200, 120, 80}, {20, 20, 40}}},
        {"cinematic", {{30, 50, 80}, {200, 140, 60}, {10, 10, 20}}},
        {"epic", {{80, 60, 120}, {230, 180, 90}, {30, 20, 40}}},
        {"cyberpunk", {{20, 10, 50}, {240, 40, 160}, {0, 230, 230}}},
        {"heraldic", {{120, 20, 30}, {220, 180, 60}, {30, 20, 10}}},
        {"flat", {{250, 250, 250}, {40, 120, 220}, {30, 30, 30}}},
        {"fantasy", {{60, 30, 90}, {120, 220, 180}, {250, 240, 200}}},
        {"dark", {{20, 20, 24}, {120, 0, 20}, {200, 200, 200}}},
        {"game_asset", {{40, 44, 60}, {90, 160, 230}, {250, 210, 90}}},
        {"painterly", {{200, 170, 120}, {100, 80, 60}, {50, 30, 20}}},
    };
    for (const auto& [k, p] : table)
        if (k == style) return p;
    // An unknown style gets the first row, so whichever style is listed first is the default.
    return table.front().second;
}

// Each channel uses its own 13 bits of h, and 60 + 127 + 63 = 250 is the largest sum, so nothing
// overflows a byte and no channel falls below 60.
Rgb hue(std::uint64_t h) {
    return {static_cast<std::uint8_t>(60 + (h & 0x7f) + ((h >> 7) & 0x3f)),
            static_cast<std::uint8_t>(60 + ((h >> 16) & 0x7f) + ((h >> 23) & 0x3f)),
            static_cast<std::uint8_t>(60 + ((h >> 32) & 0x7f) + ((h >> 39) & 0x3f))};
}

constexpr Rgb kSkin{245, 215, 185};

// One standing figure, `scale` = head radius. `view`: 0 front, 1 side, 2 back.
void figure(Canvas& c, int x, int ground, int scale, const Figure& f, int view, int pose) {
    // All proportions follow from scale. With ground 240 and scale 18 the head is centred at 240 -
    // 126 = 114 and its top is at 96. Later shapes cover earlier ones, so legs, body, head, hair
    // and eyes must keep this order.
    const int head_y = ground - scale * 7;
    // 5 is the index of portrait_action in the pose list of paint_setting_image, so reordering
    // that list changes who leans.
    const int lean = pose == 5 ? scale : 0;  // action pose leans forward
    // legs
    c.rect(x - scale + lean / 2, ground - scale * 3, scale * 2 / 3, scale * 3, f.outfit);
    c.rect(x + scale / 3 + lean / 2, ground - scale * 3, scale * 2 / 3, scale * 3, f.outfit);
    // body
    c.triangle(x + lean, head_y + scale, x - scale * 2 + lean, ground - scale * 2, x + scale * 2 + lean,
               ground - scale * 2, f.outfit);
    c.rect(x - scale / 2 + lean, ground - scale * 3, scale, scale, f.accent);
    // arms
    if (pose == 5) c.rect(x + lean, head_y + scale * 2, scale * 3, scale / 2, kSkin);
    // head and hair
    c.ellipse(x + lean, head_y, scale, scale, view == 2 ? f.hair : kSkin);
    // In the side view the hair moves half a radius to the left while the single eye sits to the
    // right, so the figure faces right.
    c.ellipse(x + lean - (view == 1 ? scale / 2 : 0), head_y - scale / 2, scale, scale / 2, f.hair);
    // A back view has no eyes, and its head was already filled with the hair colour. The + 1 keeps
    // an eye at least one pixel wide at small scales.
    if (view == 0) {
        c.rect(x + lean - scale / 2, head_y, scale / 4 + 1, scale / 4 + 1, {30, 30, 30});
        c.rect(x + lean + scale / 4, head_y, scale / 4 + 1, scale / 4 + 1, {30, 30, 30});
    } else if (view == 1) {
        c.rect(x + lean + scale / 3, head_y, scale / 4 + 1, scale / 4 + 1, {30, 30, 30});
    }
}

}  // namespace

// The colours depend on the name alone, so a character keeps its hair and outfit in every picture.
// Braced initialisers are evaluated left to right, which keeps the three draws in a fixed order.
Figure figure_for(std::string_view name) {
    const auto h = fnv1a(name);
    SplitMix64 r{h};
    return {hue(r.next()), hue(r.next()), hue(r.next())};
}

Canvas paint_setting_image(std::string_view type, std::string_view style, std::string_view pose, std::string_view name,
                           std::string_view canonical) {
    const auto pal = palette_for(style);
    // The canonical text drives what varies between pictures; for characters that is only the
    // accent colour, since hair and outfit come from the name.
    SplitMix64 r{fnv1a(canonical)};
    const bool landscape = type == "place" || type == "world";
    Canvas c(landscape ? 384 : 256, landscape ? 216 : 256, pal.sky);
    c.vertical_gradient(pal.sky, pal.ground);
    if (type == "character") {
        static const std::vector<std::string_view> poses = {"portrait_half_front", "portrait_3quarter",
                                                            "portrait_half_side",  "portrait_closeup",
                                                            "portrait_full",       "portrait_action"};
        // A pose not in the list gives index 6, and the remainder turns it into 0, the half-length
        // front portrait.
        const int p = static_cast<int>(std::find(poses.begin(), poses.end(), pose) - poses.begin()) % 6;
        auto f = figure_for(name);
        f.accent = hue(r.next());
        const int scale = p == 3 ? 60 : p == 4 || p == 5 ? 18 : 34;
        // For full-length poses the feet stand at 240. Otherwise the ground lies three head radii
        // below the canvas, which puts the top of the legs at y = 256, the first row outside, so
        // only the upper body shows.
        figure(c, 128, p == 4 || p == 5 ? 240 : 256 + scale * 3, scale, f, p == 2 ? 1 : 0, p);
    } else if (landscape) {
        // Each peak is half as wide to either side as it is high, and later peaks cover earlier
        // ones. A peak centred on the edge is clipped by put.
        for (int i = 0; i < 5; ++i) {
            const int x = r.range(0, c.width()), hgt = r.range(40, 140);
            c.triangle(x - hgt, c.height(), x, c.height() - hgt, x + hgt, c.height(), hue(r.next()));
        }
        c.ellipse(r.range(40, c.width() - 40), r.range(20, 60), 18, 18, pal.ink);
    } else if (type == "faction") {
        const Rgb a = hue(r.next()), b = hue(r.next());
        // One of three emblem outlines is drawn: a disc, a shield made of a rectangle and a point,
        // or a diamond made of two triangles that share its vertical axis.
        switch (r.range(0, 2)) {
            case 0: c.ellipse(128, 128, 100, 100, a); break;
            case 1:
                c.rect(48, 40, 160, 110, a);
                c.triangle(48, 150, 208, 150, 128, 230, a);
                break;
            default: c.triangle(128, 20, 236, 128, 128, 236, a); c.triangle(128, 20, 20, 128, 128, 236, a);
        }
        c.ellipse(128, 128, 40, 40, b);
        c.triangle(128, 80, 100, 150, 156, 150, pal.ink);
    } else {
        // Types not matched above, unknown ones included, get this upright with a crossbar and a
        // round top.
        const Rgb a = hue(r.next());
        c.rect(118, 40, 20, 170, a);
        c.rect(88, 170, 80, 14, pal.ink);
        c.ellipse(128, 40, 22, 22, hue(r.next()));
    }
    return c;
}

Canvas paint_turnaround(std::string_view name, std::string_view canonical) {
    Canvas c(480, 256, {245, 245, 245});
    SplitMix64 r{fnv1a(canonical)};
    auto f = figure_for(name);
    // This is the first draw from the canonical seed, just as in the character branch of
    // paint_setting_image, so the same name and canonical text give the same accent in both
    // pictures.
    f.accent = hue(r.next());
    // The panel number doubles as the view argument of figure: front, side, back. Pose 4 stands
    // upright, and each panel is 160 pixels wide with the figure in its middle.
    for (int view = 0; view < 3; ++view) {
        c.rect(view * 160, 0, 2, 256, {200, 200, 200});
        figure(c, view * 160 + 80, 240, 22, f, view, 4);
    }
    return c;
}

Canvas paint_shot(const std::vector<std::string>& characters, std::string_view scene_key, std::string_view shot_type,
                  std::string_view canonical) {
    // The backdrop draws only from the scene key, so shots in one scene share it. The generator
    // below only shifts the figures; drawing backdrop values from it would make the scenery change
    // from shot to shot.
    SplitMix64 scene{fnv1a(scene_key)};
    SplitMix64 r{fnv1a(canonical)};
    Canvas c(384, 216, {0, 0, 0});
    c.vertical_gradient(hue(scene.next()), hue(scene.next()));
    for (int i = 0; i < 3; ++i) {
        const int x = scene.range(0, 384), hgt = scene.range(30, 90);
        c.triangle(x - hgt, 216, x, 216 - hgt, x + hgt, 216, hue(scene.next()));
    }
    // The shot type sets the head radius: 40 for a close-up, 26 for a near shot, 10 for a distant
    // one and 18 for anything else.
    const int scale = shot_type == "特写" ? 40 : shot_type == "近景" ? 26 : shot_type == "远景" ? 10 : 18;
    const int n = static_cast<int>(std::min<std::size_t>(characters.size(), 4));
    for (int i = 0; i < n; ++i) {
        // At most four figures are spaced evenly and then moved by up to 10 pixels. Two figures
        // start at 128 and 256; with no characters the loop does not run and only the backdrop
        // remains.
        const int x = (i + 1) * 384 / (n + 1) + r.range(-10, 10);
        // From radius 26 up the ground drops below the frame so that the legs are cut off; smaller
        // figures stand 8 pixels above the bottom edge.
        figure(c, x, 216 + (scale >= 26 ? scale * 3 : -8), scale, figure_for(characters[i]), i % 2, 0);
    }
    return c;
}

Canvas paint_watermark() {
    Canvas c(96, 32, {30, 30, 30});
    c.rect(2, 2, 92, 28, {200, 60, 60});
    c.triangle(10, 26, 22, 6, 34, 26, {250, 250, 250});
    c.rect(44, 8, 4, 16, {250, 250, 250});
    return c;
}

Canvas paint_intro_card() {
    // Same frame size as kSize, which the clips and segments use.
    Canvas c(1280, 720, {10, 10, 20});
    c.vertical_gradient({20, 20, 40}, {60, 30, 70});
    c.ellipse(640, 300, 90, 90, {200, 60, 60});
    c.triangle(600, 340, 640, 250, 680, 340, {250, 250, 250});
    return c;
}

// --- Sound ----------------------------------------------------------------------------------------------------

std::optional<WavInfo> read_wav_info(std::string_view b) {
    if (b.size() < 44 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
    auto u16 = [&](std::size_t at) {
        return static_cast<int>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
    };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    };
    WavInfo info;
    std::size_t at = 12;
    // Walks the RIFF chunks until data is found. The duration needs the format fields, so fmt has
    // to come before data.
    while (at + 8 <= b.size()) {
        const auto id = b.substr(at, 4);
        auto len = u32(at + 4);
        if (id == "fmt ") {
            info.channels = u16(at + 10);
            info.sample_rate = static_cast<int>(u32(at + 12));
            info.bits = u16(at + 22);
        } else if (id == "data") {
            // espeak-ng writes to a pipe-friendly header with an unknown length; the rest of the file is the data.
            if (len == 0 || len == 0xffffffffu || at + 8 + len > b.size())
                len = static_cast<std::uint32_t>(b.size() - at - 8);
            if (!info.sample_rate || !info.channels || !info.bits) return std::nullopt;
            // Bytes divided by bytes per second: 88200 bytes of 16-bit mono at 22050 Hz last 88200
            // / 44100 = 2 seconds.
            info.seconds = static_cast<double>(len) / (info.sample_rate * info.channels * (info.bits / 8));
            return info;
        }
        // RIFF pads chunks to an even length without counting the pad byte, so a chunk of 5 bytes
        // takes 8 + 5 + 1 = 14.
        at += 8 + len + (len & 1);
    }
    return std::nullopt;
}

// Blocks until espeak-ng ends, for at most about a minute. path and work_dir should be absolute:
// the child resolves them from inside work_dir, while this process resolves them from its own
// directory.
bool speak(const std::string& text, int pitch, const std::string& path, const std::string& work_dir,
           const std::string& voice) {
    // The line goes through a file so that nothing in it can be read as an option.
    const auto script = work_dir + "/" + new_name("txt");
    {
        // The inner scope closes the stream, so the text is flushed to disk before espeak-ng opens
        // the file.
        std::ofstream out(script, std::ios::binary);
        out << text;
    }
    // The pitch is held to espeak-ng's range, so 120 becomes 99. kSpokenCharsPerSecond in
    // adaptation.hpp was measured against a speaking speed, so changing 190 calls for changing
    // that constant and the shot lengths with it.
    const bool ok = run_program({"espeak-ng", "-v", voice, "-s", "190", "-p", std::to_string(std::clamp(pitch, 0, 99)),
                                 "-w", path, "-f", script},
                                work_dir, 60000);
    // The script is removed whether or not speech succeeded, and the error_code overload keeps a
    // failed removal from throwing.
    std::error_code ec;
    fs::remove(script, ec);
    return ok && fs::exists(path);
}

// --- Programs -------------------------------------------------------------------------------------------------

bool run_program(const std::vector<std::string>& argv, const std::string& work_dir, int timeout_ms) {
    // The pointers borrow from argv, which outlives the call, and the list must end with a null.
    // No shell is involved, so spaces and quotes in an argument reach the program unchanged. argv
    // needs at least the program name.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With all three standard streams on /dev/null, the child cannot wait for input or stall on
    // output that nobody reads.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Only the child changes directory. Doing it in this process would affect all of its threads.
    if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
    pid_t pid = 0;
    // posix_spawnp searches the PATH and returns the error number directly.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // The steady clock keeps the timeout right when the system time is adjusted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        // WNOHANG returns at once while the child is still running, which lets the loop check the
        // deadline. The end of the child is noticed within about 20 ms.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            // A killed child still has to be waited for, or it would stay behind as a zombie.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An exit through a signal counts as failure, just like a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {
// The scale filters below spell out 1280:720 themselves, so a new frame size has to be changed
// there as well.
constexpr const char* kSize = "1280x720";
constexpr int kFps = 12;
// ffmpeg applies options to the output that follows them, so this goes at the very end of a
// command. faststart moves the index to the front of the file, which lets playback begin before
// the download is complete.
std::vector<std::string> encode_tail(const std::string& out) {
    return {"-c:v",     "libx264", "-preset",   "ultrafast",  "-crf", "30",
            "-pix_fmt", "yuv420p", "-movflags", "+faststart", out};
}
std::string seconds_text(double s) {
    std::ostringstream o;
    o.precision(3);
    o << std::fixed << s;
    return o.str();
}
}  // namespace

// Five seconds at 12 frames per second make 60 frames. Adding 0.002 each time brings the zoom to
// about 1.12, below the 1.15 cap. The looped image never ends by itself; -t stops it.
std::vector<std::string> clip_argv(const std::string& image, const std::string& out) {
    std::vector<std::string> a = {"ffmpeg",
                                  "-nostdin",
                                  "-y",
                                  "-loop",
                                  "1",
                                  "-i",
                                  image,
                                  "-t",
                                  "5",
                                  "-vf",
                                  "scale=1280:720,zoompan=z='min(zoom+0.002,1.15)':d=" + std::to_string(5 * kFps) +
                                      ":s=" + kSize + ":fps=" + std::to_string(kFps),
                                  "-an"};
    for (auto& t : encode_tail(out)) a.push_back(t);
    return a;
}

// The order of the inputs fixes the indexes used in the filter: 0 is the picture, 1 to n are the
// voices and n + 1 is the silence. Adding an input before the silence shifts those numbers.
std::vector<std::string> segment_argv(const Segment& seg, const std::string& out) {
    const auto secs = seconds_text(seg.seconds);
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-y"};
    // Either source repeats without end, so a clip shorter than the segment still fills it and -t
    // sets the length.
    if (!seg.clip.empty()) a.insert(a.end(), {"-stream_loop", "-1", "-i", seg.clip});
    else a.insert(a.end(), {"-loop", "1", "-i", seg.image});
    for (const auto& v : seg.voices) a.insert(a.end(), {"-i", v});
    // Endless silence follows the last voice, so the sound lasts as long as the picture; with no
    // voices it is the whole track.
    a.insert(a.end(), {"-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono"});
    // The zoom lasts one frame longer than the segment so that it does not start over before the
    // cut: 4.5 seconds give 54 + 1 = 55 frames.
    std::string filter = seg.clip.empty() ? "[0:v]scale=1280:720,zoompan=z='min(zoom+0.0015,1.12)':d=" +
                                                std::to_string(static_cast<int>(seg.seconds * kFps) + 1) +
                                                ":s=" + kSize + ":fps=" + std::to_string(kFps) + ",format=yuv420p[v];"
                                          : "[0:v]scale=1280:720,fps=" + std::to_string(kFps) + ",format=yuv420p[v];";
    const std::size_t n = seg.voices.size();
    // concat needs inputs of one audio format, so each voice is brought to 22050 Hz mono, the same
    // as the silence.
    for (std::size_t i = 0; i < n; ++i)
        filter += "[" + std::to_string(i + 1) + ":a]aresample=22050,aformat=channel_layouts=mono[a" +
                  std::to_string(i) + "];";
    for (std::size_t i = 0; i < n; ++i) filter += "[a" + std::to_string(i) + "]";
    // With two voices the filter ends in [a0][a1][3:a]concat=n=3:v=0:a=1[a]. Speech longer than
    // the segment is cut by -t.
    filter += "[" + std::to_string(n + 1) + ":a]concat=n=" + std::to_string(n + 1) + ":v=0:a=1[a]";
    a.insert(a.end(), {"-filter_complex", filter, "-map", "[v]", "-map", "[a]", "-t", secs, "-r", std::to_string(kFps),
                       "-c:a", "aac", "-ar", "22050", "-ac", "1"});
    for (auto& t : encode_tail(out)) a.push_back(t);
    return a;
}

// The concat list joins the segments in order, and -safe 0 permits absolute paths in it. The
// watermark sits 24 pixels from the top right, with the subtitles drawn over it. The subtitle path
// enters the filter text as it is, so it must not contain characters with a meaning there, such as
// a colon or comma.
std::vector<std::string> compose_argv(const std::string& concat_list, const std::string& watermark,
                                      const std::string& subtitles, const std::string& out) {
    std::vector<std::string> a = {
        "ffmpeg",
        "-nostdin",
        "-y",
        "-f",
        "concat",
        "-safe",
        "0",
        "-i",
        concat_list,
        "-i",
        watermark,
        "-filter_complex",
        "[0:v][1:v]overlay=W-w-24:24,subtitles=" + subtitles + "[v]",
        "-map",
        "[v]",
        "-map",
        "0:a",
        "-c:a",
        "aac",
        "-metadata",
        "comment=AIGC: 本视频由 AI 生成（墨巢漫剧）",
        "-metadata",
        "title=漫剧成片",
    };
    for (auto& t : encode_tail(out)) a.push_back(t);
    return a;
}

// --- Subtitles ------------------------------------------------------------------------------------------------

namespace {

// An estimate by code point range, not a measurement of the font. Curly quotes, dashes and
// ellipses count as full width.
bool is_full_width(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
           c >= 0x20000 || c == U'…' || c == U'—' || c == U'“' || c == U'”' || c == U'‘' || c == U'’';
}

// Width in units of the font size: two Han characters and two Latin letters give 2 + 1.2 = 3.2.
double em_of(std::u32string_view cps) {
    double em = 0;
    for (char32_t c : cps) em += is_full_width(c) ? 1.0 : 0.6;
    return em;
}

// Punctuation that may not start a line, and the places a line is best broken after.
bool closes(char32_t c) {
    return std::u32string_view(U"，。、；：！？」』）》〉…—”’,.;:!?)]}").find(c) != std::u32string_view::npos;
}
bool opens(char32_t c) { return std::u32string_view(U"「『（《〈“‘([{").find(c) != std::u32string_view::npos; }
bool breaks_after(char32_t c) {
    return std::u32string_view(U"，。、；：！？」』）…,.;:!? ").find(c) != std::u32string_view::npos;
}

std::u32string trimmed(std::u32string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_unicode_space(s[b])) ++b;
    while (e > b && is_unicode_space(s[e - 1])) --e;
    return std::u32string(s.substr(b, e - b));
}

// The longest start of `cps` that fits in `em`, not ending before a closing mark or after an opening one.
std::size_t fitting_prefix(std::u32string_view cps, double em) {
    std::size_t n = 0;
    double used = 0;
    while (n < cps.size() && used + (is_full_width(cps[n]) ? 1.0 : 0.6) <= em)
        used += is_full_width(cps[n++]) ? 1.0 : 0.6;
    // Returning here also protects the loop below, which reads cps[k] and needs k to be inside the
    // text.
    if (n == cps.size()) return n;
    // Moves back to an allowed break but never as far as half the line: with n = 10 it tries 10
    // down to 6. If none is allowed, the full n is used, since a badly placed mark is better than
    // a half-empty line.
    std::size_t k = n;
    while (k > n / 2 && (closes(cps[k]) || opens(cps[k - 1]))) --k;
    return k > n / 2 ? k : n;
}

std::string ass_time(double s) {
    // Rounding to whole hundredths before splitting lets the carry reach the larger units: 59.999
    // seconds become 0:01:00.00, not sixty seconds. Negative times become zero.
    const auto cs = static_cast<long long>(std::llround(std::max(0.0, s) * 100));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%02lld", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
    return buf;
}

// Text as ASS shows it literally: braces would open override blocks and a backslash an escape, so they are
// written in their full-width forms; control characters are dropped.
std::string ass_text(const std::string& line) {
    std::u32string out;
    for (char32_t c : utf8_code_points(line)) {
        if (c == U'{') out += U'｛';
        else if (c == U'}') out += U'｝';
        else if (c == U'\\') out += U'＼';
        else if (c >= 0x20 && c != 0x7F) out += c;
    }
    return utf8_encode(out);
}

}  // namespace

double subtitle_width(std::string_view line, int font_px) {
    const auto cps = utf8_code_points(line);
    return em_of(std::u32string(cps.begin(), cps.end())) * font_px;
}

// Tries one line at full size, then two balanced lines in smaller type, and finally two lines at
// the smallest size with the rest cut off. Blank text gives no lines.
SubtitleLayout layout_subtitle(std::string_view text) {
    std::u32string flat;
    // Line breaks and control characters become spaces, so breaks in the input do not decide where
    // the subtitle breaks.
    for (char32_t c : utf8_code_points(text)) flat += is_unicode_space(c) || c < 0x20 ? U' ' : c;
    const auto cps = trimmed(flat);
    constexpr double kWidth = kFrameWidth - 2 * kSafeMarginX;
    SubtitleLayout layout;
    if (cps.empty()) return layout;
    if (em_of(cps) * kSubtitlePx <= kWidth) {
        layout.lines = {utf8_encode(cps)};
        return layout;
    }
    // Two lines as even as they can be, preferring a break after punctuation near the middle.
    std::size_t best = 0;
    double best_em = 1e18;
    std::size_t best_punct = 0;
    double best_punct_em = 1e18;
    // k is the first character of the second line, so both lines get at least one. Splits that
    // would start a line with a closing mark or end one with an opening mark are skipped.
    for (std::size_t k = 1; k < cps.size(); ++k) {
        if (closes(cps[k]) || opens(cps[k - 1])) continue;
        // The wider half decides the font size, so the best split is the one whose wider half is
        // narrowest. Spaces at the break vanish in the output and are therefore not measured.
        const double em = std::max(em_of(trimmed(std::u32string_view(cps).substr(0, k))),
                                   em_of(trimmed(std::u32string_view(cps).substr(k))));
        if (em < best_em) best_em = em, best = k;
        if (breaks_after(cps[k - 1]) && em < best_punct_em) best_punct_em = em, best_punct = k;
    }
    // Without an allowed split the text is cut in the middle. Its full width stands in for the
    // wider half, which errs towards smaller type.
    if (best == 0) best = cps.size() / 2, best_em = em_of(cps);
    // A break after punctuation may cost up to 15 percent in width: against a best of 10 em, one
    // of 11 is taken and one of 12 is not.
    if (best_punct != 0 && best_punct_em <= best_em * 1.15) best = best_punct, best_em = best_punct_em;
    // Rounding down keeps the wider line inside the margins.
    const int px = static_cast<int>(std::floor(kWidth / best_em));
    if (px >= kSubtitleMinPx) {
        layout.font_px = std::min(px, kSubtitlePx);
        layout.lines = {utf8_encode(trimmed(std::u32string_view(cps).substr(0, best))),
                        utf8_encode(trimmed(std::u32string_view(cps).substr(best)))};
        return layout;
    }
    // Too long for two lines at the smallest size: fill both and cut the rest.
    layout.font_px = kSubtitleMinPx;
    const double line_em = kWidth / kSubtitleMinPx;
    const std::u32string_view all(cps);
    const auto first = fitting_prefix(all, line_em);
    const auto rest = trimmed(all.substr(first));
    // One em is held back for the ellipsis added below, which counts as full width.
    const auto second = fitting_prefix(rest, line_em - 1.0);
    layout.lines = {utf8_encode(trimmed(all.substr(0, first))),
                    utf8_encode(trimmed(std::u32string_view(rest).substr(0, second))) + "…"};
    return layout;
}

// The script resolution equals the frame size, so font sizes and margins are in video pixels.
// WrapStyle 2 turns off automatic wrapping, which leaves the breaks chosen by layout_subtitle as
// the only ones.
std::string subtitles_ass(const std::vector<SubtitleCue>& cues) {
    std::string out =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(kFrameWidth) +
        "\nPlayResY: " + std::to_string(kFrameHeight) +
        "\nWrapStyle: 2\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Default,Noto Sans CJK SC," +
        std::to_string(kSubtitlePx) + ",&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2," +
        std::to_string(kSafeMarginX) + "," + std::to_string(kSafeMarginX) + "," + std::to_string(kSafeMarginBottom) +
        ",1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    for (const auto& cue : cues) {
        const auto layout = layout_subtitle(cue.text);
        if (layout.lines.empty()) continue;
        // The size tag and the line breaks are added outside ass_text, which would otherwise turn
        // their braces and backslashes into plain characters.
        std::string text = "{\\fs" + std::to_string(layout.font_px) + "}";
        for (std::size_t i = 0; i < layout.lines.size(); ++i) text += (i ? "\\N" : "") + ass_text(layout.lines[i]);
        // Text is the last field of an event, so commas in it need no escaping.
        out += "Dialogue: 0," + ass_time(cue.from) + "," + ass_time(cue.to) + ",Default,,0,0,0,," + text + "\n";
    }
    return out;
}

// --- Storage --------------------------------------------------------------------------------------------------

void migrate(Services& svc) {
    // The index serves made_today: two equal columns first, then the range over created_at.
    svc.db.migrate("media", {{1, R"sql(
CREATE TABLE media (
  name TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  owner TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE INDEX media_user_kind ON media(user_id, kind, created_at);
)sql"}});
    fs::create_directories(media_dir(svc));
}

std::string media_dir(const Services& svc) { return svc.config.data_dir + "/media"; }

// 128 random bits as 32 lowercase hex digits, the form valid_name demands. Each thread has its own
// generator, so no lock is needed.
std::string new_name(const std::string& ext) {
    static thread_local std::mt19937_64 rng{
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    return std::string(buf) + "." + ext;
}

void record(Services& svc, std::int64_t user_id, const std::string& file_name, const std::string& kind,
            const std::string& owner) {
    svc.db.insert("media", {{"name", file_name},
                            {"user_id", user_id},
                            {"kind", kind},
                            {"owner", owner},
                            {"created_at", svc.clock.now_ms()}});
}

// The row is added only after the file is completely written, so a failed write is never recorded
// or counted. The returned path is the stored form that file_of and public_url expect.
std::string save(Services& svc, std::int64_t user_id, std::string_view bytes, const std::string& ext,
                 const std::string& kind, const std::string& owner) {
    const auto name = new_name(ext);
    fs::create_directories(media_dir(svc));
    {
        const auto path = media_dir(svc) + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing by hand flushes the buffer while the result can still be checked; the destructor
        // would hide a late failure such as a full disk.
        out.close();
        if (!out) {
            // The system's reason (a full disk is answered as such), and no half-written file left behind.
            const int err = errno ? errno : EIO;
            // The error was copied before this point because removing the file may change errno.
            std::error_code ec;
            fs::remove(path, ec);
            throw std::system_error(err, std::generic_category(), "media write failed");
        }
    }
    record(svc, user_id, name, kind, owner);
    return "/media/" + name;
}

// The last slash must be the one at index 6, so exactly one path component follows /media/, and
// valid_name then checks it. /media/a/b has its last slash at 8 and is refused. A result does not
// mean that the file exists.
std::optional<std::string> file_of(const Services& svc, std::string_view stored) {
    const auto slash = stored.rfind('/');
    if (stored.rfind("/media/", 0) != 0 || slash != 6) return std::nullopt;
    const auto name = stored.substr(7);
    if (!valid_name(name)) return std::nullopt;
    return media_dir(svc) + "/" + std::string(name);
}

// Only stored paths gain the origin; other addresses pass through unchanged. stored_url undoes
// this, and keeps the leading /media/ by cutting off just the origin.
std::string public_url(const Config& config, const std::string& stored) {
    if (stored.rfind("/media/", 0) == 0) return config.public_origin() + stored;
    return stored;
}

std::string stored_url(const Config& config, const std::string& url) {
    const auto prefix = config.public_origin() + "/media/";
    if (url.rfind(prefix, 0) == 0) return url.substr(config.public_origin().size());
    return url;
}

// The day starts at midnight in the server's time zone. The clock value is in seconds while
// created_at is in milliseconds, hence the factor of 1000.
std::int64_t made_today(Services& svc, std::int64_t user_id, const std::string& kind) {
    const std::time_t now = svc.clock.now();
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    const std::int64_t midnight_ms = static_cast<std::int64_t>(std::mktime(&local)) * 1000;
    return svc.db.scalar_int("SELECT COUNT(*) FROM media WHERE user_id = ? AND kind = ? AND created_at >= ?",
                             {user_id, kind, midnight_ms});
}

namespace {
// Serves as both the list of accepted extensions and the source of content types, so one new entry
// covers valid_name and serve.
const std::vector<std::pair<std::string_view, std::string_view>> kTypes = {
    {"png", "image/png"}, {"jpg", "image/jpeg"}, {"webp", "image/webp"}, {"wav", "audio/wav"}, {"mp4", "video/mp4"}};
}

bool valid_name(std::string_view name) {
    // 34 is 32 digits, the dot and at least one character of extension; checking it first makes
    // the indexing below valid.
    if (name.size() < 34 || name[32] != '.') return false;
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const auto ext = name.substr(33);
    return std::any_of(kTypes.begin(), kTypes.end(), [&](const auto& t) { return t.first == ext; });
}

Response serve(const Services& svc, const Request& req) {
    const auto& name = req.param("name");
    // The check comes before the path is built, so slashes and dots in the parameter never reach
    // the file system. Malformed names and absent files get the same answer.
    if (!valid_name(name)) throw HttpError(404, "文件不存在");
    const auto path = media_dir(svc) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HttpError(404, "文件不存在");
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string bytes = buf.str();
    const auto ext = std::string_view(name).substr(33);
    std::string mime = "application/octet-stream";
    for (const auto& [e, m] : kTypes)
        if (e == ext) mime = m;
    Response r;
    r.content_type = mime;
    // Long immutable caching fits because save writes every file under a fresh random name.
    r.with_header("X-Content-Type-Options", "nosniff")
        .with_header("Accept-Ranges", "bytes")
        .with_header("Access-Control-Allow-Origin", "*")
        .with_header("Cache-Control", "public, max-age=31536000, immutable");
    const auto range = req.header("range");
    const std::size_t total = bytes.size();
    // A header with another unit or with several ranges is ignored, and the whole file is sent.
    if (!range.empty() && range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos) {
        const auto spec = range.substr(6);
        const auto dash = spec.find('-');
        // end is inclusive and starts at the last byte, which covers open ranges: bytes=500- of
        // 1000 bytes means 500 to 999. An empty file cannot satisfy a range.
        std::size_t start = 0, end = total ? total - 1 : 0;
        bool ok = dash != std::string::npos && total > 0;
        try {
            if (ok && dash == 0) {  // suffix: the last n bytes
                // For bytes=-200 of 1000 bytes the start is 800, and asking for more than there is
                // starts at 0. stoull throws when no number is found or it is too large, and the
                // catch turns that into a 416.
                const auto n = std::stoull(spec.substr(1));
                ok = n > 0;
                start = n >= total ? 0 : total - n;
            } else if (ok) {
                start = std::stoull(spec.substr(0, dash));
                // An end past the file is pulled back: bytes=900-2000 of 1000 bytes sends 900 to
                // 999.
                if (dash + 1 < spec.size()) end = std::min<std::size_t>(std::stoull(spec.substr(dash + 1)), total - 1);
                ok = start < total && start <= end;
            }
        } catch (...) {
            ok = false;
        }
        if (!ok) {
            Response bad;
            bad.status = 416;
            bad.content_type = "text/plain";
            // The total size tells the client which ranges it could ask for instead.
            bad.with_header("Content-Range", "bytes */" + std::to_string(total))
                .with_header("Access-Control-Allow-Origin", "*");
            return bad;
        }
        r.status = 206;
        // Both ends are included, so the length needs the extra one: 900 to 999 is 100 bytes.
        r.body = bytes.substr(start, end - start + 1);
        r.with_header("Content-Range",
                      "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total));
        return r;
    }
    r.body = std::move(bytes);
    return r;
}

void register_routes(Router& router, Services& svc) {
    migrate(svc);
    // The handler keeps a reference to svc, which must therefore outlive the router.
    router.get("/media/{name}", [&svc](Request& req) { return serve(svc, req); });
}

}  // namespace inkden::media
