/*
 * Finds an eToro statement workbook on disk, chooses the exchange-rate table for console use, and
 * registers the etoro_adapter command that reads the workspace's statement and prints its summary.
 * find_statement tries the given path first, then scans a fixed list of folders for .xlsx files.
 * console_table falls back to a default table when the workspace has no US-dollar rate file.
 */
#include "account/etoro_adapter.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace brelvik {

namespace fs = std::filesystem;

namespace etoro_adapter {

// ---- statement search -----------------------------------------------------------------------

std::optional<fs::path> find_statement(const std::optional<fs::path>& given) {
    std::error_code ec;
    // A given path is used only if it is a regular file; otherwise the search below runs anyway
    // after saying so.
    if (given && fs::is_regular_file(*given, ec)) return *given;
    if (given) say("  Not found: {}", given->string());

    // Search order is data folder, root, HOME's Downloads and Desktop (only when HOME is set),
    // working directory, app folder; the candidate list keeps this order.
    std::vector<fs::path> folders = {paths::DATA(), paths::ROOT()};
    if (const char* home = std::getenv("HOME")) {
        folders.push_back(fs::path(home) / "Downloads");
        folders.push_back(fs::path(home) / "Desktop");
    }
    folders.push_back(fs::current_path(ec));
    folders.push_back(paths::APP());
    std::vector<fs::path> seen, candidates;
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        // Folders that resolve to the same path are scanned once, for example when the working
        // directory is the data folder; if resolving fails the raw path is compared instead.
        fs::path canonical = fs::weakly_canonical(folder, ec);
        if (ec) canonical = folder;
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
        seen.push_back(canonical);
        std::vector<fs::path> here;
        // Listing stops at the first error and keeps what it found; names starting "~$" are
        // skipped.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (lower(it->path().extension().string()) == ".xlsx" && name.rfind("~$", 0) != 0 &&
                it->is_regular_file(ec))
                here.push_back(it->path());
        }
        // Resets the error so one unreadable folder does not cut short the next one's listing.
        ec.clear();
        // Sorted by file name within each folder only, so folder order still decides overall
        // order.
        std::sort(here.begin(), here.end(), [](const fs::path& x, const fs::path& y) { return x.filename() < y.filename(); });
        candidates.insert(candidates.end(), here.begin(), here.end());
    }
    std::vector<fs::path> named;
    for (const auto& c : candidates)
        if (lower(c.filename().string()).find("etoro") != std::string::npos) named.push_back(c);
    // Picks a file by itself only when exactly one candidate has "etoro" in its name,
    // case-insensitively; none or several falls through to the list.
    if (named.size() == 1) {
        say("  Using the eToro statement I found instead:");
        say("    {}", named.front().string());
        return named.front();
    }
    if (candidates.empty()) {
        say("  No .xlsx files found in this folder, Downloads or Desktop.");
        say("  Download your statement from eToro (Settings > Account >");
        say("  Documents > Account Statement) and put it in this folder.");
        return std::nullopt;
    }
    say("  Spreadsheets I can see — pass one of these:");
    // At most 15 candidates are printed.
    for (std::size_t i = 0; i < candidates.size() && i < 15; ++i)
        say("    brelvik etoro_import \"{}\" --fx fx_aud_usd.csv", candidates[i].string());
    return std::nullopt;
}

// Uses the workspace's USD rate file when it exists; otherwise a default-constructed table, which
// the message describes as a fixed 1.5 placeholder.
fxrates::Table console_table() {
    fs::path p = workspace::DEFAULT().path(fxrates::USD_FILE);
    std::error_code ec;
    if (fs::exists(p, ec)) {
        say("  Using {} for exchange rates.", p.filename().string());
        return fxrates::Table(std::nullopt, p);
    }
    say("  No fx_aud_usd.csv in the data folder: transactions carry a placeholder rate of 1.5 AUD/USD.");
    return fxrates::Table();
}

void install_command(CLI::App& root) {
    add_command(root, "etoro_adapter", "Read the data folder's eToro statement and summarise the account", [] {
        // The command exits with 1 when the workspace holds no statement, 0 after printing.
        auto statement = workspace::DEFAULT().statement();
        if (!statement) {
            say("No statement loaded.");
            return 1;
        }
        say("  Reading {}", statement->filename().string());
        Ledger account = build(*statement, console_table());
        ledger::print_summary(account);
        return 0;
    });
}

}  // namespace etoro_adapter
}  // namespace brelvik
