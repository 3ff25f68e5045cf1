// The `macro` console command: the record as plain lines, projections marked as such.
#include <memory>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/numbers.hpp"
#include "markets/macro.hpp"

namespace brelvik::macro {
namespace {

// Bound by install_command to --refresh and --stale.
struct MacroArgs {
    bool refresh = false;
    bool stale = false;
};

std::string reading_line(const Reading& r) {
    // The value is always shown with one decimal whatever dp says, and the unit follows it with no
    // space, so 3.42 with unit "%" prints "3.4%".
    return fmt::format("  {:<34} {:>7}{}  as at {}{}", r.label, fixed(r.value, 1), r.unit, r.verdict.asof,
                       r.verdict.stale ? " STALE" : "");
}

// The heading is printed only before the first line that passes the filter, so an empty section,
// or one with nothing stale under --stale, prints nothing.
void print_readings(const char* heading, const std::vector<Reading>& readings, bool only_stale) {
    bool any = false;
    for (const Reading& r : readings) {
        if (only_stale && !r.verdict.stale) continue;
        if (!any) say("\n{}", heading);
        any = true;
        say("{}", reading_line(r));
    }
}

// Only the "au" region is shown; since points run by ascending year, observed ends as the latest
// measured year and projected as the furthest forecast, and every non-observed kind counts as a
// forecast.
void print_imf(const Imf& imf) {
    say("\nIMF, observed and projected");
    for (const ImfSeries& s : imf.series) {
        const std::vector<ImfPoint>* au = nullptr;
        for (const auto& [region, points] : s.regions)
            if (region == "au") au = &points;
        // A series without an au region is skipped.
        if (!au) continue;
        const ImfPoint* observed = nullptr;
        const ImfPoint* projected = nullptr;
        int forecasts = 0;
        for (const ImfPoint& p : *au) {
            if (p.kind == "observed") {
                observed = &p;
            } else {
                projected = &p;
                ++forecasts;
            }
        }
        if (observed)
            say("  {:<26} AU {}{}  {}  observed", s.label, fixed(observed->value, 1), s.unit, observed->year);
        if (projected)
            say("  {:<26} AU {}{}  {}  PROJECTED ({} forecast years)", s.label, fixed(projected->value, 1), s.unit,
                projected->year, forecasts);
    }
}

int macro_command(const MacroArgs& args) {
    RunOptions options;
    options.refresh = args.refresh;
    Record record = run(options);
    // IMF points carry no verdict, so --stale leaves the outlook out.
    if (!args.stale) print_imf(record.imf);
    print_readings("ABS", record.abs.series, args.stale);
    print_readings("Eurostat", record.eurostat.series, args.stale);
    // The leading indicators and the debt carry verdicts too, so a stale one is listed with the rest.
    print_readings("OECD composite leading indicator (100 = trend)", record.oecd.series, args.stale);
    // Under --stale the debt is shown only when its own verdict is stale.
    if (record.treasury && (!args.stale || record.treasury->verdict.stale))
        say("\nUS public debt  ${}tn  as at {}{}", fixed(record.treasury->trillions, 2), record.treasury->verdict.asof,
            record.treasury->verdict.stale ? " STALE" : "");
    // Fetch errors are listed even under --stale.
    if (!record.errors.empty()) {
        say("\nCould not fetch:");
        for (const std::string& e : record.errors) say("  {}", e);
    }
    // Returns 0 even when sources failed, since those failures are reported in the output rather
    // than through the exit status.
    return 0;
}

}  // namespace

void install_command(CLI::App& root) {
    // Shared so the flag targets outlive this function: the callback holds the same MacroArgs that
    // CLI11 fills in when it parses the flags.
    auto args = std::make_shared<MacroArgs>();
    CLI::App& cmd = add_command(root, "macro", "Macro series: the IMF outlook, ABS, OECD, Eurostat and US debt, with staleness",
                                [args] { return macro_command(*args); });
    cmd.add_flag("--refresh", args->refresh, "ignore the cache");
    cmd.add_flag("--stale", args->stale, "show only the series past their staleness budget");
}

}  // namespace brelvik::macro
