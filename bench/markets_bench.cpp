// The markets page's price statistics: the nineteen areas and the three extra series (RSP, the
// VIX and its three-month curve) from two years of daily closes each, weekdays for funds and
// every day for Bitcoin. Measured: `markets::areas_from` (every area's returns, high, averages,
// volatility and trend, then the VIX curve and breadth), and the page rendered from the record.
#include <cmath>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "core/dates.hpp"
#include "markets/markets.hpp"
#include "pages/markets_page.hpp"

namespace {

namespace markets = brelvik::markets;
namespace dates = brelvik::dates;

std::map<std::string, markets::Series, std::less<>> two_years() {
    std::map<std::string, markets::Series, std::less<>> out;
    const brelvik::Date last = *dates::parse_iso("2026-05-01");
    int k = 0;
    auto add = [&](std::string_view ticker, bool every_day) {
        markets::Series s;
        double price = 20.0 + 7 * k++;
        for (long back = 730; back >= 0; --back) {
            brelvik::Date d = dates::add_days(last, -back);
            if (!every_day && std::chrono::weekday(std::chrono::sys_days(d)).iso_encoding() > 5) continue;
            price *= 1.0 + 0.004 * std::sin(static_cast<double>(back * (k + 3)) / 17.0);
            s.dates.push_back(d);
            s.closes.push_back(price);
        }
        out[std::string(ticker)] = std::move(s);
    };
    for (const auto& a : markets::AREAS) add(a.ticker, a.ticker == "BTC-USD");
    for (auto t : markets::EXTRAS) add(t, false);
    return out;
}

void BM_AreaStatistics(benchmark::State& state) {
    auto series = two_years();
    for (auto _ : state) {
        brelvik::Json found = markets::areas_from(series);
        benchmark::DoNotOptimize(found);
    }
    state.counters["series"] = static_cast<double>(series.size());
}
BENCHMARK(BM_AreaStatistics)->Unit(benchmark::kMillisecond);

void BM_MarketsPage(benchmark::State& state) {
    brelvik::Json record = markets::areas_from(two_years());
    record["ok"] = true;
    record["generated_iso"] = "2026-05-01 14:05";
    record["cnn"] = {{"score", 22.4}, {"rating", "Extreme Fear"}, {"components", brelvik::Json::array()}};
    record["crypto"] = {{"score", 72}, {"rating", "Greed"}};
    record["exposure"] = markets::exposure({{"VOO", 6000}, {"NVDA", 3000}, {"XYZ", 1000}}, {{"XYZ", "CFD"}});
    for (auto _ : state) {
        std::string html = markets::page(record);
        benchmark::DoNotOptimize(html);
    }
}
BENCHMARK(BM_MarketsPage)->Unit(benchmark::kMillisecond);

}  // namespace
