// Area registration. Each area module defines one `register_<area>_routes` function, which applies the area's
// migrations and adds its handlers (and, where needed, channel rules). Add new areas to routes.cpp.
#pragma once

#include "router.hpp"
#include "services.hpp"

namespace inkden {

void register_all_routes(Router& router, Services& svc);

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

}  // namespace inkden

namespace inkden {

// Helpers shared by the sign-in modules.
// The JSON body, which must be an object (400 otherwise).
json require_object_body(const Request& req);
// `{access_token, token_type}` for a new token of `user_id` (status 201).
Response token_response(Services& svc, std::int64_t user_id);

}  // namespace inkden
