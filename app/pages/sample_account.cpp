#include "pages/sample_account.hpp"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "account/brokers.hpp"
#include "account/sample_statement.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "core/write_lock.hpp"
#include "frame/http_server.hpp"
#include "tax/jurisdiction.hpp"

namespace brelvik::sample_account {

namespace fs = std::filesystem;

namespace {

// The sample's folder as it stands, checked: a real folder directly in ROOT, or nothing there.
// A link in its place could point anywhere, and deleting "the sample" must never reach beyond it.
bool sample_folder_present() {
    const fs::path& folder = paths::SAMPLE();
    std::error_code ec;
    fs::file_status status = fs::symlink_status(folder, ec);
    if (status.type() == fs::file_type::not_found) return false;
    if (ec) throw OSError(fmt::format("Could not look at {}: {}.", folder.string(), ec.message()));
    if (status.type() != fs::file_type::directory)
        throw OSError(fmt::format("{} is not a folder Brelvik made (it is a link or a file), so it was left alone. "
                                  "Move it out of the way, then try again.",
                                  folder.string()));
    if (fs::canonical(folder).parent_path() != fs::canonical(paths::ROOT()))
        throw OSError(fmt::format("{} does not resolve inside {}, so it was left alone.", folder.string(),
                                  paths::ROOT().string()));
    return true;
}

void account_changed(serve::PageServer& server) {
    server.cache().invalidate_all();
    brokers::forget_cached();
    server.rebuild().start();
}

void answer(http::Response& res, const char* doing, void (*step)(), serve::PageServer& server, const char* go) {
    try {
        {
            std::lock_guard guard(server.writes());
            step();
            account_changed(server);
        }
        serve::json(res, 200, Json{{"ok", true}, {"go", go}});
    } catch (...) {
        auto failure = std::current_exception();
        log_fault(doing, failure);
        serve::json(res, 500, Json{{"ok", false},
                                   {"error", fmt::format("{}: {}", kind_of(failure), truncate_utf8(message_of(failure), 300))}});
    }
}

}  // namespace

void load() {
    sample_folder_present();  // refuses a link or a file in its place before anything is written
    const Workspace& sample = workspace::SAMPLE();
    sample_statement::write(sample, dates::today());
    jurisdiction::set_to("AU", sample);
    paths::set_sample_mode(true);
}

void remove() {
    bool present = sample_folder_present();
    paths::set_sample_mode(false);
    if (!present) return;
    // remove_all deletes links inside the folder as links, never what they point to.
    fs::remove_all(paths::SAMPLE());
}

serve::Extension routes() {
    return [](serve::PageServer& server) {
        serve::PageServer* s = &server;
        auto off_loop = [](const http::Request&) { return true; };
        auto route = [s, off_loop](const char* path, const char* doing, void (*step)(), const char* go) {
            s->http().post(
                path,
                [s, doing, step, go](const http::Request& req, http::Response& res) {
                    // Same origin is checked before any route; a JSON body too, so no form from
                    // another site is read as a command.
                    if (!serve::json_body(req))
                        return serve::json(res, 400, Json{{"ok", false},
                                                          {"error", "Send the request as JSON (Content-Type: application/json)."}});
                    answer(res, doing, step, *s, go);
                },
                1024, off_loop);
        };
        route("/api/sample/load", "Loading the sample account", &load, "portfolio.html");
        route("/api/sample/remove", "Removing the sample account", &remove, "accounts.html");
    };
}

void install_command(CLI::App& root) {
    static bool take_away = false;
    auto& cmd = add_command(root, "demo", "Load a made-up sample account to try every page (--remove takes it away)", [] {
        std::lock_guard guard(owner_writes());
        if (take_away) {
            remove();
            say("  The sample account is gone; {} shows your own account again.", BRAND);
            return 0;
        }
        load();
        say("  Loaded the sample account (made-up figures) into {}.", paths::SAMPLE().string());
        say("  Every page shows it, marked as a sample, until you remove it: brelvik demo --remove");
        return 0;
    });
    cmd.add_flag("--remove", take_away, "Remove the sample account and show your own again");
}

}  // namespace brelvik::sample_account
