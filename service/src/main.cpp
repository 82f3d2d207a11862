/*
 * Starts the service, runs it until a signal arrives and turns the outcome into an exit code: 0
 * for a normal end, 2 for a configuration error, 1 for other failures.
 */
#include <sodium.h>

#include <csignal>
#include <iostream>

#include "core/log.hpp"
#include "net/app.hpp"

int main(int argc, char** argv) {
    using namespace inkden;
    if (sodium_init() < 0) {
        std::cerr << "inkden-local: libsodium failed to initialise\n";
        return 1;
    }
    // Writing to a connection the peer has closed then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        auto config = parse_command_line(argc, argv);
        if (!config) return 0;
        load_settings(*config);
        // config is moved from here, so later lines read app.config().
        App app(std::move(*config));
        const auto port = app.start();
        log_line("inkden-local listening on http://" + app.config().bind + ":" + std::to_string(port) +
                 " (data: " + app.config().data_dir + ")");
        if (!app.config().frontend_dir.empty()) log_line("serving the interface from " + app.config().frontend_dir);
        log_line("broadcasting on ws://" + app.config().bind + ":" + std::to_string(port) + "/app/" +
                 app.config().app_key);
        app.run_until_signal();
        log_line("inkden-local stopped");
        return 0;
    } catch (const ConfigError& e) {
        // Placed before the general handler to keep its own exit code.
        std::cerr << "inkden-local: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "inkden-local: " << e.what() << "\n";
        return 1;
    }
}
