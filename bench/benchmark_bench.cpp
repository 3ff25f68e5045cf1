// The index counterfactual at the size of a long, busy account: 2,000 deposits (with a
// withdrawal every tenth) over twenty years, replayed into three funds of twenty years of daily
// closes each: one quoted in AUD, one in USD converted at each deposit's own rate, one in pence.
// History comes in already read, as it does from the cache; what is measured is the replay, the
// final valuation and the XIRR of each fund.
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/dates.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "feeds/fxrates.hpp"
#include "portfolio/benchmark.hpp"
#include "bench_support.hpp"

namespace {

using brelvik::Date;
namespace dates = brelvik::dates;
namespace fxrates = brelvik::fxrates;
namespace counterfactual = brelvik::benchmark;  // not Google Benchmark's namespace

constexpr int DEPOSITS = 2000;
constexpr int YEARS = 20;

struct Inputs {
    std::vector<counterfactual::Deposit> deposits;
    std::vector<counterfactual::Series> funds;
    fxrates::Table rates;
    Date today;
};

Inputs make_inputs() {
    Inputs in;
    std::mt19937_64 rng(21);
    std::normal_distribution<double> step(0.0003, 0.011);
    in.today = *dates::parse_iso("2026-06-30");
    Date first = dates::add_days(in.today, -365L * YEARS);
    long days = dates::days_between(first, in.today);

    // Weekday closes for each fund, and a daily AUD rate for USD and GBP.
    std::vector<Date> trading;
    for (long d = 0; d <= days; ++d)
        if ((d % 7) < 5) trading.push_back(dates::add_days(first, d));
    for (double start : {40.0, 90.0, 5000.0}) {
        std::vector<double> closes;
        double p = start;
        for (std::size_t i = 0; i < trading.size(); ++i) closes.push_back(p *= 1.0 + step(rng));
        in.funds.emplace_back(trading, closes);
    }
    for (const char* code : {"USD", "GBP"}) {
        fxrates::Series s;
        double r = code[0] == 'U' ? 1.35 : 1.9;
        for (const Date& d : trading) {
            s.dates.push_back(d);
            s.rates.push_back(r *= 1.0 + step(rng) * 0.3);
        }
        in.rates.series[code] = s;
    }
    for (int k = 0; k < DEPOSITS; ++k) {
        Date on = dates::add_days(first, 3 + static_cast<long>(k) * (days - 10) / DEPOSITS);
        in.deposits.push_back({dates::iso(on), 200.0 + static_cast<double>(rng() % 3000), k % 10 == 9});
    }
    return in;
}

void BM_Simulate(::benchmark::State& state) {
    const Inputs in = make_inputs();
    const char* quotes[] = {"AUD", "USD", "GBp"};
    for (auto _ : state) {
        for (std::size_t f = 0; f < in.funds.size(); ++f) {
            auto r = counterfactual::simulate(in.deposits, in.funds[f], quotes[f], in.rates, in.today);
            ::benchmark::DoNotOptimize(r);
        }
    }
    state.counters["deposits"] = DEPOSITS;
    state.counters["closes_per_fund"] = static_cast<double>(in.funds[0].size());
}
BENCHMARK(BM_Simulate)->Unit(::benchmark::kMillisecond);

// What a page build does within twelve hours of the last fetch: the cached closes of the three
// default funds read back, then the replay and the comparison record.
void BM_RunFromCache(::benchmark::State& state) {
    brelvik::bench::bench_root();
    const Inputs in = make_inputs();
    brelvik::Json series = brelvik::Json::object(), currency = brelvik::Json::object();
    const char* quotes[] = {"AUD", "USD", "GBp"};
    for (std::size_t f = 0; f < counterfactual::BENCHMARKS.size(); ++f) {
        brelvik::Json closes = brelvik::Json::object();
        for (std::size_t i = 0; i < in.funds[f].size(); ++i) closes[dates::iso(in.funds[f].dates()[i])] = in.funds[f].values()[i];
        std::string ticker(counterfactual::BENCHMARKS[f].ticker);
        series[ticker] = std::move(closes);
        currency[ticker] = quotes[f];
    }
    brelvik::Json file = {{"fetched_at", static_cast<double>(std::time(nullptr))}, {"start", "2000-01-01"},
                          {"series", std::move(series)}, {"currency", std::move(currency)}};
    brelvik::write_file_atomic(brelvik::workspace::DEFAULT().path(counterfactual::CACHE_FILE), file.dump());
    for (auto _ : state) {
        brelvik::Json r = counterfactual::run(in.deposits, 500000.0, in.rates, {}, false, {}, in.today);
        if (r["ok"] != true) state.SkipWithError("the comparison failed");
        ::benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RunFromCache)->Unit(::benchmark::kMillisecond);

}  // namespace
