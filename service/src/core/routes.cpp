#include "core/routes.hpp"

namespace inkden {

void register_system_routes(Router& router, Services& svc);
void register_auth_routes(Router& router, Services& svc);
void register_sms_routes(Router& router, Services& svc);
void register_qr_routes(Router& router, Services& svc);
void register_conventions_routes(Router& router, Services& svc);
void register_notifications_routes(Router& router, Services& svc);
void register_broadcasting_routes(Router& router, Services& svc);
void register_books_routes(Router& router, Services& svc);
void register_chapters_routes(Router& router, Services& svc);
void register_worldbuild_routes(Router& router, Services& svc);
void register_workspace_routes(Router& router, Services& svc);
void register_rooms_routes(Router& router, Services& svc);
void register_social_routes(Router& router, Services& svc);
void register_outlines_routes(Router& router, Services& svc);
void register_scripts_routes(Router& router, Services& svc);
void register_releases_routes(Router& router, Services& svc);
void register_notebooks_routes(Router& router, Services& svc);
void register_practice_routes(Router& router, Services& svc);
void register_profile_routes(Router& router, Services& svc);
void register_companion_routes(Router& router, Services& svc);
void register_chapter_ai_routes(Router& router, Services& svc);
void register_storyboards_routes(Router& router, Services& svc);
void register_import_routes(Router& router, Services& svc);

// Areas in start-up order: accounts first (others reference users), then everything else. One line per area.
void register_all_routes(Router& router, Services& svc) {
    register_system_routes(router, svc);
    register_auth_routes(router, svc);
    register_sms_routes(router, svc);
    register_qr_routes(router, svc);
    register_conventions_routes(router, svc);
    register_notifications_routes(router, svc);
    register_broadcasting_routes(router, svc);
    register_books_routes(router, svc);
    register_chapters_routes(router, svc);
    register_worldbuild_routes(router, svc);
    register_workspace_routes(router, svc);
    register_rooms_routes(router, svc);
    // After workspace, whose migration adds the handle and signature that people cards show.
    register_social_routes(router, svc);
    register_outlines_routes(router, svc);
    register_scripts_routes(router, svc);
    register_releases_routes(router, svc);
    // After books, world building and workspace, whose tables its trash reaches.
    register_notebooks_routes(router, svc);
    register_practice_routes(router, svc);
    // After books (leaderboard totals) and notifications (review notices).
    register_profile_routes(router, svc);
    // After books, world building and workspace, whose tables conversations read and archive into.
    register_companion_routes(router, svc);
    // After books and world building: reads chapters and settings.
    register_chapter_ai_routes(router, svc);
    register_storyboards_routes(router, svc);
    register_import_routes(router, svc);
}

}  // namespace inkden
