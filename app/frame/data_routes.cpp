#include "frame/data_routes.hpp"

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/account_data.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "frame/http_server.hpp"
#include "frame/serve.hpp"

namespace brelvik::serve {

namespace fs = std::filesystem;
using http::Request;
using http::Response;

namespace {

// Deleting and exporting are a write and a read of the owner's whole record: a page of another
// site must never trigger either. A POST must name our own origin (a missing Origin is refused
// here, unlike the other writes), and a GET must not come from another site.
bool own_origin(const PageServer& server, const Request& req) {
    return req.has_header("Origin") && server.same_site(req);
}
bool not_from_another_site(const Request& req) {
    std::string site = req.get_header_value("Sec-Fetch-Site");
    return site != "cross-site" && site != "same-site";
}

Json listing() {
    Json files = Json::array();
    for (const fs::path& p : account_data::owned()) {
        const std::string name = p.filename().string();
        files.push_back(Json{{"name", name},
                             {"bytes", account_data::size_of(p)},
                             {"what", account_data::describe(name)},
                             {"impact", account_data::impact(name)}});
    }
    return Json{{"files", std::move(files)}, {"kept", account_data::kept()}};
}

// A folder only this process's user can enter, under an unguessable name, removed with
// everything in it when this goes out of scope.
class PrivateFolder {
public:
    PrivateFolder() {
        std::string pattern = (fs::temp_directory_path() / "brelvik-export-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw OSError("Could not make a private folder for the export.");
        path_ = pattern;  // mkdtemp creates it with mode 0700
    }
    ~PrivateFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void delete_route(PageServer& server, const Request& req, Response& res) {
    if (!own_origin(server, req)) return json(res, 403, Json{{"ok", false}, {"error", "Forbidden: cross-site request."}});
    if (!json_body(req))
        return json(res, 400, Json{{"ok", false}, {"error", "This request was not JSON, so nothing was deleted."}});
    Json form = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (!form.is_object()) form = Json::object();
    const bool everything = form.value("everything", false) == true;
    const Json name_field = form.contains("name") ? form["name"] : Json();
    const std::string name = name_field.is_string() ? name_field.get<std::string>() : "";

    Json answer;
    int status = 200;
    std::lock_guard writes(server.writes());
    // Builds in flight finish first and everything built before the deletion goes, so nothing
    // can write the deleted account back.
    server.cache().exclusive([&] {
        if (everything) {
            account_data::Wiped w = account_data::delete_all(true);
            Json failed = Json::array();
            for (const auto& [file, why] : w.failed) failed.push_back(Json{{"name", file}, {"error", why}});
            answer = Json{{"ok", w.failed.empty()},
                          {"removed", w.removed},
                          {"failed", std::move(failed)},
                          {"kept", w.kept},
                          {"message", fmt::format("Removed {} files. Shared reference data (exchange rates, the world "
                                                  "map) is untouched \xE2\x80\x94 it is public and contains nothing "
                                                  "about you.",
                                                  w.removed.size())}};
            if (!w.failed.empty()) {
                status = 500;
                answer["error"] = fmt::format("{} could not be removed: {}", w.failed.size(), w.failed.front().second);
            }
            return;
        }
        if (name.empty()) {
            status = 400;
            answer = Json{{"ok", false}, {"error", "No file named."}};
            return;
        }
        try {
            account_data::Deleted d = account_data::delete_one(name);
            if (!d.deleted) {
                status = 500;
                answer = Json{{"ok", false}, {"error", d.error}};
                return;
            }
            answer = Json{{"ok", true}, {"removed", Json::array({d.name})}, {"impact", d.impact},
                          {"message", "Deleted " + d.name + "."}};
        } catch (const account_data::NotOwned& e) {
            status = 400;
            answer = Json{{"ok", false}, {"error", e.what()}};
        }
    });
    json(res, status, answer);
}

void export_route(const Request& req, Response& res) {
    if (!not_from_another_site(req)) return text(res, 403, "Forbidden: cross-site request.");
    PrivateFolder folder;
    account_data::Exported e = account_data::export_archive(folder.path() / account_data::EXPORT_NAME);
    auto bytes = std::make_shared<const std::string>(read_file(e.path));
    res.status = 200;
    res.set_content(bytes, "application/zip");
    res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", account_data::EXPORT_NAME));
    res.set_header("Cache-Control", "no-store");
}

}  // namespace

void install_data_routes(PageServer& server) {
    http::Server& s = server.http();
    auto always = [](const Request&) { return true; };
    s.get("/api/data", [](const Request&, Response& res) { json(res, 200, listing()); }, always);
    s.get("/api/data/export", export_route, always);
    s.post("/api/data/delete", [&server](const Request& req, Response& res) { delete_route(server, req, res); },
           64 * 1024, always);
}

}  // namespace brelvik::serve
