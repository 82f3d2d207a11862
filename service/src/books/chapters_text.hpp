// Text rules shared by books, chapters and notes: the character count writers see and the Chinese ordinal names
// given to new volumes and chapters. (Trimming, UTF-8 and ISO times are in core/text_util.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace inkden::chapters {

// Characters of a stored text as the writer sees them: every HTML tag (a run from "<" to the next ">") is
// removed, every white-space character (ASCII blanks, no-break space, U+3000 and the other Unicode spaces) is
// removed, and what is left is counted in UTF-16 code units (a character outside the BMP counts 2). Malformed
// UTF-8 bytes count one each.
std::int64_t count_characters(std::string_view text);

// 1 → "一", 10 → "十", 12 → "十二", 105 → "一百零五" (1..99999; larger numbers are written in digits).
std::string chinese_number(std::int64_t n);

}  // namespace inkden::chapters
