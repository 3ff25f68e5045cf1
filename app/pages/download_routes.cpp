#include "pages/download_routes.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "core/account_data.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "feeds/fxrates.hpp"
#include "frame/browser.hpp"
#include "frame/http_server.hpp"
#include "pages/pages.hpp"
#include "tax/analysis_report.hpp"
#include "tax/jurisdiction.hpp"

namespace brelvik::download_routes {

namespace fs = std::filesystem;
using http::Request;
using http::Response;

namespace {

constexpr std::size_t MAX_ASK = 4096;

// An answer the route wants the owner to read, with its status.
struct Refusal {
    int status;
    std::string error;
};

// The newest file in the reports folder whose name matches `pattern`.
std::optional<fs::path> newest_report(const std::string& pattern) {
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    std::error_code ec;
    if (!fs::is_directory(paths::REPORTS(), ec)) return best;
    for (const auto& entry : fs::directory_iterator(paths::REPORTS(), ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const std::string name = entry.path().filename().string();
        if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
        auto when = entry.last_write_time(ec);
        if (!best || when > best_time) best = entry.path(), best_time = when;
    }
    return best;
}

// A copy in the Downloads folder under a free name, modification time kept.
fs::path copy_out(const fs::path& source) {
    fs::path target = account_data::unique_name(account_data::downloads_dir(), source.filename().string());
    fs::copy_file(source, target, fs::copy_options::none);
    fs::last_write_time(target, fs::last_write_time(source));
    return target;
}

fs::path deliver(const std::string& what, const std::string& file) {
    if (what == "data") {
        fs::path target = account_data::unique_name(account_data::downloads_dir(), account_data::EXPORT_NAME);
        return account_data::export_archive(target).path;
    }
    if (what == "taxpdf") {
        const std::string key = jurisdiction::key();
        const std::string pattern =
            key == "AU" ? std::string("Tax working papers FY*.pdf") : fmt::format("Tax working papers * {}.pdf", key);
        std::optional<fs::path> found;
        // A page offering one year's papers names that file; it is taken only when it is one of
        // the reports for where the owner files, and only from the reports folder.
        if (!key.empty() && !file.empty()) {
            if (fnmatch(pattern.c_str(), file.c_str(), 0) == 0) found = resolve_inside(paths::REPORTS(), file);
        } else if (!key.empty()) {
            found = newest_report(pattern);
        }
        if (!found)
            throw Refusal{404, "No tax report has been built for where you file. Open the tax page once and it is "
                               "generated."};
        return copy_out(*found);
    }
    if (what == "report") {
        constexpr const char* NO_ACCOUNT = "Import an account first - the report is built from your statement.";
        if (!pages::_has_account()) throw Refusal{404, NO_ACCOUNT};
        std::optional<Ledger> ledger;
        try {
            ledger.emplace(accounts::require());
        } catch (const NoStatement&) {
            throw Refusal{404, NO_ACCOUNT};
        }
        // Gathered afresh, as the portfolio page's builder gathers them: another page's cached
        // figures may be older than the account.
        fs::path pdf = quiet([&] {
            return analysis_report::write_for(*ledger, fxrates::default_rates(), paths::REPORTS(),
                                              workspace::DEFAULT().path("portfolio.sqlite"));
        });
        return copy_out(pdf);
    }
    if (what == "mock") {
        fs::path mock = paths::REPORTS() / "mock-statement.xlsx";
        std::error_code ec;
        if (!fs::is_regular_file(mock, ec)) throw Refusal{404, "No mock statement built."};
        return copy_out(mock);
    }
    throw Refusal{400, fmt::format("Nothing called '{}'.", what)};
}

Json form_of(const Request& req) {
    Json form = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    return form.is_object() ? form : Json::object();
}

std::string text_of(const Json& form, const char* key) {
    auto it = form.find(key);
    return it != form.end() && it->is_string() ? it->get<std::string>() : "";
}

void download(const Request& req, Response& res) {
    const Json form = form_of(req);
    const std::string what = text_of(form, "what");
    try {
        fs::path path = deliver(what, text_of(form, "file"));
        serve::json(res, 200, Json{{"ok", true}, {"path", path.string()}, {"folder", path.parent_path().string()},
                                   {"name", path.filename().string()}, {"bytes", account_data::size_of(path)}});
    } catch (const Refusal& r) {
        serve::json(res, r.status, Json{{"ok", false}, {"error", r.error}});
    } catch (const std::exception& e) {
        serve::json(res, 500, Json{{"ok", false}, {"error", describe(e)}});
    }
}

void reveal(const Request& req, Response& res) {
    const std::string asked = text_of(form_of(req), "path");
    const fs::path downloads = account_data::downloads_dir();
    std::error_code ec;
    // Resolved with every link followed, then required to lie inside Downloads: a path is
    // outside input, and the file manager is started on whatever it names.
    fs::path wanted = fs::weakly_canonical(fs::path(asked), ec);
    fs::path root = fs::weakly_canonical(downloads, ec);
    auto rel = wanted.lexically_relative(root);
    if (asked.empty() || rel.empty() || rel.native().starts_with("..") || rel == ".")
        return serve::json(res, 400, Json{{"ok", false}, {"error", "Outside Downloads."}});
    if (!fs::exists(wanted, ec)) return serve::json(res, 404, Json{{"ok", false}, {"error", "Gone."}});
    if (!reveal_in_file_manager(wanted))
        return serve::json(res, 500, Json{{"ok", false}, {"error", "The file manager could not be started."}});
    serve::json(res, 200, Json{{"ok", true}});
}

}  // namespace

serve::Extension routes() {
    return [](serve::PageServer& server) {
        auto always = [](const Request&) { return true; };
        // The page server answers only requests addressed to 127.0.0.1 or localhost, so writing
        // into the owner's Downloads is already a local-only facility.
        server.http().post("/api/download", download, MAX_ASK, always);
        server.http().post("/api/reveal", reveal, MAX_ASK, always);
    };
}

}  // namespace brelvik::download_routes
