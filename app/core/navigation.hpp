// Where a page may navigate (app/README.md, "Navigation"): never away from the app's scheme. Links to addresses in the
// URL scope that the writer follows go to the system handler instead.
#pragma once

#include <string_view>

#include "scopes.hpp"

namespace inkden {

enum class NavigationDecision { Allow, OpenExternally, Block };

// `new_window`: target=_blank / window.open; `user_gesture`: the writer clicked.
NavigationDecision decide_navigation(std::string_view app_scheme, const UrlScope& url_scope, std::string_view url,
                                     bool new_window, bool user_gesture);

}  // namespace inkden
