/*
 * Accepts TCP connections, turns each HTTP request into the service's own request type, runs it
 * through the pipeline and writes back the result: a plain response, a delayed one or an event
 * stream. The listener gives every connection its own strand and session, which loops from read to
 * handle to write while the connection is kept alive. Session state belongs to that strand, so
 * producer threads reach it by posting chunks. Sessions stay alive through the shared pointers
 * captured in pending handlers. Call `listen()` before `start()`: the pending accept is the work
 * that keeps the I/O threads from returning at once.
 */
#include <chrono>
#include <deque>
#include <thread>

#include "core/log.hpp"
#include "core/messages.hpp"
#include "core/text_util.hpp"
#include "net/internal.hpp"
#include "net/server.hpp"

namespace inkden {

using namespace net_detail;

namespace {

// Counted from the moment it is set, not from the last byte: `do_read` starts it for a request,
// and it runs on through the pipeline's work and the write of a plain response.
constexpr auto kIdleTimeout = std::chrono::seconds(60);

// Splits the target at the first '?': "/a?b=1" gives path "/a" and the query parsed from "b=1".
// Without a '?', `q` is npos and the path is the whole target. Header names are stored in lower
// case, so lookups must use lower case too.
Request to_request(const http::request<http::string_body>& in, const std::string& remote) {
    Request r;
    r.method = std::string(in.method_string());
    r.target = std::string(in.target());
    const auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = parse_query(std::string_view(r.target).substr(q + 1));
    for (auto& f : in) {
        auto name = to_lower(std::string(f.name_string()));
        auto value = std::string(f.value());
        // A repeated header does not overwrite the first: `emplace` returns the existing entry and
        // the new value is appended, so "Accept: a" followed by "accept: b" ends as "a, b".
        auto [it, inserted] = r.headers.emplace(name, value);
        if (!inserted) it->second += ", " + value;
    }
    r.body = in.body();
    r.remote = remote;
    return r;
}

class HttpSession;

// Declared ahead because the session's paced stream uses it before its definition further down.
std::shared_ptr<std::string> frame_chunk(std::string_view text, bool last);

// Event-stream writer bound to one session; producers call it from their own thread.
class SessionSseWriter : public SseWriter {
public:
    // Holds the session alive while the producer runs; the session keeps only a weak reference back.
    explicit SessionSseWriter(std::shared_ptr<HttpSession> s) : session_(std::move(s)) {}
    // The blank line that ends an event is added by `send_event`: {"a":1} leaves as `data:
    // {"a":1}` and two newlines.
    bool send_json(const json& payload) override { return send_event("data: " + payload.dump()); }
    bool send_event(std::string_view block) override;
    bool send_raw(std::string_view bytes) override;
    void reset() override;
    void done() override;
    bool closed() const override { return closed_.load(); }
    // Called by the session when the connection is gone; the producer learns of it when its next
    // send returns false.
    void mark_closed() { closed_ = true; }

private:
    std::shared_ptr<HttpSession> session_;
    // Atomic because the session's strand sets it while the producer's thread reads it.
    std::atomic<bool> closed_{false};
    // Set by whichever of `reset` and `done` comes first, which turns the later one into a no-op.
    std::atomic<bool> finished_{false};
};

// One client connection. At most one write is in flight at a time, and each asynchronous step
// captures `shared_from_this()`, so the session is freed once no handler or stream writer refers
// to it.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // The client may already have left, so the address is asked for with an error code: `remote_`
    // then stays empty instead of the constructor throwing.
    HttpSession(tcp::socket socket, Services& svc, const Pipeline& pipeline)
        : stream_(std::move(socket)), svc_(svc), pipeline_(pipeline) {
        beast::error_code ec;
        auto ep = stream_.socket().remote_endpoint(ec);
        if (!ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
    }

    // Moves the first read onto the session's strand. It cannot be part of the constructor,
    // because `shared_from_this()` needs a shared pointer that already owns the object.
    void run() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->do_read(); });
    }

    // Called through the SSE writer from any thread.
    // `reset` closes the connection once the chunks before it are written, without the body's end.
    void queue_chunk(std::shared_ptr<std::string> data, bool last, bool reset = false) {
        // Posting keeps the order of one producer's calls. While a write, or the response head, is
        // under way the chunk just waits: the completion handler takes the next one from the
        // queue.
        asio::post(stream_.get_executor(), [self = shared_from_this(), data, last, reset] {
            self->chunks_.push_back({data, last, reset});
            if (!self->writing_chunk_) self->write_next_chunk();
        });
    }

