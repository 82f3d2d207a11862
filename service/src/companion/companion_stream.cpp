/*
 * Turns JSON payloads into event-stream frames, sends them, and holds the test faults. write_event
 * builds a frame, cuts it when its index says so and sends the pieces in order. A fault read from
 * a request body can be armed under a user id and is then handed out once.
 */
#include "companion/companion_stream.hpp"

#include "core/fields.hpp"

namespace inkden::companion {

std::string sse_frame(const json& payload) { return "data: " + payload.dump() + "\n\n"; }

std::vector<std::string> frame_pieces(const std::string& frame, bool split) {
    // The mask matches lead bytes only: continuation bytes are 10xxxxxx and ASCII bytes start with
    // 0. For é, sent as C3 A9, the first piece ends with C3 and the second starts with A9.
    if (split)
        for (std::size_t i = 0; i < frame.size(); ++i)
            if ((static_cast<unsigned char>(frame[i]) & 0xC0) == 0xC0)
                return {frame.substr(0, i + 1), frame.substr(i + 1)};
    return {frame};
}

bool write_event(SseWriter& w, const json& payload, std::size_t index) {
    // Asked before writing: a client that reads the event and then leaves has still received it.
    if (w.closed()) return false;
    // Indexes 1, 4, 7 and so on ask for a split; a failed piece ends the event at once.
    for (auto& piece : frame_pieces(sse_frame(payload), index % 3 == 1))
        if (!w.send_raw(piece)) return false;
    return true;
}

void FaultBox::arm(std::int64_t user_id, StreamFault fault) {
    std::lock_guard lock(mutex_);
    faults_[user_id] = std::move(fault);
}

std::optional<StreamFault> FaultBox::take(std::int64_t user_id) {
    std::lock_guard lock(mutex_);
    auto it = faults_.find(user_id);
    if (it == faults_.end()) return std::nullopt;
    // Moved out and erased under one lock, so two takers cannot get the same fault.
    auto f = std::move(it->second);
    faults_.erase(it);
    return f;
}

StreamFault read_fault(const json& body) {
    StreamFault f;
    auto count = [&](const char* key) -> std::optional<int> {
        if (auto v = fields::integer(body, key, 0, 100000)) return static_cast<int>(*v);
        return std::nullopt;
    };
    f.error_after = count("error_after");
    f.end_after = count("end_after");
    f.reset_after = count("reset_after");
    if (auto s = fields::integer(body, "http_status", 400, 599)) f.http_status = static_cast<int>(*s);
    f.message = fields::text(body, "message", {.max_chars = 200});
    f.not_json = fields::boolean(body, "not_json").value_or(false);
    if (auto n = fields::integer(body, "reply_chars", 1, 200000)) f.reply_chars = static_cast<int>(*n);
    if (auto n = fields::integer(body, "delta_chars", 1, 1000)) f.delta_chars = static_cast<int>(*n);
    return f;
}

}  // namespace inkden::companion
