// How companion and character replies travel: one `data: {json}` block per event, some blocks written in two
// pieces cut inside a UTF-8 character (clients must decode incrementally), paced by --ai-pace-ms; and the one-shot
// faults that tests arm through --test-hooks to exercise clients' error paths.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/http_types.hpp"

namespace inkden::companion {

// `data: {payload}\n\n`.
std::string sse_frame(const json& payload);
// The pieces a frame is written in: the whole frame, or (when `split`) two pieces cut after the first byte of its
// first multi-byte character. A frame without one stays whole.
std::vector<std::string> frame_pieces(const std::string& frame, bool split);
// Writes one event; every third event is split. False when the client had gone away before it was written.
bool write_event(SseWriter& w, const json& payload, std::size_t index);

// A fault for the next stream of one writer. Counts are deltas sent before the fault strikes.
struct StreamFault {
    std::optional<int> error_after;      // an error event, nothing stored
    std::optional<int> end_after;        // the body ends without a done event
    std::optional<int> reset_after;      // the connection drops
    std::optional<int> http_status;      // the request fails before any stream
    std::optional<std::string> message;  // the JSON `message` of that failure (none: an empty object)
    bool not_json = false;               // a block whose payload is not JSON comes first
    // For the render benchmark: the reply replaced by prose of this many characters, in deltas of `delta_chars`.
    std::optional<int> reply_chars;
    int delta_chars = 4;
};

class FaultBox {
public:
    void arm(std::int64_t user_id, StreamFault fault);
    // The armed fault of a writer, once.
    std::optional<StreamFault> take(std::int64_t user_id);

private:
    std::mutex mutex_;
    std::map<std::int64_t, StreamFault> faults_;
};

// Reads a fault from a test's request body (422 for wrong types).
StreamFault read_fault(const json& body);

}  // namespace inkden::companion