private:
    // For a reset chunk `data` is never written; the flag alone counts.
    struct Chunk {
        std::shared_ptr<std::string> data;
        bool last;
        bool reset = false;
    };

    void do_read() {
        // Cleared for each request on a kept-alive connection, or a failure in the second request
        // would be taken for one that is already answered.
        responded_ = false;
        // A Beast parser handles a single message, so each request gets a new one. `buffer_` is
        // kept, since it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(svc_.config.body_limit);
        stream_.expires_after(kIdleTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    // A client that left or timed out gets no answer, just a close. Other read errors are answered
    // first, and the connection then closes because the position in the byte stream is no longer
    // known.
    void on_read(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
            return close();
        }
        // The rest of the oversized body is still unread; keeping the connection would parse it as
        // the next request.
        if (ec == http::error::body_limit) {
            return send_error_and_close(413, msg::body_too_large);
        }
        if (ec) {
            return send_error_and_close(400, msg::bad_request);
        }
        // The session boundary: an exception from anything below (a handler, the pipeline, building the
        // response) is logged and answered 500 on this connection, which then closes; the I/O thread and every
        // other connection carry on.
        try {
            handle_request(parser_->release());
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("unknown exception");
        }
    }

    // Routes one parsed request. Upgrades under /app/ leave for the WebSocket session; an upgrade
    // to any other path goes through the pipeline like an ordinary request.
    void handle_request(http::request<http::string_body> raw) {
        if (websocket::is_upgrade(raw)) {
            const std::string target(raw.target());
            if (target.rfind("/app/", 0) == 0) {
                // Browsers always send the page's origin with an upgrade; a page the service does not serve
                // must not reach the broadcasting server. Native clients send none and are let in.
                const auto origin = raw.find(http::field::origin);
                if (origin != raw.end() && !pipeline_.origin_allowed(std::string(origin->value()))) {
                    if (!svc_.config.quiet) log_line("GET /app/{key} 403 websocket origin refused");
                    return write_response(raw, Response::error(403, msg::origin_not_allowed), false);
                }
                // The WebSocket session sets timeouts of its own; the HTTP deadline has to be off
                // first or it would cut the connection.
                stream_.expires_never();
                // The query string is left out of the log line.
                log_line("GET " + target.substr(0, target.find('?')) + " 101 websocket");
                // From here the socket belongs to the WebSocket session. This one must not touch
                // `stream_` again and ends when the current handler returns.
                start_websocket(std::move(stream_), std::move(raw), svc_);
                return;
            }
        }
        // Measures the pipeline call alone; the delay of a held response and the length of a
        // stream are not in the logged time.
        const auto started = std::chrono::steady_clock::now();
        Request req = to_request(raw, remote_);
        Response res = pipeline_.handle(req);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (!svc_.config.quiet) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f", ms);
            log_line(req.method + " " + Pipeline::loggable_path(req) + " " + std::to_string(res.status) + " " + buf +
                     " ms");
        }
        // The order decides when several are set: paced, then stream, then finish. Both kinds of
        // stream send their head with status 200 and ignore the response's own status and body.
        if (res.paced) return start_paced_stream(raw, std::move(res));
        if (res.stream) return start_stream(raw, std::move(res));
        if (res.finish) return hold_response(std::move(raw), std::move(res));
        write_response(raw, std::move(res), raw.keep_alive());
    }

    // Once a response has been started, a second one would land in the middle of it, so the
    // connection is just closed. Otherwise a 500 is tried, and a failure while building that
    // closes the connection as well.
    void fail(const std::string& what) {
        log_line("error: http session " + remote_ + ": " + what + "; closing the connection");
        if (responded_) return close();
        try {
            send_error_and_close(500, msg::internal_error);
        } catch (...) {
            close();
        }
    }

    void write_response(const http::request<http::string_body>& req, Response res, bool keep_alive) {
        // Shared because `async_write` refers to the message until it completes; the handler's
        // copy of `out` keeps it alive that long.
        auto out =
            std::make_shared<http::response<http::string_body>>(static_cast<http::status>(res.status), req.version());
        out->set(http::field::server, "inkden-local");
        out->set("X-Content-Type-Options", "nosniff");
        if (!res.content_type.empty()) out->set(http::field::content_type, res.content_type);
        // `insert` keeps repeated names as separate header lines, where `set` would replace the
        // earlier one.
        for (auto& [k, v] : res.headers) out->insert(k, v);
        // A HEAD answer carries the length of the body it leaves out: five bytes of body give
        // Content-Length 5 and nothing after the head. `prepare_payload` is skipped for HEAD
        // because it would set the length from the empty body.
        if (req.method() != http::verb::head) out->body() = std::move(res.body);
        else out->content_length(res.body.size());
        out->keep_alive(keep_alive);
        if (req.method() != http::verb::head) out->prepare_payload();
        responded_ = true;
        http::async_write(stream_, *out,
                          [self = shared_from_this(), out, keep_alive](beast::error_code ec, std::size_t) {
                              // Reading resumes only after the write has completed, so responses
                              // leave in the order of their requests.
                              if (ec || !keep_alive) return self->close();
                              self->do_read();
                          });
    }

    // Waits on a timer of this session's strand, then writes what the response's `finish` builds.
    void hold_response(http::request<http::string_body> raw, Response res) {
        // No thread is blocked during the hold. The handler captures the timer because destroying
        // it would cancel the wait.
        auto timer = std::make_shared<asio::steady_timer>(stream_.get_executor(), res.hold);
        auto req = std::make_shared<http::request<http::string_body>>(std::move(raw));
        timer->async_wait(
            [self = shared_from_this(), timer, req, finish = std::move(res.finish)](beast::error_code ec) {
                if (ec) return self->close();
                Response out;
                // The try block in `on_read` has long been left when this runs, so exceptions from
                // `finish` are turned into a 500 here. That 500 still honours the request's
                // keep-alive.
                try {
                    out = finish();
                } catch (const std::exception& e) {
                    log_line(std::string("error: held response: ") + e.what());
                    out = Response::error(500, msg::internal_error);
                }
                // The deadline from `do_read` kept running during the hold. Without a new one, a
                // hold of 60 seconds or more would make the write time out at once.
                self->stream_.expires_after(kIdleTimeout);
                self->write_response(*req, std::move(out), req->keep_alive());
            });
    }

    void send_error_and_close(int status, const char* message) {
        // There may be no complete request to answer, so a blank HTTP/1.1 one stands in. Its
        // method is not HEAD, so the error body is sent.
        http::request<http::string_body> dummy;
        dummy.version(11);
        if (!svc_.config.quiet) log_line("- - " + std::to_string(status) + " " + message);
        write_response(dummy, Response::error(status, message), false);
    }

    // Writes the head, then lets the producer run on a thread of its own. Chunks it sends pass
    // through `queue_chunk`, and the connection closes after the last one, as the head promises by
    // refusing keep-alive.
    void start_stream(const http::request<http::string_body>& req, Response res) {
        auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, req.version());
        head->set(http::field::server, "inkden-local");
        head->set(http::field::content_type, res.content_type);
        head->set(http::field::cache_control, "no-cache");
        head->set("X-Content-Type-Options", "nosniff");
        for (auto& [k, v] : res.headers) head->insert(k, v);
        // Announces the chunk framing that `frame_chunk` writes by hand; the two must agree.
        head->chunked(true);
        head->keep_alive(false);
        // The serializer refers to `head`, so the handler below captures both.
        auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*head);
        stream_.expires_never();
        // Blocks `write_next_chunk` until the head is out; a chunk written earlier would get in
        // front of it or mix with it.
        writing_chunk_ = true;
        auto writer = std::make_shared<SessionSseWriter>(shared_from_this());
        // A weak reference: the writer owns the session, so a strong one back would keep both
        // alive for good.
        sse_ = writer;
        auto producer = std::move(res.stream);
        responded_ = true;
        http::async_write_header(stream_, *sr,
                                 [self = shared_from_this(), head, sr, writer, producer = std::move(producer)](
                                     beast::error_code ec, std::size_t) mutable {
                                     self->writing_chunk_ = false;
                                     // The producer is never started when the head could not be
                                     // written.
                                     if (ec) {
                                         writer->mark_closed();
                                         return self->close();
                                     }
                                     if (!self->chunks_.empty()) self->write_next_chunk();
                                     self->watch_stream_client();
                                     // A producer may block, which would hold up an I/O thread.
                                     // The detached thread keeps the writer, and through it the
                                     // session, alive. An exception leaving the thread would end
                                     // the process, hence the two catch clauses.
                                     std::thread([writer, producer = std::move(producer)] {
                                         try {
                                             producer(writer);
                                         } catch (const std::exception& e) {
                                             log_line(std::string("error: event stream producer: ") + e.what());
                                         } catch (...) {
                                             log_line("error: event stream producer: unknown exception");
                                         }
                                         // Runs after a normal return and after an exception, so
                                         // the client gets a proper end of stream either way. It
                                         // does nothing if the producer already called `done` or
                                         // `reset`.
                                         writer->done();
                                     }).detach();
                                 });
    }

    // The head of a chunked event-stream response.
    std::shared_ptr<http::response<http::empty_body>> stream_head(const http::request<http::string_body>& req,
                                                                  const Response& res) {
        auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, req.version());
        head->set(http::field::server, "inkden-local");
        head->set(http::field::content_type, res.content_type);
        head->set(http::field::cache_control, "no-cache");
        head->set("X-Content-Type-Options", "nosniff");
        for (auto& [k, v] : res.headers) head->insert(k, v);
        head->chunked(true);
        head->keep_alive(false);
        return head;
    }

    // Paced stream: write the head, then alternate "ask for the next event, write it, wait the pace" on this
    // session's executor. A read posted on the socket notices the client leaving (it sends nothing more on a
    // stream) and drops the source straight away instead of at the next failed write.
    void start_paced_stream(const http::request<http::string_body>& req, Response res) {
        auto head = stream_head(req, res);
        auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*head);
        stream_.expires_never();
        // Also serves as the sign that the stream is still running: an empty `paced_` stops the
        // event loop and the watching read.
        paced_ = std::move(res.paced);
        pace_timer_.emplace(stream_.get_executor());
        responded_ = true;
        http::async_write_header(stream_, *sr,
                                 [self = shared_from_this(), head, sr](beast::error_code ec, std::size_t) {
                                     if (ec) return self->end_paced();
                                     self->watch_client();
                                     self->next_paced_event();
                                 });
    }

    // Whatever the client sends is read and dropped. The read is started again while the source
    // exists; once the final chunk is being written, that write's handler does the closing.
    void watch_client() {
        auto byte = std::make_shared<char>();
        stream_.socket().async_read_some(asio::buffer(byte.get(), 1),
                                         [self = shared_from_this(), byte](beast::error_code ec, std::size_t) {
                                             if (ec) return self->end_paced();
                                             if (self->paced_) self->watch_client();
                                         });
    }

    // The same for a stream written by a producer thread: without it the leaving client is noticed only at the
    // second write after it left, and the producer counts a piece nobody read as delivered.
    void watch_stream_client() {
        auto byte = std::make_shared<char>();
        stream_.socket().async_read_some(asio::buffer(byte.get(), 1),
                                         [self = shared_from_this(), byte](beast::error_code ec, std::size_t) {
                                             // An error marks the writer and leaves the socket
                                             // alone. The producer sees false from its next send,
                                             // and the socket closes at the latest when the
                                             // session is destroyed.
                                             if (!ec) return self->watch_stream_client();
                                             if (auto w = self->sse_.lock()) w->mark_closed();
                                         });
    }

    // Asks the source for one event. No value and an exception both end the stream with the [DONE]
    // event; an empty string is skipped and the source is asked again without waiting the pace.
    void next_paced_event() {
        // Needed even though `end_paced` cancels the timer: a wait that had already expired still
        // delivers its handler without an error.
        if (!paced_) return;
        std::optional<std::string> block;
        try {
            block = paced_->next();
        } catch (const std::exception& e) {
            log_line(std::string("error: event stream source: ") + e.what());
        } catch (...) {
            log_line("error: event stream source: unknown exception");
        }
        if (!block) {
            // Frees the source before the last write, so nothing can ask it for another event.
            paced_.reset();
            return write_paced(frame_chunk("data: [DONE]\n\n", true), true);
        }
        auto text = std::move(*block);
        if (text.empty()) return next_paced_event();
        // An event ends with a blank line, so what is missing is added: "data: x" gets two
        // newlines, "data: x" with one newline gets one more.
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\n\n") != 0)
            text += text.back() == '\n' ? "\n" : "\n\n";
        write_paced(frame_chunk(text, false), false);
    }

    // Sends one event and schedules the next when the write completes. The pace counts from that
    // moment, so a slow client slows the source down and events do not pile up.
    void write_paced(std::shared_ptr<std::string> data, bool last) {
        asio::async_write(stream_.socket(), asio::buffer(*data),
                          [self = shared_from_this(), data, last](beast::error_code ec, std::size_t) {
                              if (ec || last) return self->end_paced();
                              // The client's leaving may have ended the stream while this write
                              // was completing.
                              if (!self->paced_) return;
                              if (self->paced_->pace.count() <= 0) {
                                  // Still yield to other work on this executor between events.
                                  return asio::post(self->stream_.get_executor(), [self] { self->next_paced_event(); });
                              }
                              self->pace_timer_->expires_after(self->paced_->pace);
                              self->pace_timer_->async_wait([self](beast::error_code wec) {
                                  if (wec) return;
                                  self->next_paced_event();
                              });
                          });
    }

    // May run several times for one stream, since the failed read and the failed write both lead
    // here and closing aborts whatever is still pending. Every step tolerates being repeated.
    void end_paced() {
        paced_.reset();
        if (pace_timer_) pace_timer_->cancel();
        close();
    }

    // Must run on the strand with no write in flight. Each completed write calls it again until
    // the queue is empty.
    void write_next_chunk() {
        if (chunks_.empty()) return;
        writing_chunk_ = true;
        auto c = chunks_.front();
        chunks_.pop_front();
        // Ends the stream without the terminating chunk, so the client can tell that the body was
        // cut short. A linger time of zero makes closing the socket abort the connection.
        if (c.reset) {
            chunks_.clear();
            writing_chunk_ = false;
            beast::error_code ec;
            stream_.socket().set_option(asio::socket_base::linger(true, 0), ec);
            return close();
        }
        // The handler's copy of `c` shares ownership of the bytes, which must outlive the write.
        asio::async_write(stream_.socket(), asio::buffer(*c.data),
                          [self = shared_from_this(), c](beast::error_code ec, std::size_t) {
                              self->writing_chunk_ = false;
                              if (ec) {
                                  // The writer is marked before the queue is dropped, so the
                                  // producer stops instead of filling it again.
                                  if (auto w = self->sse_.lock()) w->mark_closed();
                                  self->chunks_.clear();
                                  return self->close();
                              }
                              if (c.last) return self->close();
                              self->write_next_chunk();
                          });
    }

    // Can be called repeatedly; errors from a socket that is already closed are swallowed. Closing
    // aborts the pending reads and writes, whose handlers then let go of the session.
    void close() {
        if (auto w = sse_.lock()) w->mark_closed();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    Services& svc_;
    const Pipeline& pipeline_;
    // Bytes read from the socket but not yet parsed; carried over from one request to the next.
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string remote_;
    std::weak_ptr<SessionSseWriter> sse_;
    std::shared_ptr<PacedEvents> paced_;
    std::optional<asio::steady_timer> pace_timer_;
    std::deque<Chunk> chunks_;
    // True while a chunk or the head of a produced stream is being written; used on the strand
    // alone.
    bool writing_chunk_ = false;
    bool responded_ = false;  // a response to the current request is on its way
};

