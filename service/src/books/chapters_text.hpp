// The Chinese ordinal names given to new volumes and chapters. (Reading and counting stored text is
// core/stored_text's; trimming, UTF-8 and ISO times are in core/text_util.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace inkden::chapters {

// 1 → "一", 10 → "十", 12 → "十二", 105 → "一百零五" (1..99999; larger numbers are written in digits).
std::string chinese_number(std::int64_t n);

}  // namespace inkden::chapters
