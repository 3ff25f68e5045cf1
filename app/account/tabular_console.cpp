/*
 * Console command that shows how a broker's CSV or spreadsheet would be imported, without
 * importing it. print_file reads the table and guesses a platform profile. It then proposes a
 * column mapping and reports the column found for each field, stopping if a required field is
 * still unmapped. Otherwise it shows the number and date conventions read from the cells, dry-runs
 * the conversion, and summarises imported, unreadable and left-out rows. print_profiles lists the
 * platform hints by region with their confidence tier.
 */
#include "account/tabular.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "web/embedded.hpp"

namespace fs = std::filesystem;

namespace brelvik::tabular {

namespace {

// Each hint shows its confidence tier padded to ten characters, with source and note cut to 60
// characters, then a legend for the three tiers; the exit code is always 0.
int print_profiles() {
    say("{} platform hints", PROFILES().size());
    for (const auto& [region, list] : profiles_by_region()) {
        say("");
        say("{}  ({})", region, list.size());
        for (const Profile* p : list) {
            say("  [{:<10}] {}", p->confidence, p->name);
            if (!p->source.empty()) say("      {}", truncate_utf8(p->source, 60));
            if (!p->note.empty()) say("      {}", truncate_utf8(p->note, 60));
        }
    }
    say("");
    say("verified   a real export from that platform has been read");
    say("documented column names from a published source");
    say("guessed    from memory; the reader is the only check");
    say("Every tier is confirmed by the reader before anything is imported.");
    return 0;
}

int print_file(const fs::path& path) {
    Table table = read_table(path);
    say("{}: {} rows, {} columns", path.filename().string(), table.rows.size(), table.columns.size());
    // The score is a fraction shown as a percentage: 0.75 prints "75% of its columns".
    auto [profile, score] = sniff_profile(table);
    if (profile)
        say("looks like : {}  ({:.0f}% of its columns)", profile->name, score * 100);
    else
        say("looks like : no profile matched");
    Mapping m = propose(table, profile);
    std::vector<std::string> missing = m.missing();
    for (const Field& f : FIELDS()) {
        auto found = m.columns.find(f.key);
        bool have = found != m.columns.end();
        bool needed = std::find(missing.begin(), missing.end(), f.key) != missing.end();
        std::string shown = have ? found->second : std::string("(not found)");
        // A price worked out from total and quantity, or a side carried by the sign of the units,
        // answers for a missing column, so that field is marked ok rather than needed.
        bool stands_in = false;  // something else answers for the missing column
        if (!have && f.key == "price" && m.price_derived()) {
            // at() is used, so price_derived() must only hold when both total and quantity are
            // mapped.
            shown = fmt::format("(worked out from {} and {})", m.columns.at("total"), m.columns.at("quantity"));
            stands_in = true;
        } else if (!have && f.key == "side" && m.sell_is_negative) {
            shown = "(the sign of the units)";
            stands_in = true;
        }
        // "[ok ]" means mapped or stood in for, "[!! ]" required and missing, and "[-  ]" optional
        // and absent.
        std::string mark = have || stands_in ? "[ok ]" : (needed ? "[!! ]" : "[-  ]");
        say("  {} {:<16}{}", mark, f.label, shown);
    }
    // An incomplete mapping is reported, not treated as failure, and to_ledger would throw on it
    // anyway.
    if (!missing.empty()) {
        std::string labels;
        for (const std::string& key : missing) labels += (labels.empty() ? "" : ", ") + field(key).label;
        say("Cannot import yet: {} still need a column.", labels);
        return 0;
    }
    Conventions seen = read_conventions(table, m);
    say("  Numbers    : decimal {}{}", m.decimal == ',' ? "comma" : "point",
        seen.number_example.empty() ? "" : fmt::format("  (as in {})", seen.number_example));
    say("  Dates      : {} first{}", m.dayfirst ? "day" : "month",
        seen.date_example.empty() ? "" : fmt::format("  (as in {})", seen.date_example));
    // The full conversion runs, but only its counts are printed and its ledger is discarded.
    Result r = to_ledger(table, m);
    say("Would import {} of {} rows", r.imported, r.rows);
    say("transactions {}   cash {}   positions {}", r.ledger.txns.size(), r.ledger.cash.size(),
        r.ledger.positions().size());
    if (!r.unclassified.empty()) {
        std::vector<std::pair<std::string, int>> by_count(r.unclassified.begin(), r.unclassified.end());
        // The most frequent types come first, and stable_sort keeps the map's order among equal
        // counts; only the top six are printed.
        std::stable_sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        say("Rows whose type could not be read:");
        for (std::size_t i = 0; i < by_count.size() && i < 6; ++i)
            say("  {:>6}  {}", by_count[i].second, by_count[i].first);
    }
    if (!r.left_out.empty()) {
        say("Rows left out:");
        for (const auto& [why, count] : r.left_out) say("  {:>6}  {}", count, why);
    }
    for (const std::string& problem : r.problems) say("Note: {}", problem);
    return 0;
}

}  // namespace

// The option and flag are static because the callback captures nothing and runs after
// install_command returns. --profiles takes precedence over a file, and with neither the usage
// text is printed and 0 returned.
void install_command(CLI::App& root) {
    static std::string file;
    static bool profiles = false;
    CLI::App& cmd = add_command(root, "tabular", "Propose a column mapping for a broker's CSV or spreadsheet", [] {
        if (profiles) return print_profiles();
        if (file.empty()) {
            say("usage: brelvik tabular FILE       propose a mapping for a CSV or spreadsheet and try it");
            say("       brelvik tabular --profiles list the platform hints");
            return 0;
        }
        return print_file(fs::path(file));
    });
    cmd.add_option("file", file, "a CSV or spreadsheet of transactions");
    cmd.add_flag("--profiles", profiles, "list the platform hints");
}

}  // namespace brelvik::tabular
