/*
 * Recognises image formats from their leading bytes and draws book covers as SVG text. A cover is
 * built in one pass: the style picks a palette, then sky, disc, specks, hills and title are
 * appended in that order, later shapes lying over earlier ones. All variation comes from one small
 * generator whose state moves on with each draw, so adding or removing a draw changes what later
 * draws give.
 */
#include "books/books_media.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "core/text_util.hpp"

namespace inkden::books {

std::optional<ImageKind> sniff_image(std::string_view b) {
    auto starts = [&](std::string_view sig) { return b.size() >= sig.size() && b.substr(0, sig.size()) == sig; };
    if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return ImageKind{"png", "image/png"};
    if (starts(std::string_view("\xFF\xD8\xFF", 3))) return ImageKind{"jpg", "image/jpeg"};
    // A WebP file is a RIFF container: "RIFF", four bytes of length, then "WEBP" at offset 8.
    // Hence the 12 byte minimum and the gap between the two comparisons.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return ImageKind{"webp", "image/webp"};
    if (starts("GIF87a") || starts("GIF89a")) return ImageKind{"gif", "image/gif"};
    return std::nullopt;
}

// The match is exact, including case. generated_cover_svg does not call this and draws a style it
// does not know as realistic.
bool known_cover_style(std::string_view style) { return style == "realistic" || style == "anime" || style == "ink"; }

namespace {

// Small deterministic generator (xorshift32) so a seed always draws the same picture.
struct Rng {
    std::uint32_t s;
    // A zero state would stay zero through every shift and xor, so seed 0 is replaced by a fixed
    // non-zero value.
    explicit Rng(std::uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Both ends are included: range(30, 45) takes the remainder by 16 and adds 30. `hi` must not
    // be below `lo`; with hi = lo - 1 the divisor would be 0.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

std::string hsl(int h, int s, int l) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "hsl(%d,%d%%,%d%%)", h, s, l);
    return buf;
}

}  // namespace

std::string generated_cover_svg(std::string_view title, std::string_view style, std::uint32_t seed) {
    Rng rng(seed);
    std::string top, bottom, hill, accent, ink;
    if (style == "ink") {
        const int warm = rng.range(30, 45);
        top = hsl(warm, 20, rng.range(92, 97));
        bottom = hsl(warm, 15, rng.range(80, 88));
        hill = hsl(0, 0, rng.range(15, 30));
        accent = hsl(rng.range(0, 10), 70, 42);  // the red of a seal
        ink = "#1b1b1b";
    } else if (style == "anime") {
        const int h = rng.range(180, 330);
        // Hues are angles, so the offsets wrap at 360: with h = 330 the lower sky gets (330 + 60)
        // % 360 = 30.
        top = hsl(h, 80, rng.range(70, 80));
        bottom = hsl((h + 60) % 360, 85, rng.range(80, 90));
        hill = hsl((h + 180) % 360, 55, rng.range(55, 65));
        accent = hsl((h + 120) % 360, 90, 60);
        ink = "#ffffff";
    } else {  // realistic
        const int h = rng.range(190, 250);
        top = hsl(h, 45, rng.range(10, 20));
        bottom = hsl((h + rng.range(150, 200)) % 360, 55, rng.range(35, 50));
        hill = hsl(h, 30, rng.range(5, 12));
        accent = hsl(rng.range(30, 50), 90, 65);
        ink = "#f4efe3";
    }

    std::string svg;
    svg.reserve(4096);
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"800\" viewBox=\"0 0 600 800\">";
    svg += "<defs><linearGradient id=\"sky\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"" +
           top + "\"/><stop offset=\"1\" stop-color=\"" + bottom + "\"/></linearGradient></defs>";
    svg += "<rect width=\"600\" height=\"800\" fill=\"url(#sky)\"/>";

    // A moon or sun.
    char buf[256];
    std::snprintf(buf, sizeof buf, "<circle cx=\"%d\" cy=\"%d\" r=\"%d\" fill=\"%s\" opacity=\"0.85\"/>",
                  rng.range(120, 480), rng.range(110, 260), rng.range(40, 90), accent.c_str());
    svg += buf;

    // Stars or drifting specks.
    const int specks = style == "ink" ? 0 : rng.range(12, 30);
    for (int k = 0; k < specks; ++k) {
        std::snprintf(buf, sizeof buf, "<circle cx=\"%d\" cy=\"%d\" r=\"%d\" fill=\"#ffffff\" opacity=\"0.%d\"/>",
                      rng.range(0, 600), rng.range(0, 420), rng.range(1, 3), rng.range(3, 8));
        svg += buf;
    }

    // Three ridges of hills, farther ones paler.
    for (int layer = 0; layer < 3; ++layer) {
        // The ridges start from 520, 610 and 700. SVG's y grows downwards, so subtracting raises a
        // peak, and the allowed height shrinks from 140 to 110 to 80 for the nearer ones.
        const int base = 520 + layer * 90;
        std::string d = "M0 800 L0 " + std::to_string(base);
        for (int x = 0; x <= 600; x += 60) {
            d += " L" + std::to_string(x) + " " + std::to_string(base - rng.range(10, 140 - layer * 30));
        }
        d += " L600 800 Z";
        // The text in `buf` begins with the quote that closes the d attribute opened when the path
        // is appended.
        std::snprintf(buf, sizeof buf, "\" fill=\"%s\" opacity=\"%.2f\"/>", hill.c_str(), 0.45 + 0.25 * layer);
        svg += "<path d=\"" + d + buf;
    }

    // The title, set vertically in a band down the middle (at most 15 characters).
    const auto chars = utf8_chars(title, 15);
    if (!chars.empty()) {
        const int size = chars.size() > 10 ? 34 : 46;
        const int step = size + 6;
        const int total = static_cast<int>(chars.size()) * step;
        // `y` is the baseline of the first character, chosen to centre the column on 400. Five
        // characters give size 46, step 52 and total 260, so y = 400 - 130 + 46 = 316. Fifteen use
        // size 34, and their band runs from 84 to 712, inside the 800 high picture.
        int y = 400 - total / 2 + size;
        std::snprintf(buf, sizeof buf,
                      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"6\" fill=\"%s\" opacity=\"0.28\"/>",
                      300 - size / 2 - 14, y - size - 16, size + 28, total + 28,
                      style == "anime" ? "#000000" : hill.c_str());
        svg += buf;
        for (const auto& ch : chars) {
            std::snprintf(buf, sizeof buf,
                          "<text x=\"300\" y=\"%d\" font-size=\"%d\" text-anchor=\"middle\" fill=\"%s\" "
                          "font-family=\"'Noto Serif CJK SC','Songti SC',serif\" font-weight=\"700\">",
                          y, size, ink.c_str());
            svg += buf;
            // The title is the writer's own text; unescaped, a "<" or "&" in it would break the
            // SVG markup.
            svg += html_escape(ch);
            svg += "</text>";
            y += step;
        }
    }
    svg += "</svg>";
    return svg;
}

}  // namespace inkden::books
