// Pictures of the books area: recognising uploaded images by their bytes and drawing the generated covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace inkden::books {

struct ImageKind {
    std::string extension;  // "png", "jpg", "webp", "gif"
    std::string mime;
};

// Recognises PNG, JPEG, WebP and GIF by their signatures; anything else gives nothing (the client's file name
// and declared type are not trusted).
std::optional<ImageKind> sniff_image(std::string_view bytes);

// A 600×800 SVG cover for a book: a palette and composition chosen by `style` ("realistic", "anime", "ink"),
// varied by `seed` so that every generation looks different, with the title set vertically in the middle.
std::string generated_cover_svg(std::string_view title, std::string_view style, std::uint32_t seed);

// Whether `style` is one of the cover styles offered.
bool known_cover_style(std::string_view style);

}  // namespace inkden::books
