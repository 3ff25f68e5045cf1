#include "frame/desktop.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "frame/browser.hpp"
#include "frame/splash.hpp"
#include "frame/window_host.hpp"

namespace brelvik::desktop {

namespace fs = std::filesystem;

namespace {

// Taken while the program loads, so the times in the log count from the double-click.
const auto PROCESS_START = std::chrono::steady_clock::now();

double since_start() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - PROCESS_START).count();
}

template <class... Args>
void note(fmt::format_string<Args...> format, Args&&... args) {
    log_line(format, std::forward<Args>(args)...);
}

std::string address_of(int port) { return fmt::format("http://{}:{}/", serve::HOST, port); }

std::unique_ptr<httplib::Client> client_for(int port, double timeout) {
    auto client = std::make_unique<httplib::Client>(serve::HOST, port);
    auto whole = static_cast<time_t>(timeout);
    auto micro = static_cast<time_t>((timeout - static_cast<double>(whole)) * 1e6);
    client->set_connection_timeout(whole, micro);
    client->set_read_timeout(whole, micro);
    client->set_write_timeout(whole, micro);
    client->set_keep_alive(false);
    return client;
}

void sleep_for(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string failed_message(const std::string& what, const fs::path& log_file) {
    return what + "\n\nDetails are in:\n" + log_file.string();
}

void warm(int port, const std::string& page) {
    auto client = client_for(port, MAX_SPLASH * 3);
    auto answer = client->Get("/" + page);
    if (answer && answer->status == 200)
        note("warmed {}", page);
    else if (answer)
        note("warm of {} skipped: HTTP {}", page, answer->status);
    else
        note("warm of {} skipped: {}", page, httplib::to_string(answer.error()));
}

// The module's table behind the launcher's Window.
class ModuleWindow : public Window {
public:
    ModuleWindow(const BrelvikWindowHost* table, BrelvikWindow* window) : table_(table), window_(window) {}
    bool eval(const std::string& script) override { return table_->eval(window_, script.c_str()) == 0; }
    bool load(const std::string& url) override { return table_->load(window_, url.c_str()) == 0; }
    bool message(const std::string& text) override {
        return table_->message(window_, std::string(BRAND).c_str(), text.c_str()) == 0;
    }

private:
    const BrelvikWindowHost* table_;
    BrelvikWindow* window_;
};

class ModuleHost : public WindowHost {
public:
    explicit ModuleHost(const BrelvikWindowHost* table) : table_(table) {}

    void run(const WindowOptions& options, std::function<void(Window&)> ready,
             std::function<void(const std::string&)> log) override {
        struct Context {
            const BrelvikWindowHost* table;
            std::function<void(Window&)> ready;
            std::function<void(const std::string&)> log;
        } context{table_, std::move(ready), std::move(log)};

        std::vector<std::string> icon_names;
        for (const auto& icon : options.icons) icon_names.push_back(icon.string());
        std::vector<const char*> icons;
        for (const auto& name : icon_names) icons.push_back(name.c_str());
        icons.push_back(nullptr);
        std::string storage = options.storage.string(), snapshot = options.snapshot.string();

        BrelvikWindowSpec spec{};
        spec.title = options.title.c_str();
        spec.html = options.html.c_str();
        spec.width = options.width;
        spec.height = options.height;
        spec.min_width = options.min_width;
        spec.min_height = options.min_height;
        spec.maximized = options.maximized ? 1 : 0;
        spec.program_name = PROGRAM_NAME;
        spec.program_class = PROGRAM_CLASS;
        spec.storage_dir = storage.c_str();
        spec.icons = icons.data();
        spec.context = &context;
        spec.snapshot_path = snapshot.empty() ? nullptr : snapshot.c_str();
        spec.ready = [](void* raw, BrelvikWindow* window) {
            auto* c = static_cast<Context*>(raw);
            ModuleWindow view(c->table, window);
            try {
                c->ready(view);
            } catch (...) {
                // The worker thread is the host's: nothing above it would report this.
                log_fault("Preparing the window", std::current_exception());
            }
        };
        spec.log = [](void* raw, const char* line) { static_cast<Context*>(raw)->log(line ? line : ""); };

        char error[512] = {};
        if (table_->run(&spec, error, sizeof error) != 0)
            throw WindowError(error[0] ? error : "the window host gave no reason");
    }

private:
    const BrelvikWindowHost* table_;
};

// After the browser was opened for a server this process owns: serve until stopped.
int fall_back(const Launch& l, const PortChoice& choice, const std::string& address, const std::string& why) {
    if (choice.mine && !wait_for_socket(choice.port, l.timing.socket_wait)) {
        // No window, so no dialog: the log is the only place to say it.
        note("{}", failed_message(std::string(BRAND) + " could not start its local server.", l.log_file));
        return 1;
    }
    note("falling back to the browser: {}", why);
    if (!l.open_browser(address)) note("no browser could be started; open {} yourself", address);
    if (choice.mine) {
        note("serving in the background; end this process (Ctrl+C in its terminal) to stop {}", BRAND);
        l.hold();
    }
    return 0;
}

}  // namespace

