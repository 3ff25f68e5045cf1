#include "frame/serve.hpp"

#include <httplib.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/json.hpp"
#include "frame/paths.hpp"

namespace brelvik::serve {

int run(int port) {
    httplib::Server server;
    server.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json{{"ok", true}}.dump(), "application/json");
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) res.set_content("Not found", "text/plain; charset=utf-8");
    });
    if (!server.bind_to_port("127.0.0.1", port)) {
        say("  Port {} on 127.0.0.1 is taken. Stop the program using it, or start with --port <another>.", port);
        return 1;
    }
    say("  {} is listening on http://127.0.0.1:{}/", BRAND, port);
    say("  data folder: {}", paths::DATA().string());
    return server.listen_after_bind() ? 0 : 1;
}

void install_command(CLI::App& root) {
    static int port = DEFAULT_PORT;
    auto& cmd = add_command(root, "serve", "Start the page server on 127.0.0.1", [] { return run(port); });
    cmd.add_option("--port", port, "Port to listen on")->check(CLI::Range(1, 65535))->capture_default_str();
}

}  // namespace brelvik::serve
