// The economy page from a warm cache: the record read back from `economy_cache.json` (written as
// a full fetch writes it: two curves, the RBA, ECB and BLS series, six market prices, five equity
// proxies with their half-year lines, and the macro record with four IMF series over five regions
// and eleven years, the depth table's readings and 400 days of US debt), its verdicts judged again
// against today, the five region records assembled, and the whole page rendered.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "core/dates.hpp"
#include "core/files.hpp"
#include "core/workspace.hpp"
#include "markets/economy.hpp"
#include "pages/economy_page.hpp"

namespace {

namespace economy = brelvik::economy;
namespace macro = brelvik::macro;
namespace dates = brelvik::dates;

// Each tenor's yield is 0.07 above the one before, starting from 3.4, so four tenors get 3.47,
// 3.54, 3.61 and 3.68, and every point carries the curve's own as-of date.
economy::Curve curve(const std::vector<std::pair<std::string, double>>& tenors, const std::string& asof) {
    economy::Curve c;
    c.asof = asof;
    double y = 3.4;
    for (const auto& [label, years] : tenors) c.points.push_back({label, years, y += 0.07, asof});
    return c;
}

// The value is fixed at 3.2 and the history holds twelve months, 2026-01 to 2026-12, at 3.01 to
// 3.12; the verdict comes from macro::judge on `period` and `budget`, as the record's readings are
// judged.
macro::Reading reading(std::string id, std::string label, std::string period, int budget) {
    macro::Reading r;
    r.id = std::move(id);
    r.label = std::move(label);
    r.unit = "%";
    r.value = 3.2;
    r.note = "A note that the page shows under the series' name, as long as the real ones.";
    r.source = "ABS " + r.id;
    r.budget = budget;
    for (int m = 1; m <= 12; ++m) r.history.push_back({fmt::format("2026-{:02}", m), 3.0 + m * 0.01});
    r.verdict = macro::judge(period, budget);
    return r;
}

// Builds a record with every part a full fetch fills, so the cache read back in the loop has a
// realistic size and shape.
economy::Record full_record() {
    economy::Record r;
    r.generated_iso = dates::now_local("%Y-%m-%d %H:%M");
    r.us_curve = curve({{"1 Mo", 1.0 / 12}, {"3 Mo", 0.25}, {"6 Mo", 0.5}, {"1 Yr", 1}, {"2 Yr", 2}, {"3 Yr", 3},
                        {"5 Yr", 5}, {"7 Yr", 7}, {"10 Yr", 10}, {"20 Yr", 20}, {"30 Yr", 30}},
                       "2026-12-15");
    // This as-of date is in day-month-year text, unlike the other curves' ISO dates.
    r.au.curve = curve({{"2 year", 2}, {"3 year", 3}, {"5 year", 5}, {"10 year", 10}}, "15-Dec-2026");
    for (const char* label : {"Inflation, year-ended", "Real GDP growth, year-ended", "Unemployment rate",
                              "Participation rate", "Consumer sentiment index"})
        r.au.series.push_back({label, 3.1, "%", 1, "30/09/2026", "G1"});
    // The cash rate holds only an error string and no figures.
    r.cash_rate.error = "NotImplementedError: the policy watch is not in this build";
    for (const char* id : {"au", "us", "eu", "jp", "cn"}) r.growth[id] = {1.8, "2025"};
    r.eu.curve = curve({{"2 year", 2}, {"5 year", 5}, {"10 year", 10}, {"30 year", 30}}, "2026-12-15");
    r.eu.series = {{"Inflation, HICP year-ended", 2.1, "%", 1, "2026-11", "ECB"},
                   {"Unemployment rate", 6.3, "%", 1, "2026-10", "ECB"}};
    r.eu.policy = economy::Policy{"ECB deposit facility rate", 2.0, "2026-12-15", "ECB"};
    r.us_macro = {{"Unemployment rate", 4.4, "%", 1, "November 2026", "BLS"},
                  {"Inflation, CPI year-ended", 2.9, "%", 1, "November 2026", "BLS"}};
    // Six market prices, all sharing the same figures; only the tickers differ.
    for (const char* t : {"AUDUSD=X", "DX-Y.NYB", "CL=F", "HG=F", "GC=F", "BHP"})
        r.markets.push_back({t, t, "Commodities", 2, 65.4, 1.2, -3.4, 8.9, "2026-12-16"});
    // Each equity proxy gets a 42-point spark line rising by 0.1 from 20.0 to 24.1.
    for (const char* t : {"EWA", "SPY", "VGK", "EWJ", "MCHI"}) {
        economy::Equity e{.price = 25.3, .r1m = 1.1, .r3m = 2.2, .r12m = 9.4, .from_high = -3.0, .asof = "2026-12-16"};
        for (int i = 0; i < 42; ++i) e.spark.push_back(20 + i * 0.1);
        r.equity[t] = e;
    }
    macro::Record& m = r.macro;
    m.ok = true;
    m.generated_iso = r.generated_iso;
    m.imf.boundary = 2026;
    for (const char* id : {"gdp", "inflation", "govdebt", "unemp"}) {
        macro::ImfSeries s{.id = id, .label = id, .unit = "%", .dp = 1, .indicator = "NGDP_RPCH"};
        for (const char* region : {"au", "us", "eu", "jp", "cn"}) {
            std::vector<macro::ImfPoint> points;
            // Eleven years per region; years before 2026 are observed and 2026 on are projected,
            // matching the boundary set above. Values cycle on y % 3: 2020 gives 2.4, 2021 gives
            // 2.8, 2022 gives 2.0.
            for (int y = 2020; y <= 2030; ++y) points.push_back({y, 2.0 + (y % 3) * 0.4, y < 2026 ? "observed" : "projected"});
            s.regions.emplace_back(region, std::move(points));
        }
        m.imf.series.push_back(std::move(s));
    }
    for (const char* id : {"wpi", "trimmed", "cpi", "unemp", "partic"}) m.abs.series.push_back(reading(id, id, "2026-10", 130));
    for (const char* region : {"au", "us", "jp", "cn"}) {
        // The OECD readings cover four regions; the euro area is listed as missing, with its
        // reason, below.
        macro::Reading o = reading("", "Leading indicator", "2026-10", 120);
        o.region = region;
        o.source = "OECD CLI";
        m.oecd.series.push_back(std::move(o));
    }
    m.oecd.missing = {{"eu", "The OECD publishes no euro-area aggregate for this indicator, only its member countries."}};
    m.eurostat.series = {reading("eu_conf", "Consumer confidence", "2026-11", 100),
                         reading("eu_prices_next", "Consumers' price expectations", "2026-11", 100)};
    macro::Debt debt;
    const brelvik::Date today = dates::today();
    // 401 daily points ending today; d counts down, so the values fall by 1e9 a day to 3.8e13 on
    // today's point, which becomes the current value.
    for (int d = 400; d >= 0; --d) debt.history.push_back({dates::iso(dates::add_days(today, -d)), 3.8e13 + d * 1e9});
    debt.value = debt.history.back().value;
    debt.trillions = 38.0;
    debt.verdict = macro::judge(debt.history.back().period, debt.budget);
    m.treasury = debt;
    // Regions are assembled before writing, so the cached record is complete as a fetch leaves it.
    r.regions = economy::assemble_regions(r);
    return r;
}

void BM_EconomyPageFromWarmCache(benchmark::State& state) {
    brelvik::bench::bench_root();
    const auto cache = brelvik::workspace::DEFAULT().path(economy::CACHE_FILE);
    // The cache is written once, outside the timed loop, stamped with the current time as its
    // fetch time.
    brelvik::Json written{{"fetched_at", static_cast<double>(std::time(nullptr))}, {"data", economy::to_json(full_record())}};
    brelvik::write_file_atomic(cache, written.dump());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // refresh is false, so the record is read back rather than fetched, and log output is
        // dropped.
        economy::Record record = economy::run({.refresh = false, .log = [](const std::string&) {}});
        // The regions are assembled again on every iteration, as a page build does after reading
        // the record back.
        record.regions = economy::assemble_regions(record);
        std::string html = brelvik::economy_page::page(record);
        bytes = html.size();
        benchmark::DoNotOptimize(html);
    }
    // Only the last iteration's page size is reported, in kilobytes of 1000 bytes.
    state.counters["page_kB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_EconomyPageFromWarmCache)->Unit(benchmark::kMillisecond);

}  // namespace
