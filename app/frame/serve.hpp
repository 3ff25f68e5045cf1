#pragma once
// The local page server: routes, the safety checks every request passes, and the console
// command. It listens on 127.0.0.1 only, on a port no other process can share, answers only
// requests addressed to that host at its own port, answers a built page as the bytes rendered
// when it was built, and waits on a build only off the event loop (frame/http_server).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/json.hpp"
#include "core/write_lock.hpp"
#include "frame/page_cache.hpp"
#include "frame/rebuild.hpp"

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

// Answers shared by the frame's routes and the routes added above it.
void json(http::Response& res, int status, const Json& body);
void html(http::Response& res, int status, const std::string& body);
void text(http::Response& res, int status, const std::string& body);
// Whether the request declares a JSON body: routes that read one refuse anything else, so a
// form another site posts can never be read as a command.
bool json_body(const http::Request& req);

class PageServer;
// Routes a layer above the frame adds (the import flow, the hand-entered records, the pages
// rendered per request). Installed after the frame's fixed routes and before the route of
// cached and planned pages, so a path they claim is theirs.
using Extension = std::function<void(PageServer&)>;

struct ServerOptions {
    double first_build_wait = FIRST_BUILD_WAIT;  // seconds a first visit waits before the building page
    int keep_alive_seconds = 5;                  // an idle connection is closed after this
    double head_seconds = 5;                     // a request's line and headers arrive within this
};

class PageServer {
public:
    explicit PageServer(PageCache& cache, ServerOptions options = {}, std::vector<Extension> extensions = {});
    ~PageServer();

    // Binds 127.0.0.1 at `port` (0: any free port). False when the port is taken.
    bool bind(int port);
    int port() const { return port_; }
    // Serves until stop(); returns false when listening failed.
    bool listen();
    void stop();

    PageCache& cache() { return cache_; }
    http::Server& http() { return *server_; }
    Rebuild& rebuild() { return rebuild_; }
    // The lock over the owner's files (core/write_lock), for the routes that write them.
    std::mutex& writes() { return owner_writes(); }

    // A request that changes something must come from our own pages, never from another site.
    bool same_site(const http::Request& req) const;

    // One page request: the cached page, the building page, or a special page.
    void render(const std::string& name, const http::Request& req, http::Response& res);

private:
    void routes(const std::vector<Extension>& extensions);
    bool allowed_host(const http::Request& req) const;

    PageCache& cache_;
    ServerOptions options_;
    std::unique_ptr<http::Server> server_;
    Rebuild rebuild_;
    int port_ = 0;
};

// The server's console command over the program's pages: bind, optionally warm every page,
// open the browser, serve.
int run(Registry pages, std::vector<Extension> extensions, int port, bool open_browser, bool warm, bool dev,
        int poll_seconds);

// Starts the program's server for the desktop launcher: binds 127.0.0.1 at `port` on the calling
// thread, then serves on a thread of its own, with the poller every `poll_seconds` (0: none).
// The threads are detached and end with the process. False when the port could not be bound.
bool start_in_background(Registry pages, std::vector<Extension> extensions, int port, int poll_seconds);

// The file in the data folder holding this installation's instance token.
inline constexpr const char* INSTANCE_FILE = "instance_token";
// The token /api/health answers, so the launcher attaches only to a server of this data folder
// and never to another user's instance or any other program on the port. Kept in a file only
// its owner can read; made (or remade, when the file is unreadable, malformed or readable by
// others) on first use.
std::string instance_token();
// The token as the file holds it, without making one: empty when there is none, or when the
// file is not this user's alone.
std::string recorded_instance_token();

// How long a temporary file of an atomic write or an upload's partial file must have been left
// untouched before a starting server takes it for what a crash left: far longer than any write
// or upload still in progress leaves between two of its bytes.
inline constexpr std::chrono::minutes LEFTOVER_AGE{10};
// Removes what a crash left in the data and reports folders (the owner's and the sample's):
// atomic writes' temporary files, uploads cut off midway, the instance token's temporary file,
// each of our own naming only and older than LEFTOVER_AGE. The paths removed. The server runs
// it at start, once it holds the data folder.
std::vector<std::filesystem::path> sweep_leftovers(
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// One data folder, one server. A server holds an exclusive flock on SERVER_LOCK in the data
// folder for as long as it runs, with its port written inside; a second server on the same
// folder is refused in words that name the first one's port, and the desktop launcher attaches
// to it instead of starting another. The lock goes with its holder, however that ends (kill -9
// included), so a file left behind by a crash is stale, never a reason to refuse.
inline constexpr const char* SERVER_LOCK = "server.lock";  // an installation file (workspace::APP)

// The data folder's lock file.
std::filesystem::path server_lock_file();

class FolderClaim {
public:
    // Takes the folder for a server listening on `port`, or finds it held by another.
    explicit FolderClaim(int port, const std::filesystem::path& file = server_lock_file());
    ~FolderClaim();
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    bool held() const { return fd_ >= 0; }
    // When not held: why not, in words naming the running server's port when it wrote one.
    const std::string& refusal() const { return refusal_; }

private:
    int fd_ = -1;
    std::string refusal_;
};

// The port of the server that holds the data folder now, or nothing when none does (no file,
// or a file its holder left behind). A holder that has not written its port yet has none.
std::optional<int> running_port(const std::filesystem::path& file = server_lock_file());

// Rebuilds pages whose lifetime has run out, in registry order, every `every` seconds, forever.
void poller(PageCache& cache, double every);

// `pages` is what the server caches and serves under /<page>, `extensions` the routes added
// above the frame; the frame knows no page itself.
void install_command(CLI::App& root, Registry pages, std::vector<Extension> extensions = {});

}  // namespace brelvik::serve
