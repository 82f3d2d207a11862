// What an area module includes. Each area defines one `register_<area>_routes(Router&, Services&)` function, which
// applies the area's migrations and adds its handlers (and, where needed, channel rules), and lists it in
// routes.cpp (declaration and call). The list is kept out of this header so adding an area rebuilds one file.
#pragma once

#include "core/router.hpp"
#include "core/services.hpp"

namespace inkden {

void register_all_routes(Router& router, Services& svc);
// Registered one by one by tests that assemble a partial service.
void register_broadcasting_routes(Router& router, Services& svc);
void register_rooms_routes(Router& router, Services& svc);

}  // namespace inkden

namespace inkden {

// The JSON body, which must be an object (400 otherwise).
json require_object_body(const Request& req);
// `{access_token, token_type}` for a new token of `user_id` (status 201).
Response token_response(Services& svc, std::int64_t user_id);

}  // namespace inkden
