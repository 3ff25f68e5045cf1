#include "frame/serve.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "frame/browser.hpp"
#include "frame/data_routes.hpp"
#include "frame/http_server.hpp"
#include "frame/special_pages.hpp"
#include "frame/upload.hpp"
#include "present/pwa.hpp"
#include "present/upcoming.hpp"

namespace brelvik::serve {

namespace fs = std::filesystem;
using http::Request;
using http::Response;

void text(Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "text/plain; charset=utf-8");
}

void json(Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void html(Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "text/html; charset=utf-8");
}

bool json_body(const Request& req) {
    std::string type = lower(trim(req.get_header_value("Content-Type")));
    return type == "application/json" || type.starts_with("application/json;");
}

namespace {

std::string content_type(const fs::path& file) {
    static const std::map<std::string, std::string> types = {
        {".css", "text/css; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},       {".svg", "image/svg+xml"},
        {".png", "image/png"},               {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},            {".woff", "font/woff"},
        {".ttf", "font/ttf"},                {".html", "text/html; charset=utf-8"},
        {".pdf", "application/pdf"},         {".csv", "text/csv; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"}, {".webmanifest", "application/manifest+json"}};
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto found = types.find(ext);
    return found == types.end() ? "application/octet-stream" : found->second;
}

void send_file(Response& res, const fs::path& file, const char* cache_control) {
    res.status = 200;
    res.set_content(read_file(file), content_type(file));
    if (cache_control) res.set_header("Cache-Control", cache_control);
}

// A file name in a Content-Disposition header: a plain fallback and the exact name encoded.
std::string attachment(const std::string& name) {
    std::string plain, encoded;
    for (unsigned char c : name) {
        plain += (c < 0x20 || c == '"' || c == '\\' || c >= 0x7f) ? '_' : static_cast<char>(c);
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", plain, encoded);
}

long whole_seconds(double seconds) { return static_cast<long>(std::floor(std::max(0.0, seconds))); }

// Whether the owner named a place the page is not addressed to (then they are asked to correct
// it), rather than named none (then they are asked to set one).
bool jurisdiction_chosen(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const WrongJurisdiction& e) {
        return e.chosen();
    } catch (...) {
        // Only asked of a failure that stands as not applicable; anything else names no place.
        return false;
    }
}

// The answer to a page that failed, chosen by what the failure is (core/errors), so no page
// repeats the choice: no statement and a tax page addressed elsewhere are states of the account,
// answered with 200; anything else is the page's own error page, and only a fault is logged.
void answer_failure(const std::string& name, std::string_view doing, const std::exception_ptr& failure,
                    Response& res) {
    switch (standing_of(failure)) {
        case Standing::no_statement:
            return html(res, 200, empty_state(name, left_out_of(message_of(failure))));
        case Standing::not_applicable:
            return html(res, 200, elsewhere_page(name, message_of(failure), jurisdiction_chosen(failure)));
        case Standing::not_built:
            // A page whose module is not built yet answers with its own error page until it is;
            // that is where the program stands, not something that went wrong.
            break;
        case Standing::fault:
            log_fault(doing, failure);
            break;
    }
    html(res, 500, error_page(name, failure_of(failure)));
}

std::string building(const std::string& name) { return "Building the " + name + " page"; }

// What a first-visit build leaves for the request that started it.
struct Slot {
    std::mutex m;
    std::condition_variable ready;
    bool done = false;
    bool abandoned = false;  // the request stopped waiting and answered the building page
    std::shared_ptr<const Entry> entry;
    std::exception_ptr failure;
};

}  // namespace

namespace {

http::Limits limits_of(const ServerOptions& options) {
    http::Limits limits;
    limits.keep_alive_seconds = options.keep_alive_seconds;
    limits.head_seconds = options.head_seconds;
    limits.max_connections = MAX_CONNECTIONS;
    return limits;
}

}  // namespace

PageServer::PageServer(PageCache& cache, ServerOptions options, std::vector<Extension> extensions)
    : cache_(cache), options_(options), server_(std::make_unique<http::Server>(limits_of(options))), rebuild_(cache) {
    routes(extensions);
}

PageServer::~PageServer() = default;

bool PageServer::bind(int port) {
    if (!server_->bind(HOST, port)) return false;
    port_ = server_->port();
    return true;
}

bool PageServer::listen() { return server_->run(); }

void PageServer::stop() { server_->stop(); }

// Only requests addressed to this server by name: a page on another site that makes the
// browser resolve its own name to 127.0.0.1 (DNS rebinding) is refused here.
bool PageServer::allowed_host(const Request& req) const {
    std::string host = req.get_header_value("Host");
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string port = std::to_string(port_);
    if (host == "127.0.0.1:" + port || host == "localhost:" + port) return true;
    return port_ == 80 && (host == "127.0.0.1" || host == "localhost");
}

bool PageServer::same_site(const Request& req) const {
    std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site == "cross-site" || site == "same-site") return false;
    if (!req.has_header("Origin")) return true;
    std::string origin = req.get_header_value("Origin");
    std::string port = std::to_string(port_);
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

void PageServer::render(const std::string& name, const Request& req, Response& res) {
    std::shared_ptr<const Entry> entry;
    if (!cache_.answers_at_once(name)) {
        // A first visit: build on a tracked thread, and wait for it only so long.
        auto slot = std::make_shared<Slot>();
        PageCache* cache = &cache_;
        cache_.track([cache, name, slot] {
            std::shared_ptr<const Entry> built;
            std::exception_ptr failure;
            try {
                built = cache->get(name);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard guard(slot->m);
            // With nobody waiting, the log is the only place a fault can still be seen.
            if (slot->abandoned && failure) log_fault(building(name), failure);
            slot->entry = std::move(built);
            slot->failure = failure;
            slot->done = true;
            slot->ready.notify_all();
        });
        std::unique_lock guard(slot->m);
        bool finished = slot->ready.wait_for(guard, std::chrono::duration<double>(options_.first_build_wait),
                                             [&] { return slot->done; });
        if (!finished) {
            slot->abandoned = true;
            html(res, 200, building_page(name));
            res.set_header("Cache-Control", "no-store");
            return;
        }
        if (slot->failure) return answer_failure(name, building(name), slot->failure, res);
        entry = slot->entry;
    } else {
        try {
            entry = cache_.get(name);
        } catch (...) {
            return answer_failure(name, building(name), std::current_exception(), res);
        }
    }
    res.set_header("X-Brelvik-Age", std::to_string(whole_seconds(cache_.now() - entry->at)));
    // The page is rendered once per build: a reload of an unchanged page costs a 304.
    res.set_header("ETag", entry->etag);
    res.set_header("Cache-Control", "no-cache");
    if (req.get_header_value("If-None-Match") == entry->etag) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.set_content(entry->page, "text/html; charset=utf-8");
}

void PageServer::routes(const std::vector<Extension>& extensions) {
    http::Server& s = *server_;

    s.before_routing([this](const Request& req, Response& res) {
        if (!allowed_host(req)) {
            text(res, 403, "Forbidden: this server answers only to 127.0.0.1 and localhost.");
            return true;
        }
        if (req.method != "GET" && req.method != "HEAD" && !same_site(req)) {
            text(res, 403, "Forbidden: cross-site request.");
            return true;
        }
        return false;
    });
    s.on_exception([](const Request& req, Response& res, std::exception_ptr failure) {
        log_fault("Answering " + req.path, failure);
        text(res, 500, "The server failed on this request. Other pages still work.");
    });
    s.on_error([](const Request&, Response& res) {
        text(res, res.status, res.status == 404 ? "Not found" : "Error");
    });

    // Only a page not built yet, or a build asked for, can keep a request waiting; those run
    // off the event loop, and everything else is answered on it.
    auto unbuilt = [this](const std::string& name) { return cache_.has_builder(name) && !cache_.answers_at_once(name); };
    auto always = [](const Request&) { return true; };

    // A planned module is answered by its planned page before any page of that name: a page
    // registered ahead of its module only fails until the module exists.
    auto page = [this](const std::string& name, const Request& req, Response& res) {
        if (upcoming::BY_SLUG().count(name)) return html(res, 200, upcoming::_planned_page(name));
        if (cache_.has_builder(name)) return render(name, req, res);
        text(res, 404, "Not found");
    };


    auto favicon = [](const Request&, Response& res) {
        res.set_content(FAVICON_SVG, "image/svg+xml");
        res.set_header("Cache-Control", "public, max-age=86400");
    };
    s.get("/favicon.ico", favicon);
    s.get("/favicon.svg", favicon);

    s.get("/manifest.webmanifest", [](const Request&, Response& res) {
        res.set_content(pwa::manifest_text(), "application/manifest+json");
        res.set_header("Cache-Control", "public, max-age=3600");
    });
    // From the root: a service worker controls only the paths at or below its own.
    s.get("/sw.js", [](const Request&, Response& res) {
        res.set_content(std::string(pwa::service_worker()), "text/javascript");
        res.set_header("Cache-Control", "no-cache");
        res.set_header("Service-Worker-Allowed", "/");
    });

    s.get("/api/health", [this](const Request&, Response& res) {
        Json cached = Json::array();
        for (const auto& [ws, page] : cache_.keys()) cached.push_back({ws, page});
        json(res, 200,
             Json{{"ok", true},
                  {"brand", BRAND},
                  {"instance", instance_token()},
                  {"cached", cached},
                  {"pages", cache_.pages().names()},
                  {"time", dates::now_local()}});
    });

    s.get("/api/state", [this](const Request&, Response& res) {
        Json out = Json::object();
        for (const auto& [page, age_ttl] : cache_.state())
            out[page] = {{"age", whole_seconds(age_ttl.first)}, {"ttl", static_cast<long>(age_ttl.second)}};
        json(res, 200, out);
    });

    // The owner's data first: its paths would otherwise be read as page names.
    install_data_routes(*this);
    s.get(R"(/api/data/([^/]+))", [this](const Request& req, Response& res) {
        std::string name = req.matches[1];
        if (!cache_.has_builder(name)) return json(res, 404, Json{{"error", "unknown"}});
        try {
            auto entry = cache_.get(name);
            json(res, 200, Json{{"age", whole_seconds(cache_.now() - entry->at)}, {"data", entry->data}});
        } catch (...) {
            // Every failure is a 500 here, the states included: the caller asked for data.
            auto failure = std::current_exception();
            log_fault(building(name), failure);
            json(res, 500, Json{{"error", describe(failure)}});
        }
    }, [unbuilt](const Request& req) { return unbuilt(req.matches[1]); });

    s.get(R"(/refresh/([^/]+))", [this](const Request& req, Response& res) {
        // A forced rebuild changes state: only our own pages may ask for one.
        if (!same_site(req)) return text(res, 403, "Forbidden: cross-site request.");
        std::string name = req.matches[1];
        if (name == "all") {
            for (const Page& page : cache_.pages()) {
                try {
                    cache_.get(page.name, /*force=*/true);
                } catch (...) {
                    // One page failing does not stop the others; the redirect shows none of it.
                    log_fault(building(page.name), std::current_exception());
                }
            }
            return res.set_redirect("/");
        }
        if (!cache_.has_builder(name)) return text(res, 404, "Unknown");
        try {
            cache_.get(name, /*force=*/true);
        } catch (...) {
            return answer_failure(name, building(name), std::current_exception(), res);
        }
        res.set_redirect("/" + name);
    }, always);

    s.get(R"(/static/(.+))", [](const Request& req, Response& res) {
        auto file = resolve_inside(paths::STATIC(), std::string(req.matches[1]));
        if (!file) return text(res, 404, "Not found");
        send_file(res, *file, "public, max-age=86400");
    });

    s.get("/map/world.json", [](const Request&, Response& res) {
        fs::path file = workspace::DEFAULT().path("world_geo.json");
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return text(res, 404, "Not found");
        send_file(res, file, "public, max-age=86400");
    });

    s.get(R"(/reports/(.+))", [](const Request& req, Response& res) {
        auto file = resolve_inside(paths::REPORTS(), std::string(req.matches[1]));
        if (!file) return text(res, 404, "Not found");
        send_file(res, *file, nullptr);
        std::string name = file->filename().string();
        if (file->extension() == ".pdf") res.set_header("Content-Disposition", attachment(name));
    });

    s.get("/api/rebuild/status", [this](const Request&, Response& res) { json(res, 200, rebuild_.status_json()); });

    for (const Extension& extend : extensions) extend(*this);
    // "/" is the overview, which also greets an owner with no account yet.
    s.get("/", [page](const Request& req, Response& res) { page("overview", req, res); },
          [unbuilt](const Request&) { return !upcoming::BY_SLUG().count("overview") && unbuilt("overview"); });

    s.get(R"(/([A-Za-z0-9_-]+)(\.html)?)", [page](const Request& req, Response& res) { page(req.matches[1], req, res); },
          [unbuilt](const Request& req) { return !upcoming::BY_SLUG().count(req.matches[1]) && unbuilt(req.matches[1]); });
}

namespace {

constexpr std::size_t TOKEN_BYTES = 32;

bool token_shaped(std::string_view text) {
    if (text.size() != TOKEN_BYTES * 2) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string new_token() {
    unsigned char bytes[TOKEN_BYTES];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Drawing the instance token");
        }
        got += static_cast<std::size_t>(n);
    }
    std::string token;
    for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

// Written beside the target with the owner's permissions from the start, then renamed over
// it: there is no moment at which another user could read the token.
void write_private(const fs::path& target, const std::string& content) {
    fs::path temp = target;
    temp += fmt::format(".{}.tmp", ::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Writing " + temp.string());
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
              ::fsync(fd) == 0;
    int saved = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        saved = ok ? errno : saved;
        ::unlink(temp.c_str());
        throw std::system_error(saved, std::generic_category(), "Writing " + target.string());
    }
}

}  // namespace

std::string recorded_instance_token() {
    fs::path file = workspace::DEFAULT().path(INSTANCE_FILE);
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    struct stat st {};
    std::string token;
    // A token others could read is no proof of anything: it counts as none.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
        char buf[TOKEN_BYTES * 2 + 2];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) token.assign(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    token = std::string(trim(token));
    return token_shaped(token) ? token : "";
}

std::string instance_token() {
    static std::mutex guard;
    static std::string token;
    std::lock_guard lock(guard);
    if (!token.empty()) return token;
    std::string kept = recorded_instance_token();
    if (!kept.empty()) return token = kept;
    token = new_token();
    try {
        write_private(workspace::DEFAULT().path(INSTANCE_FILE), token + "\n");
    } catch (...) {
        // The server still answers; a launcher simply cannot recognise it and takes another port.
        log_fault("Keeping the instance token", std::current_exception());
    }
    return token;
}

bool start_in_background(Registry pages, std::vector<Extension> extensions, int port, int poll_seconds) {
    // Lives as long as the process: the server's threads are detached and may outlive any scope.
    // Held for the life of the process, like the server: one data folder has one server.
    static std::optional<FolderClaim> claim;
    claim.emplace(port);
    if (!claim->held()) {
        log_line("  {}", claim->refusal());
        claim.reset();
        return false;
    }
    sweep_leftovers();
    static PageCache cache(std::move(pages));
    auto* server = new PageServer(cache, {}, std::move(extensions));
    if (!server->bind(port)) {
        delete server;
        claim.reset();
        return false;
    }
    instance_token();
    std::thread([server] {
        if (!server->listen()) log_line("  The page server stopped listening.");
    }).detach();
    if (poll_seconds > 0) std::thread([seconds = poll_seconds] { poller(cache, seconds); }).detach();
    return true;
}

namespace {

// A launcher looking for the holder takes the lock shared for an instant; a server starting in
// that instant tries again rather than refusing.
constexpr int CLAIM_TRIES = 20;
constexpr auto CLAIM_PAUSE = std::chrono::milliseconds(15);

std::optional<int> port_written(int fd) {
    char buf[32];
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return std::nullopt;
    std::string_view text = trim(std::string_view(buf, static_cast<std::size_t>(n)));
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535) return std::nullopt;
    return port;
}

}  // namespace

fs::path server_lock_file() { return workspace::OWNER().path(SERVER_LOCK); }

FolderClaim::FolderClaim(int port, const fs::path& file) {
    std::error_code ignored;  // a folder that cannot be made is reported by the open below
    fs::create_directories(file.parent_path(), ignored);
    // Close-on-exec: a browser this server starts must not inherit the folder.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        refusal_ = fmt::format("{} could not open {}: {}. Check that the data folder can be written.", BRAND,
                               file.string(), std::strerror(errno));
        return;
    }
    bool locked = false;
    for (int attempt = 0; attempt < CLAIM_TRIES && !locked; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locked = true;
        } else if (errno == EWOULDBLOCK || errno == EINTR) {
            std::this_thread::sleep_for(CLAIM_PAUSE);
        } else {
            break;
        }
    }
    if (!locked) {
        auto running = port_written(fd);
        ::close(fd);
        refusal_ = running ? fmt::format("Another {} server already serves this data folder, at http://127.0.0.1:{}/ "
                                         "(port {}). Open that address, or stop that server before starting another; "
                                         "one data folder has one server.",
                                         BRAND, *running, *running)
                           : fmt::format("Another {} server is starting on this data folder. Wait for it and open the "
                                         "address it prints, or stop it before starting another.",
                                         BRAND);
        return;
    }
    std::string text = std::to_string(port) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        // Held all the same; only a second server's refusal and the launcher lack the port.
        log_line("  Could not write the port into {}: {}", file.string(), std::strerror(errno));
    fd_ = fd;
}

