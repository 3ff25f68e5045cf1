#include "pages/watch_routes.hpp"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "frame/http_server.hpp"
#include "markets/watch.hpp"

namespace brelvik::watch_routes {

namespace {

// The seen route reads no body; anything beyond a small JSON object is refused as it arrives.
constexpr std::size_t MAX_SEEN_BODY = 1024;

void failed(http::Response& res, const char* doing) {
    auto failure = std::current_exception();
    log_fault(doing, failure);
    serve::json(res, 500, Json{{"ok", false},
                               {"error", fmt::format("{}: {}", kind_of(failure), truncate_utf8(message_of(failure), 300))}});
}

}  // namespace

serve::Extension routes() {
    return [](serve::PageServer& server) {
        // Both read the journal's database, which a population may hold for a moment: off the loop.
        auto off_loop = [](const http::Request&) { return true; };
        server.http().get(
            "/api/watch",
            [](const http::Request&, http::Response& res) {
                try {
                    serve::json(res, 200, watch::to_json(watch::collect()));
                } catch (...) {
                    failed(res, "Reading the watch");
                }
            },
            off_loop);
        server.http().get("/api/seen", [](const http::Request&, http::Response& res) {
            res.set_header("Allow", "POST");
            serve::json(res, 405, Json{{"ok", false}, {"error", "Mark the figures as seen with a POST from the overview page."}});
        });
        serve::PageServer* s = &server;
        server.http().post(
            "/api/seen",
            [s](const http::Request& req, http::Response& res) {
                // Same origin is checked before any route; a JSON body too, so no form from another
                // site is read as the owner's word.
                if (!serve::json_body(req))
                    return serve::json(res, 400, Json{{"ok", false},
                                                      {"error", "Send the request as JSON (Content-Type: application/json)."}});
                try {
                    std::lock_guard lock(s->writes());
                    watch::Snapshot seen = watch::mark_seen();
                    s->cache().invalidate({"overview"});
                    serve::json(res, 200, Json{{"ok", true}, {"at", seen.at}});
                } catch (...) {
                    failed(res, "Marking the figures as seen");
                }
            },
            MAX_SEEN_BODY, off_loop);
    };
}

}  // namespace brelvik::watch_routes
