#include "core/account_data.hpp"

#include <fnmatch.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "core/paths.hpp"

namespace brelvik::account_data {

namespace fs = std::filesystem;

namespace {

// The account's reports, by pattern, in this order; any other file in the reports folder is
// not the account's.
constexpr std::array<std::string_view, 5> REPORT_PATTERNS = {"Tax working papers*.pdf", "Portfolio analysis*.pdf",
                                                             "disposals_cgt.csv", "parcels_open.csv", "*.html"};

struct Words {
    std::string_view name;
    std::string_view what;
    std::string_view cost;
};
constexpr std::array<Words, 11> NAMED = {{
    {"portfolio.sqlite", "Your positions, tax parcels and decision journal.",
     "Your holdings, performance, tax position and decision journal all go. Rebuilt automatically from the "
     "statement, EXCEPT the journal, which is yours and cannot be re-derived."},
    {"demo.sqlite", "A scratch database the tax engine's demo writes.", "Nothing is lost; the demo rebuilds it."},
    {"summary.json", "The headline figures the overview reads.",
     "The overview will be blank until the portfolio rebuilds."},
    {"history.json", "Your account value over time.", "The equity curve goes; it rebuilds from the statement."},
    {"history_cache.json", "Working data behind that history.", "Working data. Rebuilds silently."},
    {"history_prices.json", "Prices for the holdings in your history.",
     "Historical prices go. They re-fetch, which takes a few minutes."},
    {"lookthrough.json", "What the funds you hold actually hold.",
     "Look-through concentration goes until the next portfolio build."},
    {"benchmark_cache.json", "Index comparisons, computed from your cash flows.",
     "Index comparisons re-compute on the next build."},
    {"last_seen.json", "What the software has already shown you.", "Everything is treated as unseen again."},
    {"settings.json", "Your experience level and display preferences.",
     "Your level and display preferences reset to default."},
    {"webview", "Your theme and refresh preferences.", "Theme and refresh preferences reset."},
}};

const Words* named(std::string_view name) {
    for (const Words& w : NAMED)
        if (w.name == name) return &w;
    return nullptr;
}

bool is_workbook(std::string_view name) { return name.size() > 5 && name.substr(name.size() - 5) == ".xlsx"; }

fs::path reports_or_default(const fs::path& reports) { return reports.empty() ? paths::REPORTS() : reports; }

// The owned entry called `name`, or nothing.
std::optional<fs::path> owned_named(std::string_view name, const Workspace& ws, const fs::path& reports) {
    for (const fs::path& p : owned(ws, reports))
        if (p.filename().string() == name) return p;
    return std::nullopt;
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

[[noreturn]] void zip_failed(zip_t* z, std::string_view doing) {
    throw OSError(fmt::format("Could not write the export archive ({}: {}).", doing, zip_strerror(z)));
}

void add_file(zip_t* z, const fs::path& source, const std::string& entry) {
    // A length of -1 reads to the end of the file (older libzip has no name for it).
    zip_source_t* src = zip_source_file(z, source.c_str(), 0, -1);
    if (!src) zip_failed(z, source.filename().string());
    zip_int64_t index = zip_file_add(z, entry.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(src);
        zip_failed(z, entry);
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
}

}  // namespace

NotOwned::NotOwned(std::string_view name) : KeyError(fmt::format("'{}' is not a file this account owns", name)) {}

std::vector<fs::path> owned(const Workspace& ws, const fs::path& reports_given) {
    std::vector<fs::path> out;
    auto add = [&out](const fs::path& p) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    std::error_code ec;
    std::vector<std::string_view> user(workspace::USER.begin(), workspace::USER.end());
    std::sort(user.begin(), user.end());
    for (std::string_view name : user) {
        fs::path p = ws.user_file(name);
        if (fs::exists(p, ec)) add(p);
    }
    if (auto statement = ws.statement()) add(*statement);
    for (const fs::path& p : ws.superseded()) add(p);
    for (const fs::path& p : ws.imported_sources())
        if (fs::exists(p, ec)) add(p);

    const fs::path reports = reports_or_default(reports_given);
    try {
        std::vector<std::string> names;
        if (fs::is_directory(reports, ec))
            for (const auto& entry : fs::directory_iterator(reports))
                if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (std::string_view pattern : REPORT_PATTERNS) {
            const std::string glob(pattern);
            for (const std::string& name : names)
                if (fnmatch(glob.c_str(), name.c_str(), 0) == 0) add(reports / name);
        }
    } catch (const fs::filesystem_error&) {
        // The reports cannot be listed: the account's other files still are.
    }
    return out;
}

std::string describe(std::string_view name) {
    if (const Words* w = named(name)) return std::string(w->what);
    if (is_workbook(name)) return "Your broker statement, as you provided it.";
    return "Account data.";
}

std::string impact(std::string_view name) {
    if (const Words* w = named(name)) return std::string(w->cost);
    if (is_workbook(name))
        return "Everything on every page except the World section is derived from this. Delete it and the portfolio, "
               "tax, behaviour and cost pages have nothing to show until you upload a statement again. This is the "
               "file to delete if you want the software to hold nothing about your money.";
    return "Some derived figures will be unavailable until rebuilt.";
}

std::uintmax_t size_of(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        auto n = fs::file_size(path, ec);
        return ec ? 0 : n;
    }
    std::uintmax_t total = 0;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    return total;
}

std::vector<std::string> kept() {
    std::vector<std::string> names(workspace::SHARED.begin(), workspace::SHARED.end());
    std::sort(names.begin(), names.end());
    return names;
}

Exported export_archive(const fs::path& destination, const Workspace& ws, const fs::path& reports) {
    std::error_code ec;
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
    const std::vector<fs::path> files = owned(ws, reports);
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> z(zip_open(destination.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!z) {
        zip_error_t why;
        zip_error_init_with_code(&why, error);
        std::string text = zip_error_strerror(&why);
        zip_error_fini(&why);
        throw OSError(fmt::format("Could not write the export archive at {} ({}).", destination.string(), text));
    }
    Json listed = Json::array();
    for (const fs::path& p : files) {
        const std::string name = p.filename().string();
        if (fs::is_directory(p, ec)) {
            for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->is_regular_file(ec))
                    add_file(z.get(), it->path(), name + "/" + fs::relative(it->path(), p).generic_string());
        } else {
            add_file(z.get(), p, name);
        }
        listed.push_back(Json{{"name", name}, {"bytes", size_of(p)}, {"what", describe(name)}});
    }
    Json manifest{{"exported", dates::now_local("%Y-%m-%dT%H:%M:%S")},
                  {"account", ws.name},
                  {"files", std::move(listed)},
                  {"not_included", kept()},
                  {"note", NOT_INCLUDED_NOTE}};
    // The buffer must outlive zip_close, which is when libzip reads it.
    const std::string text = manifest.dump(2);
    zip_source_t* src = zip_source_buffer(z.get(), text.data(), text.size(), 0);
    if (!src || zip_file_add(z.get(), "MANIFEST.json", src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        if (src) zip_source_free(src);
        zip_failed(z.get(), "MANIFEST.json");
    }
    if (zip_close(z.get()) != 0) zip_failed(z.get(), "closing");
    z.release();
    Exported out;
    out.path = destination;
    out.files = files.size();
    out.bytes = size_of(destination);
    out.manifest = std::move(manifest);
    return out;
}

Deleted delete_one(std::string_view name, const Workspace& ws, const fs::path& reports) {
    auto path = owned_named(name, ws, reports);
    if (!path) throw NotOwned(name);
    Deleted out;
    out.name = std::string(name);
    std::error_code ec;
    fs::remove_all(*path, ec);
    if (ec) {
        out.error = ec.message();
        return out;
    }
    out.deleted = true;
    out.impact = impact(name);
    return out;
}

Wiped delete_all(bool confirm, const Workspace& ws, const fs::path& reports) {
    Wiped out;
    out.kept = kept();
    const std::vector<fs::path> files = owned(ws, reports);
    if (!confirm) {
        for (const fs::path& p : files) {
            const std::string name = p.filename().string();
            out.would_delete.push_back(Planned{name, size_of(p), describe(name)});
        }
        return out;
    }
    out.deleted = true;
    for (const fs::path& p : files) {
        std::error_code ec;
        fs::remove_all(p, ec);
        if (ec) out.failed.emplace_back(p.filename().string(), ec.message());
        else out.removed.push_back(p.filename().string());
    }
    return out;
}

fs::path downloads_dir() {
    const char* home = std::getenv("HOME");
    fs::path base = home && *home ? fs::path(home) : fs::current_path();
    std::error_code ec;
    if (fs::is_directory(base / "Downloads", ec)) return base / "Downloads";
    return base;
}

fs::path unique_name(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    fs::path first = folder / std::string(name);
    if (!fs::exists(first, ec)) return first;
    const fs::path n(name);
    const std::string stem = n.stem().string(), suffix = n.extension().string();
    for (int k = 2; k < 500; ++k) {
        fs::path candidate = folder / fmt::format("{} ({}){}", stem, k, suffix);
        if (!fs::exists(candidate, ec)) return candidate;
    }
    return first;
}

}  // namespace brelvik::account_data
