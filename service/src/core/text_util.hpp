// Small text helpers shared by the handlers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace inkden {

std::string url_decode(std::string_view in, bool plus_is_space = true);
std::string url_encode(std::string_view in);
std::map<std::string, std::string> parse_query(std::string_view query);
std::string to_lower(std::string_view s);
std::string html_escape(std::string_view s);
std::string trim(std::string_view s);
// Counts Unicode code points of UTF-8 text (invalid bytes count as one each).
std::size_t utf8_length(std::string_view s);
// True when the text is well-formed UTF-8.
bool valid_utf8(std::string_view s);
// Chinese relative time text used by list records (`created_at_relative`): 刚刚, N 分钟前, N 小时前, N 天前, then
// the calendar date. Both arguments are Unix seconds.
std::string relative_time_zh(std::int64_t now, std::int64_t then);
// `YYYY-MM-DD HH:MM:SS` in local time.
std::string format_datetime(std::int64_t unix_seconds);

}  // namespace inkden
