#pragma once
// The local page server: routes, the safety checks every request passes, and the console
// command. It listens on 127.0.0.1 only, on a port no other process can share, answers only
// requests addressed to that host at its own port, answers a built page as the bytes rendered
// when it was built, and waits on a build only off the event loop (frame/http_server).
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "frame/page_cache.hpp"

namespace brelvik::http {
class Server;
struct Request;
struct Response;
}  // namespace brelvik::http

namespace brelvik::serve {

inline constexpr int DEFAULT_PORT = 8765;
inline constexpr const char* HOST = "127.0.0.1";
// Bodies above this are refused while they arrive; routes that take uploads set their own cap.
inline constexpr std::size_t MAX_BODY = 1 << 20;
// Open connections; past this, connections idling between requests are closed to make room.
inline constexpr int MAX_CONNECTIONS = 1000;

struct ServerOptions {
    double first_build_wait = FIRST_BUILD_WAIT;  // seconds a first visit waits before the building page
    int keep_alive_seconds = 5;                  // an idle connection is closed after this
    double head_seconds = 5;                     // a request's line and headers arrive within this
};

class PageServer {
public:
    explicit PageServer(PageCache& cache, ServerOptions options = {});
    ~PageServer();

    // Binds 127.0.0.1 at `port` (0: any free port). False when the port is taken.
    bool bind(int port);
    int port() const { return port_; }
    // Serves until stop(); returns false when listening failed.
    bool listen();
    void stop();

    PageCache& cache() { return cache_; }

    // One page request: the cached page, the building page, or a special page.
    void render(const std::string& name, const http::Request& req, http::Response& res);

private:
    void routes();
    bool allowed_host(const http::Request& req) const;
    bool same_site(const http::Request& req) const;

    PageCache& cache_;
    ServerOptions options_;
    std::unique_ptr<http::Server> server_;
    int port_ = 0;
};

// The server's console command over the program's pages: bind, optionally warm every page,
// open the browser, serve.
int run(Registry pages, int port, bool open_browser, bool warm, bool dev, int poll_seconds);

// Rebuilds pages whose lifetime has run out, in registry order, every `every` seconds, forever.
void poller(PageCache& cache, double every);

// `pages` is what the server caches and serves under /<page>; the frame knows no page itself.
void install_command(CLI::App& root, Registry pages);

}  // namespace brelvik::serve