FolderClaim::~FolderClaim() {
    if (fd_ < 0) return;
    // Emptied first, so nobody reads a port that no longer answers once the lock is gone; a
    // failure is harmless, since the port of an unlocked file is never believed.
    [[maybe_unused]] int emptied = ::ftruncate(fd_, 0);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

std::optional<int> running_port(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::optional<int> port;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);  // nobody holds it: whatever it says is a crash's leftover
    } else if (errno == EWOULDBLOCK) {
        port = port_written(fd);
    }
    ::close(fd);
    return port;
}

namespace {

// write_private's temporary file: "instance_token.<pid>.tmp".
bool token_temporary(std::string_view name) {
    std::string head = std::string(INSTANCE_FILE) + ".";
    if (!name.starts_with(head) || !name.ends_with(".tmp")) return false;
    std::string_view pid = name.substr(head.size(), name.size() - head.size() - 4);
    return !pid.empty() && std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<fs::path> sweep_leftovers(fs::file_time_type now) {
    auto ours = [](std::string_view name) {
        return atomic_temporary(name) || upload::partial_upload(name) || token_temporary(name);
    };
    std::vector<fs::path> removed;
    for (const fs::path* folder : {&paths::OWNER_DATA(), &paths::OWNER_REPORTS(), &paths::SAMPLE_DATA(),
                                   &paths::SAMPLE_REPORTS()})
        for (fs::path& p : remove_stale(*folder, ours, LEFTOVER_AGE, now)) removed.push_back(std::move(p));
    for (const fs::path& p : removed) log_line("  Removed {}, left by an earlier run that stopped midway.", p.string());
    return removed;
}

void poller(PageCache& cache, double every) {
    std::this_thread::sleep_for(std::chrono::duration<double>(WARM_DELAY));
    for (;;) {
        for (const Page& page : cache.pages()) {
            // A page is rebuilt only once its own lifetime has run out.
            if (cache.fresh(page.name)) continue;
            try {
                quiet([&] { cache.get(page.name, /*force=*/true); });
            } catch (...) {
                // A feed that is down at night must not stop the poller; the next round tries again.
                log_fault(building(page.name), std::current_exception());
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(every));
    }
}

namespace {

fs::path own_executable() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

std::vector<std::string> own_arguments() {
    std::vector<std::string> args;
    try {
        std::string raw = read_file("/proc/self/cmdline");
        std::size_t start = 0;
        for (std::size_t i = 0; i < raw.size(); ++i)
            if (raw[i] == '\0') {
                args.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
    } catch (...) {
        log_fault("Reading this program's arguments for the restart", std::current_exception());
    }
    return args;
}

// Modification time of the executable, or 0 while it is missing (a rebuild in progress).
long long stamp(const fs::path& exe) {
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0) return 0;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

int run(Registry pages, std::vector<Extension> extensions, int port, bool open_browser, bool warm, bool dev, int poll_seconds) {
    // Stop signals are taken by one thread of our own, so the server can wind down in order
    // rather than die inside a request.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    static PageCache cache(std::move(pages));
    PageServer server(cache, {}, std::move(extensions));

    say("\n  {} is starting.", BRAND);
    // Before the port: a second server on this data folder is told where the first one is,
    // whichever port it asked for. Held until the process ends (or execs itself anew).
    static std::optional<FolderClaim> claim;
    claim.emplace(port);
    if (!claim->held()) {
        say("  {}", claim->refusal());
        return 1;
    }
    sweep_leftovers();
    if (!server.bind(port)) {
        say("  Port {} is already in use. Stop the program that holds it, or start with --port and another "
            "number.",
            port);
        return 1;
    }
    // Made before the first request, so a launcher finds the file as soon as it finds the port.
    instance_token();
    if (warm) {
        for (const Page& page : cache.pages()) {
            double t0 = wall_clock();
            try {
                quiet([&] { cache.get(page.name, /*force=*/true); });
                say("    {:<10} ready in {:.1f}s", page.name, wall_clock() - t0);
            } catch (...) {
                say("    {:<10} FAILED: {}", page.name, describe(std::current_exception()));
            }
        }
    }
    std::string address = fmt::format("http://{}:{}/", HOST, server.port());
    say("\n  Open {}", address);
    say("  Close this window to stop.\n");
    if (poll_seconds > 0) {
        std::thread([seconds = poll_seconds] { poller(cache, seconds); }).detach();
        say("  Refreshing stale pages every {}s in the background.", poll_seconds);
    }
    if (open_browser) {
        std::thread([address] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (!open_in_browser(address)) say("  No browser could be started; open {} yourself.", address);
        }).detach();
    }

    bool restart = false;
    // Taken now: once the executable is rebuilt, this process's link to it names a deleted file.
    const fs::path exe = own_executable();
    std::thread([&server, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.stop();
    }).detach();
    if (dev) {
        std::thread([&server, &restart, exe] {
            long long first = stamp(exe);
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                long long now = stamp(exe);
                if (now != 0 && now != first) {
                    // Let the new executable finish being written before starting it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    restart = true;
                    server.stop();
                    return;
                }
            }
        }).detach();
    }

    bool served = server.listen();
    cache.await_builds(EXIT_GRACE);
    std::cout.flush();
    std::fflush(nullptr);
    if (restart) {
        say("  The program changed; restarting.");
        auto args = own_arguments();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
        ::execv(exe.c_str(), argv.data());
        say("  Restarting failed; start it again by hand.");
    }
    // Request and build threads are detached and may still hold the cache: leave without
    // running destructors under them.
    std::_Exit(served ? 0 : 1);
}

void install_command(CLI::App& root, Registry pages, std::vector<Extension> extensions) {
    static Registry registry;
    static std::vector<Extension> added;
    registry = std::move(pages);
    added = std::move(extensions);
    static int port = DEFAULT_PORT;
    static bool no_open = false, warm = false, dev = false;
    static int poll = 0;
    auto& cmd = add_command(root, "serve", "Start the page server on 127.0.0.1",
                            [] { return run(std::move(registry), std::move(added), port, !no_open, warm, dev, poll); });
    cmd.add_option("--port", port, "Port to listen on")->check(CLI::Range(1, 65535))->capture_default_str();
    cmd.add_flag("--no-open", no_open, "Do not open a browser");
    cmd.add_flag("--warm", warm, "Build every page before serving");
    cmd.add_flag("--dev", dev, "Restart when the executable is rebuilt");
    cmd.add_option("--poll", poll, "Rebuild stale pages in the background this often (seconds; 0 is off)")
        ->check(CLI::NonNegativeNumber);
}

}  // namespace brelvik::serve