bool start_log(const fs::path& file) {
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    bool moved = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    if (!moved) return false;
    // A crash loses at most the line being written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    note("{} desktop starting {}", BRAND, dates::now_local("%Y-%m-%d %H:%M:%S"));
    return true;
}

bool busy(int port, double timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, serve::HOST, &at.sin_addr);
    bool open = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        open = true;
    } else if (errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, static_cast<int>(timeout * 1000)) == 1) {
            int error = 0;
            socklen_t size = sizeof error;
            open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    ::close(fd);
    return open;
}

bool is_ours(int port, double timeout) {
    auto answer = client_for(port, timeout)->Get("/api/health");
    if (!answer || answer->status != 200) return false;
    try {
        Json health = Json::parse(answer->body);
        const Json& token = health.at("instance");
        std::string own = serve::recorded_instance_token();
        return token.is_string() && !own.empty() && token.get<std::string>() == own;
    } catch (const Json::exception&) {
        // Whatever answered does not speak our health answer: a stranger.
        return false;
    }
}

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = 0;
    ::inet_pton(AF_INET, serve::HOST, &at.sin_addr);
    socklen_t size = sizeof at;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
        port = ntohs(at.sin_port);
    ::close(fd);
    return port;
}

bool wait_for_socket(int port, double timeout) {
    double until = wall_clock() + timeout;
    for (;;) {
        if (busy(port)) return true;
        if (wall_clock() >= until) return false;
        sleep_for(0.05);
    }
}

bool wait_until_ready(int port, double timeout) {
    double until = wall_clock() + timeout;
    if (!wait_for_socket(port, timeout)) return false;
    for (;;) {
        double left = until - wall_clock();
        if (left <= 0) return false;
        auto answer = client_for(port, left)->Get("/");
        // The building page counts: it is the server's own answer while the overview builds. So
        // does a redirect, which a page above the frame may answer "/" with.
        if (answer && ((answer->status == 200 && !answer->body.empty()) || (answer->status >= 300 && answer->status < 400)))
            return true;
        sleep_for(0.25);
    }
}

PortChoice choose_port(int preferred) {
    // The data folder's own server, wherever it listens (a `serve --port` started by hand):
    // a second one would be refused, so the window shows the one that runs.
    if (auto running = serve::running_port()) {
        note("{} already serves this data folder on port {}; attaching to it", BRAND, *running);
        return {*running, false};
    }
    if (!busy(preferred)) return {preferred, true};
    if (is_ours(preferred)) {
        note("port {} already serving {}; attaching to it", preferred, BRAND);
        return {preferred, false};
    }
    int port = free_port();
    note("port {} is taken by something else; using {}", preferred, port);
    return {port, true};
}

std::unique_ptr<WindowHost> load_window_host(const fs::path& module) {
    // Never closed: a toolkit once started cannot be unloaded safely.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw WindowError(fmt::format("{} could not be loaded: {}", module.string(), why ? why : "unknown reason"));
    }
    auto entry = reinterpret_cast<BrelvikWindowHostEntry>(::dlsym(handle, WINDOW_HOST_SYMBOL));
    const BrelvikWindowHost* table = entry ? entry() : nullptr;
    if (!table) throw WindowError(fmt::format("{} is not a window host of {}", module.string(), BRAND));
    if (table->abi != WINDOW_HOST_ABI)
        throw WindowError(fmt::format("{} is a window host of another build (interface {}, this program needs {}); "
                                      "build the program and its window host together",
                                      module.string(), table->abi, WINDOW_HOST_ABI));
    return std::make_unique<ModuleHost>(table);
}

fs::path host_module_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::current_path(ec) : exe.parent_path()) / HOST_MODULE;
}

void set_status(Window& window, const std::string& text) {
    // The window may already have moved on; a status is never worth a failure.
    window.eval(splash::status_script(text));
}

