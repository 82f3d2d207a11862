// The network side: listener, HTTP sessions with keep-alive and event streams, and the broadcasting WebSocket
// endpoint at /app/{key}. Handlers never see it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/pipeline.hpp"
#include "core/services.hpp"

namespace inkden {

class Server {
public:
    Server(Services& svc, const Pipeline& pipeline);
    ~Server();

    // Binds config.bind:config.port (port 0 picks a free one) and stores the bound port back into the config.
    std::uint16_t listen();
    // Runs the I/O threads in the background.
    void start(int threads);
    // Stops accepting, closes sessions and joins the threads. Safe to call twice.
    void stop();
    // Blocks until SIGINT/SIGTERM, then stops.
    void run_until_signal();

    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace inkden
