// The overview from warm caches: summary.json, the market-mood, economy, policy and annotations
// caches and a seen snapshot in the data folder, as the other builds and a "Mark as seen" leave
// them. A visit collects them all (the watch included) and renders the page.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "core/dates.hpp"
#include "core/files.hpp"
#include "core/workspace.hpp"
#include "markets/economy.hpp"
#include "markets/overview.hpp"
#include "markets/policy.hpp"
#include "markets/watch.hpp"
#include "pages/overview_page.hpp"

namespace {

namespace dates = brelvik::dates;
using brelvik::Json;

// Dates are counted from today, so the meeting schedule below stays ahead of whatever day the
// benchmark runs.
brelvik::Date ahead(long n) { return dates::add_days(dates::today(), n); }

// Each cache file goes into the default workspace's folder under its plain name, serialised
// without indentation.
void write(std::string_view name, const Json& body) {
    brelvik::write_file_atomic(brelvik::workspace::DEFAULT().path(name), body.dump());
}
// Stamps the wrapped data with the current local time, so every cache written through it looks
// just fetched.
Json cache(Json data) { return Json{{"fetched_at", dates::now_local("%Y-%m-%dT%H:%M:%S")}, {"data", std::move(data)}}; }

brelvik::economy::Record economy_record() {
    brelvik::economy::Record r;
    r.generated_iso = dates::now_local("%Y-%m-%d %H:%M");
    // One yield runs through both curves: the eleven US points climb by 0.07 from 3.47 to 4.17,
    // then the three Australian points fall by 0.05 to 4.12, 4.07 and 4.02.
    double y = 3.4;
    for (const auto& [label, years] : std::vector<std::pair<std::string, double>>{
             {"1 Mo", 1.0 / 12}, {"3 Mo", 0.25}, {"6 Mo", 0.5}, {"1 Yr", 1}, {"2 Yr", 2}, {"3 Yr", 3}, {"5 Yr", 5},
             {"7 Yr", 7}, {"10 Yr", 10}, {"20 Yr", 20}, {"30 Yr", 30}})
        r.us_curve.points.push_back({label, years, y += 0.07, "2026-12-15"});
    for (const auto& [label, years] : std::vector<std::pair<std::string, double>>{{"2 year", 2}, {"5 year", 5}, {"10 year", 10}})
        r.au.curve.points.push_back({label, years, y -= 0.05, "15-Dec-2026"});
    // The four Australian series share one value, 3.1 percent.
    for (const char* label : {"Inflation, year-ended", "Real GDP growth, year-ended", "Unemployment rate", "Participation rate"})
        r.au.series.push_back({label, 3.1, "%", 1, "30/09/2026", "G1"});
    // All six market rows carry the same figures and the Currencies group, whatever their label.
    for (const auto& [label, ticker] : std::vector<std::pair<std::string, std::string>>{
             {"AUD/USD", "AUDUSD=X"}, {"EUR/USD", "EURUSD=X"}, {"USD/JPY", "JPY=X"}, {"Gold", "GC=F"}, {"Oil", "CL=F"},
             {"Copper", "HG=F"}})
        r.markets.push_back({label, ticker, "Currencies", 4, 0.6512, 0.4, -1.2, 3.1, "2026-12-15"});
    return r;
}

brelvik::policy::Record policy_record() {
    brelvik::policy::Record r;
    r.generated_iso = dates::now_local("%Y-%m-%d %H:%M");
    r.cash_rate.value = 3.60;
    r.cash_rate.asof = "2026-11-04";
    // Six meetings each, 42 days apart, starting 12 days ahead for the RBA and 20 for the FOMC.
    for (long d : {12, 54, 96, 138, 180, 222}) r.schedule.rba.dates.push_back(dates::iso(ahead(d)));
    for (long d : {20, 62, 104, 146, 188, 230}) r.schedule.fomc.dates.push_back(dates::iso(ahead(d)));
    // Thirty feed items share one title and differ only in the number ending their link.
    for (int i = 0; i < 30; ++i)
        r.feeds.push_back({"A press release about the monetary policy decision, as long as real titles run",
                           "https://www.example.org/media/" + std::to_string(i), "2026-12-01", "01 Dec 2026", "RBA",
                           "Reserve Bank of Australia"});
    return r;
}

// Runs bench_root, then creates the workspace folder before any cache is written into it, since
// every write below goes there.
void warm_caches() {
    brelvik::bench::bench_root();
    brelvik::workspace::DEFAULT().ensure();
    write("summary.json", Json{{"generated_iso", "2026-12-15 09:00"}, {"bank_aud", 40000.0}, {"equity_aud", 51234.5},
                               {"aud_gain", 11234.5}, {"aud_gain_pct", 28.1}, {"xirr", 0.0734}, {"n_open", 14},
                               {"threshold_n", 2}, {"threshold_saving", 812.4},
                               {"best_benchmark", {{"name", "Vanguard S&P 500"}, {"xirr", 0.091}, {"gap", -1234.5}}},
                               {"currency", "USD"}});
    Json areas = Json::array();
    // Nineteen areas with identical statistics, one for each area on the markets page.
    for (int i = 0; i < 19; ++i)
        areas.push_back({{"label", "Area " + std::to_string(i)}, {"ticker", "T" + std::to_string(i)}, {"group", "Regions"},
                         {"stats", {{"r1m", 1.2}, {"r3m", -2.5}, {"r12m", 14.0}, {"from_high", -3.1}, {"vol", 18.0}}}});
    write("sentiment_cache.json", cache({{"ok", true},
                                         {"cnn", {{"score", 22}, {"rating", "extreme fear"}}},
                                         {"crypto", {{"score", 61}, {"rating", "greed"}}},
                                         {"areas", std::move(areas)}}));
    write("economy_cache.json", cache(brelvik::economy::to_json(economy_record())));
    write("policy_cache.json", cache(brelvik::policy::to_json(policy_record(), false)));
    write("annotations_cache.json", cache({{"fed", {{"ok", true}, {"latest", 4.5}}}}));
    // The seen snapshot differs from the cached figures: equity 50,000 against 51,234.5 in the
    // summary, cash rate 3.85 against 3.60 in the policy cache.
    brelvik::watch::Snapshot seen{{{"equity_aud", 50000}, {"cash_rate", 3.85}, {"us10y", 4.0}}, "2026-12-01 08:00"};
    brelvik::watch::mark_seen(seen);
}

// The caches are written once before the loop; each iteration collects them and renders the page,
// and the counter keeps the size of the last page.
void BM_OverviewFromWarmCaches(benchmark::State& state) {
    warm_caches();
    std::size_t bytes = 0;
    for (auto _ : state) {
        brelvik::overview::Collected c = brelvik::overview::collect();
        std::string page = brelvik::overview_page::page(c);
        bytes = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["page_kB"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_OverviewFromWarmCaches)->Unit(benchmark::kMillisecond);

}  // namespace