void ready(Window& window, const Session& session) {
    const Timing& t = session.timing;
    auto elapsed = [&] { return wall_clock() - session.started; };
    std::string address = address_of(session.port);
    if (session.mine) {
        set_status(window, "Starting local server");
        if (!wait_for_socket(session.port, t.socket_wait)) {
            set_status(window, "Could not start - see desktop.log");
            window.message(failed_message(std::string(BRAND) + " could not start its local server.", session.log_file));
            note("server did not come up within the timeout");
            return;
        }
        set_status(window, "Reading your statement");
        if (!wait_until_ready(session.port, t.ready_wait)) {
            set_status(window, "Timed out - see desktop.log");
            window.message(failed_message(std::string(BRAND) + " started but its first page did not build.",
                                          session.log_file));
            note("first page did not render within the timeout");
            return;
        }
        note("first page answered ({:.2f} s after start)", since_start());

        struct Warmed {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        auto warmed = std::make_shared<Warmed>();
        std::thread([warmed, port = session.port] {
            warm(port, "portfolio");
            std::lock_guard guard(warmed->m);
            warmed->done = true;
            warmed->cv.notify_all();
        }).detach();
        set_status(window, "Valuing your positions");
        std::unique_lock guard(warmed->m);
        double left = t.max_splash - elapsed();
        if (left > 0) warmed->cv.wait_for(guard, std::chrono::duration<double>(left), [&] { return warmed->done; });
    }
    sleep_for(t.min_splash - elapsed());
    set_status(window, "Opening");
    if (window.load(address))
        note("opening {} ({:.2f} s after start)", address, since_start());
    else
        note("could not load {}: WindowError: the window was already closed", address);
}

int launch(const Launch& l) {
    PortChoice choice = choose_port(l.port);
    if (choice.mine && !l.serve(choice.port)) {
        // Something took the port between the look and the bind (another launch at the same
        // moment): look once more, which attaches to it if it is ours.
        note("port {} was taken while starting; looking again", choice.port);
        choice = choose_port(l.port);
        if (choice.mine && !l.serve(choice.port)) note("the local server could not bind port {}", choice.port);
    }
    std::string address = address_of(choice.port);
    note("serving at {}", address);

    std::unique_ptr<WindowHost> host;
    try {
        host = l.host();
    } catch (const std::exception& e) {
        return fall_back(l, choice, address, fmt::format("the window host cannot be loaded: {}", e.what()));
    }

    Session session{choice.port, choice.mine, wall_clock(), l.log_file, l.timing};
    WindowOptions options;
    options.title = std::string(BRAND);
    options.html = splash::html();
    options.storage = l.storage;
    options.icons = l.icons;
    options.snapshot = l.snapshot;
    std::error_code ignored;
    fs::create_directories(l.storage, ignored);
    try {
        host->run(
            options, [session](Window& window) { ready(window, session); },
            [](const std::string& line) { note("window: {} ({:.2f} s after start)", line, since_start()); });
    } catch (...) {
        auto failure = std::current_exception();
        note("the window could not be opened: {}", describe(failure));
        return fall_back(l, choice, address, "the window runtime would not start: " + message_of(failure));
    }
    note("window closed; stopping");
    return 0;
}

void run(serve::Registry pages, std::vector<serve::Extension> extensions, int port) {
    const auto& ws = workspace::DEFAULT();
    Launch l;
    l.port = port;
    l.log_file = ws.path(LOG);
    start_log(l.log_file);
    l.storage = ws.path(STORE);
    for (const char* name : {"icon-512.png", "icon-256.png", "icon-192.png"}) {
        fs::path icon = paths::STATIC() / name;
        std::error_code ec;
        if (fs::is_regular_file(icon, ec)) l.icons.push_back(icon);
    }
    // Test runs ask for pictures of the window for review; an owner's run never does.
    const char* testing = std::getenv("BRELVIK_TESTING");
    const char* snapshot = std::getenv("BRELVIK_WINDOW_SNAPSHOT");
    if (testing && std::string(testing) == "1" && snapshot && *snapshot) l.snapshot = snapshot;
    l.serve = [pages = std::move(pages), extensions = std::move(extensions)](int at) {
        return serve::start_in_background(pages, extensions, at, POLL);
    };
    l.host = [] { return load_window_host(host_module_path()); };
    l.open_browser = open_in_browser;
    l.hold = [] {
        for (;;) ::pause();
    };
    int status = launch(l);
    std::cout.flush();
    std::fflush(nullptr);
    // Request and build threads are detached and may still hold the cache: leave without
    // running destructors under them.
    std::_Exit(status);
}

}  // namespace brelvik::desktop
