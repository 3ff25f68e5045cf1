// The value history of a long account: 50,000 trades in 300 names over fifteen years (the
// generated trading account), sampled weekly, every share and crypto position valued at its
// daily close from a warm history_prices.json. Measured: reading the closes back from the cache,
// then the build of history.json's object and the time-weighted return over it.
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/workspace.hpp"
#include "portfolio/history.hpp"
#include "portfolio/portfolio.hpp"

namespace {

namespace history = brelvik::history;
namespace dates = brelvik::dates;
using brelvik::Date;

// Weekday closes for every symbol the account ever held, written as the cache holds them.
std::map<std::string, std::string> warm_cache(brelvik::Ledger& ledger) {
    std::map<std::string, std::string> symbols;
    for (const auto& p : brelvik::portfolio::build_positions(ledger))
        if (p.stream == "SHARES" || p.stream == "CRYPTO") symbols.emplace(p.symbol, p.stream);
    nlohmann::json series = nlohmann::json::object();
    int k = 0;
    for (const auto& [symbol, stream] : symbols) {
        nlohmann::json d = nlohmann::json::array(), p = nlohmann::json::array();
        double price = 10.0 + (k++ % 200);
        for (long day = 0; day <= brelvik::bench::DAYS + 30; ++day) {
            if (day % 7 >= 5) continue;
            d.push_back(dates::iso(dates::add_days(brelvik::bench::START, day)));
            price *= 1.0 + 0.0004 * ((day * 7 + k) % 11 - 5);
            p.push_back(brelvik::round_to(price, 8));  // as the fetch stores them
        }
        series[symbol] = {{"d", std::move(d)}, {"p", std::move(p)}};
    }
    brelvik::write_file_atomic(brelvik::workspace::DEFAULT().path(history::PRICES_FILE),
                               nlohmann::json{{"series", std::move(series)}}.dump());
    return symbols;
}

void BM_ValueHistory(benchmark::State& state) {
    brelvik::bench::bench_root();
    brelvik::Ledger ledger = brelvik::bench::trading_account(50'000);
    ledger.settle();  // paired once, as the loaded account arrives
    std::map<std::string, std::string> symbols = warm_cache(ledger);
    std::size_t points = 0;
    for (auto _ : state) {
        history::ClosesMap closes = history::fetch_history_prices(symbols, brelvik::bench::START, false);
        brelvik::Json h = history::build(ledger, closes);
        auto twr = history::twr(h["series"], ledger.dated_flows());
        points = h["series"].size();
        benchmark::DoNotOptimize(twr);
    }
    state.counters["symbols"] = static_cast<double>(symbols.size());
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_ValueHistory)->Unit(benchmark::kMillisecond);

// The two halves apart: the closes read back from the cache, and the build over them.
void BM_ReadCachedCloses(benchmark::State& state) {
    brelvik::bench::bench_root();
    brelvik::Ledger ledger = brelvik::bench::trading_account(50'000);
    std::map<std::string, std::string> symbols = warm_cache(ledger);
    for (auto _ : state) benchmark::DoNotOptimize(history::fetch_history_prices(symbols, brelvik::bench::START, false));
}
BENCHMARK(BM_ReadCachedCloses)->Unit(benchmark::kMillisecond);

void BM_BuildOverCloses(benchmark::State& state) {
    brelvik::bench::bench_root();
    brelvik::Ledger ledger = brelvik::bench::trading_account(50'000);
    ledger.settle();
    std::map<std::string, std::string> symbols = warm_cache(ledger);
    history::ClosesMap closes = history::fetch_history_prices(symbols, brelvik::bench::START, false);
    for (auto _ : state) benchmark::DoNotOptimize(history::build(ledger, closes));
}
BENCHMARK(BM_BuildOverCloses)->Unit(benchmark::kMillisecond);

}  // namespace
