// The `releases` console command: what is due in the window, one line a row, with the figure
// each release moves from.
#include <memory>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/numbers.hpp"
#include "markets/releases.hpp"

namespace brelvik::releases {
namespace {

// "Wed 29 Jul 2026", or the text as stored when it is no date.
std::string row_day(const std::string& iso) {
    auto day = dates::parse_iso(iso);
    if (!day) return iso;
    return fmt::format("{} {}", dates::weekday_name(*day), dates::short_date(*day));
}

int releases_command(bool refresh) {
    RunOptions options;
    options.refresh = refresh;
    Record record = run(options);
    if (record.rows.empty()) {
        say("Nothing scheduled in the window.");
        for (const std::string& e : record.errors) say("  {}", e);
        return 0;
    }
    for (const Row& row : record.rows) {
        std::string line = fmt::format("{}  ({:>3} days)  {}", row_day(row.date), row.in_days, row.label);
        if (!row.period.empty()) line += "  " + row.period;
        say("{}  [{}]", line, row.source);
        for (const std::string& id : row.moves) {
            auto found = record.last.find(id);
            if (found == record.last.end()) continue;
            const LastReading& r = found->second;
            say("    moving from {}: {}{} as at {}{}", r.label, fixed(r.value, r.dp), r.unit, r.asof, r.stale ? "  STALE" : "");
        }
    }
    say("\n{}", record.no_consensus);
    if (!record.errors.empty()) {
        say("\nCould not fetch:");
        for (const std::string& e : record.errors) say("  {}", e);
    }
    return 0;
}

}  // namespace

void install_command(CLI::App& root) {
    auto refresh = std::make_shared<bool>(false);
    CLI::App& cmd = add_command(root, "releases",
                                "The release calendar: ABS releases and RBA and FOMC decisions of the next 120 days",
                                [refresh] { return releases_command(*refresh); });
    cmd.add_flag("--refresh", *refresh, "fetch the calendars again instead of using the six hours' cache");
}

}  // namespace brelvik::releases
