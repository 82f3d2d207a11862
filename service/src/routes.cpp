#include "routes.hpp"

namespace inkden {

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
}

}  // namespace inkden
