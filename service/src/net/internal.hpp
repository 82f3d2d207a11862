// Shared between the HTTP and WebSocket session translation units only.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/pipeline.hpp"
#include "core/services.hpp"

namespace inkden::net_detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Takes over an upgraded connection for the broadcasting endpoint.
void start_websocket(beast::tcp_stream stream, http::request<http::string_body> req, Services& svc);

}  // namespace inkden::net_detail
