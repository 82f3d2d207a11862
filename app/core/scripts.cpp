#include "scripts.hpp"

#include <charconv>

namespace inkden {

std::string shortest_decimal(double value) {
    char buf[64];
    // std::to_chars without a precision gives the shortest round-trip form, in fixed or scientific notation,
    // whichever is shorter; the page deltas (±0.1) come out as "0.1" and "-0.1".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string bump_zoom_script(double delta) {
    return "(function(){ window.__inkden_zoom = (window.__inkden_zoom || 1) + " + shortest_decimal(delta) +
           "; if (window.__inkden_zoom < 0.5) window.__inkden_zoom = 0.5; if (window.__inkden_zoom > 2.0) "
           "window.__inkden_zoom = 2.0; var el=document.querySelector('.content')||document.body; el.style.zoom = "
           "window.__inkden_zoom; })();";
}

const std::string& zoom_reset_script() {
    static const std::string script =
        "(function(){window.__inkden_zoom=1;var el=document.querySelector('.content')||document.body;"
        "el.style.zoom='1';})();";
    return script;
}

std::string overlay_route_script(std::int64_t room_id) {
    return "window.location.hash = '#/overlay/" + std::to_string(room_id) + "';";
}

}  // namespace inkden
