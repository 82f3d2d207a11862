// The exact page scripts the host evaluates. The host keeps no zoom value; the page does (window.__inkden_zoom).
#pragma once

#include <cstdint>
#include <string>

namespace inkden {

// The shortest decimal text that reads back as the same double: 0.1 -> "0.1", -0.1 -> "-0.1", 1 -> "1".
std::string shortest_decimal(double value);

std::string bump_zoom_script(double delta);
const std::string& zoom_reset_script();
std::string overlay_route_script(std::int64_t room_id);

inline constexpr const char* kReloadScript = "location.reload()";
inline constexpr const char* kGoBackScript = "history.back()";
inline constexpr const char* kGoForwardScript = "history.forward()";

}  // namespace inkden