// Frames `text` as one HTTP chunk; `last` appends the terminating zero-length chunk.
std::shared_ptr<std::string> frame_chunk(std::string_view text, bool last) {
    // The size is in hexadecimal: "data: hi" with its two newlines is 10 bytes and becomes size
    // line "a", the text and a CRLF.
    auto out = std::make_shared<std::string>();
    // Empty text must not be framed: a chunk of size zero is what ends the body.
    if (!text.empty()) {
        // Room for 16 hexadecimal digits, CRLF and the terminating zero, 19 characters in all.
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", text.size());
        out->append(size).append(text).append("\r\n");
    }
    if (last) out->append("0\r\n\r\n");
    return out;
}

// True means queued, not delivered; a write that fails later shows up as false from a following
// call. An empty block counts as success and sends nothing.
bool SessionSseWriter::send_event(std::string_view block) {
    if (closed_ || finished_) return false;
    auto& s = session_;
    std::string text(block);
    if (text.empty()) return true;
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\n\n") != 0) text += text.back() == '\n' ? "\n" : "\n\n";
    s->queue_chunk(frame_chunk(text, false), false);
    return true;
}

// Adds no blank line, so one event may be sent in several pieces; the caller has to supply the
// line ends.
bool SessionSseWriter::send_raw(std::string_view bytes) {
    if (closed_ || finished_) return false;
    if (!bytes.empty()) session_->queue_chunk(frame_chunk(bytes, false), false);
    return true;
}

