#pragma once
// Whose file is each data file: the same for every account (shared), one account's own
// (user), or the installation's (app). The classification is data in three fixed sets, so
// every call site says which kind of file it touches and deletion and export can list
// exactly one account's files. A name nobody classified is an error, never a default.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/errors.hpp"

namespace brelvik {

// A data file name in no set. A lookup failure, so it is a KeyError to anyone who catches those.
class Unclassified : public KeyError {
public:
    using KeyError::KeyError;
    std::string kind() const override { return "Unclassified"; }
};

namespace workspace {

inline constexpr std::array<std::string_view, 14> SHARED = {
    "fx_rates.csv", "fx_aud_usd.csv", "world_geo.json", "world_map.json", "macro_cache.json",
    "world_cache.json", "policy_cache.json", "prices_cache.json", "economy_cache.json",
    "releases_cache.json", "sentiment_cache.json", "ticker_overrides.csv", "annotations_cache.json",
    "world_equity_cache.json"};
inline constexpr std::array<std::string_view, 14> USER = {
    "webview", "demo.sqlite", "history.json", "summary.json", "accounts.json", "baseline.json",
    "settings.json", "last_seen.json", "lookthrough.json", "portfolio.sqlite", "history_cache.json",
    "history_prices.json", "benchmark_cache.json", "import_manifest.json"};
// instance_token: what the running server answers on /api/health, so the launcher knows its own;
// server.lock: held by the one server of the data folder, with its port (frame/serve).
inline constexpr std::array<std::string_view, 4> APP = {"desktop.log", "_health.sqlite", "instance_token",
                                                        "server.lock"};
inline constexpr std::size_t KNOWN_COUNT = SHARED.size() + USER.size() + APP.size();

// Prefixes of a set-aside statement: replaced, not yet accepted, a spreadsheet's lock file.
inline constexpr std::array<std::string_view, 3> SUPERSEDED = {"previous-", ".incoming-", "~$"};
// Every suffix an upload may have: a statement of any of them is the owner's data, listed,
// fingerprinted and deleted as the others are.
inline constexpr std::array<std::string_view, 6> IMPORT_SUFFIXES = {".xlsx", ".xls", ".xlsm", ".csv", ".tsv", ".txt"};

// Every classified name, in set order.
std::vector<std::string_view> KNOWN();

}  // namespace workspace

// One account's view of the data files.
struct Workspace {
    std::filesystem::path user_root;
    std::filesystem::path shared_root;
    std::filesystem::path app_root;  // equal to shared_root when not given
    std::string name = "default";    // first half of the page cache key

    Workspace(std::filesystem::path user, std::filesystem::path shared,
              std::optional<std::filesystem::path> app = std::nullopt, std::string name = "default");

    // "shared", "user" or "app"; Unclassified for any other name.
    static std::string kind(std::string_view filename);

    std::filesystem::path path(std::string_view filename) const;
    std::filesystem::path user_file(std::string_view filename) const;
    std::filesystem::path shared_file(std::string_view filename) const;

    // The newest *.xlsx in user_root that is not a set-aside copy, or nothing.
    std::optional<std::filesystem::path> statement() const;
    // What the account's figures are read from, as a fingerprint: the name, size and
    // modification time of every import file and of the import register in user_root. A file
    // replaced by hand changes it.
    std::string account_stamp() const;
    // Set-aside statement copies in user_root, sorted by path.
    std::vector<std::filesystem::path> superseded() const;
    // Source files of mapped imports listed by the import register; empty on any failure, and
    // empty in a program that carries no register (see `workspace::set_import_register`).
    std::vector<std::filesystem::path> imported_sources() const;
    std::optional<std::filesystem::path> imported_source() const;

    // Creates the three roots (errors ignored) and returns the same workspace.
    const Workspace& ensure() const;

    // "Workspace('<name>', user=<user_root>, shared=<shared_root>)", for logs.
    std::string text() const;
};

namespace workspace {

// The workspace every module uses: OWNER(), or SAMPLE() while the sample account is loaded
// (paths::sample_mode). Both live for the whole run, so a reference taken before a switch
// still names the account it was taken for.
const Workspace& DEFAULT();
// The owner's: all three roots at the owner's data folder, name "default".
const Workspace& OWNER();
// The sample account's: its own data folder for its files and rates, the owner's data folder
// for the installation's files (the log, the instance token), name "sample", so cached pages
// of the two never mix.
const Workspace& SAMPLE();

// A workspace for one account that shares the common data; its folders exist on return.
Workspace for_account(const std::filesystem::path& account_root,
                      std::optional<std::filesystem::path> shared_root = std::nullopt,
                      const std::string& name = "");

// The import register lives above this layer (account/accounts) and hands its file list in
// when it is linked into the program: the workspace answers for every account's files without
// knowing how a register is kept.
using ImportRegister = std::vector<std::filesystem::path> (*)(const Workspace&);
void set_import_register(ImportRegister files);

// The classification as the console command prints it; returns the exit status.
int print_classification(const Workspace& ws);

void install_command(CLI::App& root);

}  // namespace workspace
}  // namespace brelvik
