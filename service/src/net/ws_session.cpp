/*
 * Serves a connection that the HTTP session handed over for a WebSocket upgrade. After the
 * handshake it checks the application key and protocol, then feeds text messages to a
 * `PusherConnection` and writes out the frames that come back. Outgoing frames wait in a queue
 * because the stream allows one write at a time. `send` and `close_with` may be called from any
 * thread: they post to the strand that owns the state. Closing lets queued frames go out first,
 * and `finish` releases the protocol object.
 */
#include <deque>

#include "broadcast/pusher_connection.hpp"
#include "core/log.hpp"
#include "core/router.hpp"
#include "core/text_util.hpp"
#include "net/internal.hpp"

namespace inkden::net_detail {

namespace {

// A client that falls this far behind is disconnected rather than buffered without bound.
constexpr std::size_t kMaxQueuedFrames = 4096;

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(beast::tcp_stream stream, Services& svc) : ws_(std::move(stream)), svc_(svc) {}

    void run(http::request<http::string_body> req) {
        // Kept as a member because `open_connection` reads the target after the handshake.
        req_ = std::move(req);
        // The idle limit is four times the configured activity timeout: 30 seconds there gives 120
        // here.
        ws_.set_option(websocket::stream_base::timeout{
            std::chrono::seconds(30),                                // handshake
            std::chrono::seconds(svc_.config.activity_timeout * 4),  // idle before giving up
            true});                                                  // keep-alive pings
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "inkden-local"); }));
        // A longer message makes the read fail, which ends the session through `on_read`.
        ws_.read_message_max(64 * 1024);
        ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

    // Thread-safe: hops onto the session's strand.
    void send(std::shared_ptr<const std::string> frame) {
        asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)] {
            if (self->closing_) return;
            // With 4096 frames waiting, the next one is dropped and the close begins.
            if (self->queue_.size() >= kMaxQueuedFrames) {
                self->close_with(1008, "slow consumer");
                return;
            }
            self->queue_.push_back(frame);
            if (!self->writing_) self->write_next();
        });
    }

    // A close waits for the writes: if one is in flight, `write_next` closes once the queue is
    // empty. An error frame sent just before therefore still reaches the client.
    void close_with(int code, std::string reason) {
        asio::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
            if (self->closing_) return;
            self->close_after_writes_ = true;
            self->close_reason_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
            if (!self->writing_) self->do_close();
        });
    }

private:
    void on_accept(beast::error_code ec) {
        // Nothing has been opened yet, so returning drops the last reference and frees the
        // session.
        if (ec) return;
        try {
            open_connection();
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("unknown exception");
        }
    }

    void open_connection() {
        // The callbacks hold the session weakly: they may outlive it, and then do nothing.
        std::weak_ptr<WsSession> weak = weak_from_this();
        auto send = [weak](std::shared_ptr<const std::string> f) {
            if (auto s = weak.lock()) s->send(std::move(f));
        };
        auto close = [weak](int code, std::string reason) {
            if (auto s = weak.lock()) s->close_with(code, std::move(reason));
        };

        // /app/{key}?protocol=7&client=js&version=...
        const std::string target(req_.target());
        const auto q = target.find('?');
        const auto parts = split_path(std::string_view(target).substr(0, q));
        const auto query = q == std::string::npos ? std::map<std::string, std::string>{}
                                                  : parse_query(std::string_view(target).substr(q + 1));
        const std::string key = parts.size() == 2 ? url_decode(parts[1], false) : std::string();
        if (key != svc_.config.app_key) {
            PusherConnection::refuse(send, close, pusher_code::app_does_not_exist, "Application does not exist");
            // Reading goes on after a refusal so that the client's side of the closing handshake
            // is processed. `conn_` is empty, so its messages are discarded.
            return start_reading();
        }
        auto proto = query.find("protocol");
        // A client that names no protocol is let in; a version other than 7 is refused.
        if (proto != query.end() && proto->second != "7") {
            PusherConnection::refuse(send, close, pusher_code::unsupported_protocol, "Unsupported protocol version");
            return start_reading();
        }
        conn_ = std::make_shared<PusherConnection>(svc_, send, close);
        conn_->open();
        start_reading();
    }

    void start_reading() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // The client's close and a lost connection both arrive here as an error.
        if (ec) return finish();
        // The session boundary: whatever one client's frame makes the protocol code throw is logged and ends
        // that connection only, never the I/O thread (an escaping exception would end the whole process).
        try {
            // Binary messages are ignored, as are those of a refused client.
            if (conn_ && ws_.got_text()) {
                const auto text = beast::buffers_to_string(buffer_.data());
                conn_->on_message(text);
            }
        } catch (const std::exception& e) {
            return fail(e.what());
        } catch (...) {
            return fail("unknown exception");
        }
        // Without this the next message would be appended to the one just handled.
        buffer_.consume(buffer_.size());
        start_reading();
    }

    // Reading is not resumed. The protocol object stays until the close completes and `finish`
    // runs.
    void fail(const std::string& what) {
        log_line("error: websocket " + (conn_ ? conn_->socket_id() : std::string("-")) + ": " + what +
                 "; closing the connection");
        buffer_.consume(buffer_.size());
        close_with(static_cast<int>(websocket::close_code::internal_error), "Internal error");
    }

    void write_next() {
        if (queue_.empty()) {
            if (close_after_writes_) do_close();
            return;
        }
        writing_ = true;
        auto frame = queue_.front();
        queue_.pop_front();
        ws_.text(true);
        // Capturing `frame` keeps its bytes alive until the write completes.
        ws_.async_write(asio::buffer(*frame), [self = shared_from_this(), frame](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) return self->finish();
            self->write_next();
        });
    }

    // From here `send` drops new frames, and a second close is ignored.
    void do_close() {
        if (closing_) return;
        closing_ = true;
        ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) { self->finish(); });
    }

    // Reached from a failed read, a failed write and a completed close; the check on `conn_` keeps
    // `on_closed` from being called again for the same connection.
    void finish() {
        if (conn_) {
            conn_->on_closed();
            conn_.reset();  // breaks the session ↔ connection cycle
        }
        queue_.clear();
    }

    websocket::stream<beast::tcp_stream> ws_;
    Services& svc_;
    http::request<http::string_body> req_;
    beast::flat_buffer buffer_;
    std::shared_ptr<PusherConnection> conn_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    // While this is false, no frame is left waiting: `send` starts a write itself and `write_next`
    // runs until the queue is empty.
    bool writing_ = false;
    bool closing_ = false;
    bool close_after_writes_ = false;
    websocket::close_reason close_reason_;
};

}  // namespace

// Nobody keeps the session: its pending handlers own it, and it is freed after the last of them.
void start_websocket(beast::tcp_stream stream, http::request<http::string_body> req, Services& svc) {
    std::make_shared<WsSession>(std::move(stream), svc)->run(std::move(req));
}

}  // namespace inkden::net_detail