// The exchange lets exactly one call of `reset` or `done` through, so the `done` that follows
// every producer cannot add a regular end after a reset.
void SessionSseWriter::reset() {
    if (finished_.exchange(true)) return;
    if (closed_) return;
    session_->queue_chunk(std::make_shared<std::string>(), false, true);
}

void SessionSseWriter::done() {
    if (finished_.exchange(true)) return;
    if (closed_) return;
    // The [DONE] event and the terminating chunk travel in one buffer, and the connection closes
    // once it is written.
    session_->queue_chunk(frame_chunk("data: [DONE]\n\n", true), true);
}

// Takes in connections one after another and starts a session for each. The acceptor has a strand
// of its own, which keeps `stop` from closing it while an accept handler is running.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& ioc, Services& svc, const Pipeline& pipeline)
        : ioc_(ioc), acceptor_(asio::make_strand(ioc)), svc_(svc), pipeline_(pipeline) {}

    // Failures such as an occupied port are thrown to the caller. The port is read back from the
    // socket because port 0 lets the system choose one.
    std::uint16_t listen(const std::string& bind, std::uint16_t port) {
        auto address = asio::ip::make_address(bind);
        tcp::endpoint ep(address, port);
        acceptor_.open(ep.protocol());
        // Allows binding again soon after a restart, while old connections on the port are still
        // in TIME_WAIT.
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen(asio::socket_base::max_listen_connections);
        return acceptor_.local_endpoint().port();
    }

    void accept() {
        acceptor_.async_accept(
            asio::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                // A closed acceptor ends the loop here; other errors concern a single connection,
                // and accepting goes on.
                if (ec == asio::error::operation_aborted) return;
                if (!ec) {
                    // Sends small stream events at once instead of letting the system collect
                    // them. A failure is ignored, as the connection works without it.
                    socket.set_option(tcp::no_delay(true), ec);
                    std::make_shared<HttpSession>(std::move(socket), self->svc_, self->pipeline_)->run();
                }
                self->accept();
            });
    }

    void stop() {
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->acceptor_.close(ec);
        });
    }

