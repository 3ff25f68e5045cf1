#pragma once
// The desktop launcher: what plain `brelvik` does. It writes everything to desktop.log, finds
// its port (attaching to this installation's running server, or taking a free port when a
// stranger holds the preferred one), starts the page server on background threads, and opens a
// window of its own on the loading screen until the server truly answers. The window itself
// lives in a separate module (brelvik_window, WebKitGTK) loaded at run time, so this library,
// the tests and CI never need a display; without it the system browser is opened instead.
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/serve.hpp"

namespace brelvik::desktop {

using serve::wall_clock;

inline constexpr int PORT = serve::DEFAULT_PORT;
inline constexpr int POLL = 600;               // seconds between the poller's rounds
inline constexpr double MIN_SPLASH = 2.4;      // shortest showing of the loading screen
inline constexpr double MAX_SPLASH = 4.0;      // longest wait for the portfolio warm-up
inline constexpr double SOCKET_WAIT = 45;      // longest wait for the server to listen
inline constexpr double READY_WAIT = 180;      // longest wait for the first page to answer
inline constexpr double BUSY_WAIT = 0.35;      // a connection attempt that says a port is taken
// Asking a holder of the port whether it is ours goes to /api/health, which no page build ever
// delays; the wait is still well past the first build's own (FIRST_BUILD_WAIT), so a cold
// instance of ours on a loaded machine is never taken for a stranger.
inline constexpr double PROBE_WAIT = 10;
inline constexpr const char* LOG = "desktop.log";
inline constexpr const char* STORE = "webview";
// The taskbar identity: the program name and window class, matched by the desktop entry's
// file name and StartupWMClass (app/window/brelvik.desktop.in).
inline constexpr const char* PROGRAM_NAME = "brelvik";
inline constexpr const char* PROGRAM_CLASS = "Brelvik";
// The window host, looked for beside the executable.
inline constexpr const char* HOST_MODULE = "brelvik_window.so";

// Sends standard output and standard error (and with them the console) to `file`, rewritten,
// flushed line by line, and writes "Brelvik desktop starting <YYYY-MM-DD HH:MM:SS>". False, with
// output left where it was, when the file cannot be opened.
bool start_log(const std::filesystem::path& file);

// Whether something accepts TCP connections on 127.0.0.1 at `port` within `timeout` seconds.
bool busy(int port, double timeout = BUSY_WAIT);
// Whether the server on `port` is this installation's own: its /api/health answers the
// instance token this user's data folder holds. Anything else (no answer, another program,
// another user's instance) is not.
bool is_ours(int port, double timeout = PROBE_WAIT);
// A port the system hands out for 127.0.0.1; 0 when none can be had.
int free_port();
// Whether the port started accepting connections within `timeout` seconds: the server exists.
bool wait_for_socket(int port, double timeout = SOCKET_WAIT);
// Whether "/" answered 200 with a body within `timeout` seconds: the server can answer.
bool wait_until_ready(int port, double timeout = READY_WAIT);

struct PortChoice {
    int port = 0;
    bool mine = false;  // start our own server; false when attaching to a running one
};
// The port rule: the port of the server holding this data folder (frame/server_lock), attached
// to, wherever it listens; else the preferred port when it is free; the same port, attached to,
// when our own instance holds it; otherwise a free port. Logs what it chose when the preferred
// port is taken.
PortChoice choose_port(int preferred);

// What the launcher needs of a window, whichever host made it.
class Window {
public:
    virtual ~Window() = default;
    // Each is false when the window did not take the request (it was closed).
    virtual bool eval(const std::string& script) = 0;
    virtual bool load(const std::string& url) = 0;
    virtual bool message(const std::string& text) = 0;
};

// No window could be made: the host is missing, or its runtime would not start.
class WindowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WindowOptions {
    std::string title;
    std::string html;
    int width = 1440, height = 920, min_width = 880, min_height = 600;
    bool maximized = true;
    std::filesystem::path storage;
    std::vector<std::filesystem::path> icons;
    std::filesystem::path snapshot;  // test runs only; empty otherwise
};

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Opens the window and returns when it is closed; `ready` runs on a worker thread once the
    // window is on screen, `log` receives the host's own lines. WindowError when no window
    // could be made.
    virtual void run(const WindowOptions& options, std::function<void(Window&)> ready,
                     std::function<void(const std::string&)> log) = 0;
};

// The WebKitGTK host from its module; WindowError naming the file and the reason when it cannot
// be loaded.
std::unique_ptr<WindowHost> load_window_host(const std::filesystem::path& module);
// Where the launcher looks for the module: beside the running executable.
std::filesystem::path host_module_path();

// How long each step of `ready` may take; the tests shorten them.
struct Timing {
    double socket_wait = SOCKET_WAIT;
    double ready_wait = READY_WAIT;
    double min_splash = MIN_SPLASH;
    double max_splash = MAX_SPLASH;
};

struct Session {
    int port = 0;
    bool mine = false;
    double started = 0;  // wall_clock() at the start, for the loading screen's least and most
    std::filesystem::path log_file;
    Timing timing;
};

// Shows `text` as the loading screen's status word; a window that went away is no failure.
void set_status(Window& window, const std::string& text);

// Behind the loading screen: waits for our own server to listen and to answer its first page,
// warms the portfolio page for up to MAX_SPLASH since the start, keeps the loading screen up
// for MIN_SPLASH at least, then points the window at the site. A server that never comes up
// leaves the window on the loading screen with the reason and a message naming the log.
void ready(Window& window, const Session& session);

struct Launch {
    int port = PORT;
    std::filesystem::path log_file;
    std::filesystem::path storage;
    std::vector<std::filesystem::path> icons;
    std::filesystem::path snapshot;
    // Starts our own server on `port` in the background; false when it could not bind.
    std::function<bool(int port)> serve;
    // The window host; throws WindowError when it cannot be loaded.
    std::function<std::unique_ptr<WindowHost>()> host;
    std::function<bool(const std::string& url)> open_browser;
    // Keeps the process (and the server it owns) alive after the browser was opened.
    std::function<void()> hold;
    Timing timing;
};

// The start sequence after the log is open: the port, the server, the window or the browser.
// Returns the exit status: 0 when the window was closed, 1 when our own server never listened
// and there was no window to say so.
int launch(const Launch& launch);

// Plain `brelvik`: the log, then launch() with the real server, host and browser. Ends the
// process (the server's threads are detached and are not waited for).
[[noreturn]] void run(serve::Registry pages, std::vector<serve::Extension> extensions, int port);

}  // namespace brelvik::desktop
