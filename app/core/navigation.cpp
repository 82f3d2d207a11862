/*
 * Sorts a navigation by its scheme, lower-cased before comparison, then by the URL scope, and
 * blocks whatever neither accepts.
 */
#include "navigation.hpp"

#include <cctype>
#include <string>

namespace inkden {

NavigationDecision decide_navigation(std::string_view app_scheme, const UrlScope& url_scope, std::string_view url,
                                     bool new_window, bool user_gesture) {
    const auto colon = url.find(':');
    // Stays empty when the URL has no colon.
    std::string scheme;
    if (colon != std::string_view::npos)
        for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!new_window) {
        if (scheme == app_scheme) return NavigationDecision::Allow;
        // Frames of the page's own making (blank frames, object URLs for downloads and previews).
        if (scheme == "about" || scheme == "blob" || scheme == "data") return NavigationDecision::Allow;
    }
    // New windows skip the scheme checks above, so even an app-scheme URL opens externally or is
    // blocked, never allowed.
    if (url_scope.allows(url) && (new_window || user_gesture)) return NavigationDecision::OpenExternally;
    return NavigationDecision::Block;
}

}  // namespace inkden