private:
    asio::io_context& ioc_;
    tcp::acceptor acceptor_;
    Services& svc_;
    const Pipeline& pipeline_;
};

}  // namespace

struct Server::Impl {
    Services& svc;
    const Pipeline& pipeline;
    // Declared before the listener because members are destroyed in reverse order and the acceptor
    // needs its context until then.
    asio::io_context ioc;
    std::shared_ptr<Listener> listener;
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
    bool stopped = false;
    Impl(Services& s, const Pipeline& p) : svc(s), pipeline(p) {}
};

Server::Server(Services& svc, const Pipeline& pipeline) : impl_(std::make_unique<Impl>(svc, pipeline)) {}

Server::~Server() { stop(); }

// Connections are accepted once `start` has supplied threads to run the handlers.
std::uint16_t Server::listen() {
    impl_->listener = std::make_shared<Listener>(impl_->ioc, impl_->svc, impl_->pipeline);
    impl_->port = impl_->listener->listen(impl_->svc.config.bind, impl_->svc.config.port);
    impl_->svc.config.port = impl_->port;
    impl_->listener->accept();
    return impl_->port;
}

void Server::start(int threads) {
    for (int i = 0; i < threads; ++i)
        impl_->threads.emplace_back([this] {
            // Sessions catch their own failures; this is the last line so that nothing a client sends can end an
            // I/O thread (and with it the process).
            for (;;) {
                try {
                    // Returns after `stop()`. After an exception `run()` may simply be called
                    // again, without a restart of the context.
                    impl_->ioc.run();
                    return;
                } catch (const std::exception& e) {
                    log_line(std::string("error: I/O thread: ") + e.what());
                } catch (...) {
                    log_line("error: I/O thread: unknown exception");
                }
            }
        });
}

// Must not be called from an I/O thread, which would then try to join itself. The context is
// stopped before the joins, since `run()` would otherwise not return; handlers still queued are
// dropped with the context.
void Server::stop() {
    if (!impl_ || impl_->stopped) return;
    impl_->stopped = true;
    if (impl_->listener) impl_->listener->stop();
    impl_->ioc.stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    impl_->threads.clear();
}

void Server::run_until_signal() {
    // A separate context lets the calling thread do the waiting. Its `run()` returns after the
    // first signal because no other work is left, and `stop` then runs outside the I/O threads, as
    // the joins require.
    asio::io_context sig_ctx;
    asio::signal_set signals(sig_ctx, SIGINT, SIGTERM);
    signals.async_wait([](beast::error_code, int) {});
    sig_ctx.run();
    stop();
}

// Zero until `listen` has succeeded.
std::uint16_t Server::port() const { return impl_->port; }

}  // namespace inkden
