// Live prices at the sizes a long-held account reaches: 300 open holdings valued from a warm
// quote cache (what every portfolio build after the first does for fifteen minutes), and 300
// chart answers of two years each read into one table of closes (what the value history and the
// benchmark ask for). The answers are shaped as the service sends them: every quote column, the
// volumes and the adjusted closes, prices written as the float values the service serves.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "portfolio/live_prices.hpp"
#include "feeds/market_data.hpp"
#include "feeds/yahoo_chart.hpp"
#include "bench_support.hpp"

namespace {

using namespace brelvik;
namespace fs = std::filesystem;
using bench::bench_root;

constexpr int HOLDINGS = 300;
constexpr int BARS = 504;  // two years of trading days


std::string ticker(int k) { return fmt::format("T{:03}", k); }

// One two-year answer: the service's prices are single-precision values printed in full.
std::string answer(std::mt19937_64& rng) {
    std::normal_distribution<double> step(0.0, 0.012);
    double p = 20.0 + static_cast<double>(rng() % 400);
    std::string stamps, open, high, low, close, volume, adj;
    long t = 1672756200;
    for (int i = 0; i < BARS; ++i) {
        p *= 1.0 + step(rng);
        auto f = [](double x) { return static_cast<double>(static_cast<float>(x)); };
        const char* sep = i == 0 ? "" : ",";
        stamps += fmt::format("{}{}", sep, t + 86400L * (i + 2 * (i / 5)));
        open += fmt::format("{}{}", sep, f(p * 0.998));
        high += fmt::format("{}{}", sep, f(p * 1.011));
        low += fmt::format("{}{}", sep, f(p * 0.989));
        close += fmt::format("{}{}", sep, f(p));
        volume += fmt::format("{}{}", sep, 100000 + rng() % 50000000);
        adj += fmt::format("{}{}", sep, f(p * 0.97));
    }
    return fmt::format(
        R"({{"chart":{{"result":[{{"meta":{{"currency":"USD","symbol":"X","exchangeName":"NMS","instrumentType":"EQUITY",)"
        R"("firstTradeDate":345479400,"regularMarketTime":1735851601,"gmtoffset":-18000,"timezone":"EST",)"
        R"("exchangeTimezoneName":"America/New_York","regularMarketPrice":{},"dataGranularity":"1d","range":"2y"}},)"
        R"("timestamp":[{}],"indicators":{{"quote":[{{"open":[{}],"high":[{}],"low":[{}],"close":[{}],"volume":[{}]}}],)"
        R"("adjclose":[{{"adjclose":[{}]}}]}}}}],"error":null}}}})",
        p, stamps, open, high, low, close, volume, adj);
}

void BM_ReadChartAnswers(benchmark::State& state) {
    std::mt19937_64 rng(20261217);
    std::vector<std::string> answers;
    std::size_t bytes = 0;
    for (int k = 0; k < HOLDINGS; ++k) {
        answers.push_back(answer(rng));
        bytes += answers.back().size();
    }
    for (auto _ : state) {
        market_data::Closes table;
        for (int k = 0; k < HOLDINGS; ++k) table.put(ticker(k), yahoo_chart::read(answers[static_cast<std::size_t>(k)], false));
        benchmark::DoNotOptimize(table);
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadChartAnswers)->Unit(benchmark::kMillisecond);

void BM_WarmValuation(benchmark::State& state) {
    bench_root();
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    Json quotes = Json::object();
    live_prices::Streams streams;
    for (int k = 0; k < HOLDINGS; ++k) {
        streams[ticker(k)] = "SHARES";
        quotes[ticker(k)] = Json{{"yahoo", ticker(k)}, {"price_native", 10.0 + k}, {"currency", "USD"},
                                 {"price_usd", 10.0 + k}, {"prev_close", 9.5 + k}, {"day_pct", 1.25},
                                 {"unit_multiplier", 1.0}, {"asof", "2026-12-17T01:00:00+00:00"},
                                 {"cached_epoch", now}};
    }
    write_file_atomic(workspace::DEFAULT().path(live_prices::CACHE_FILE),
                      Json{{"fetched_epoch", now}, {"quotes", quotes}}.dump(1));
    live_prices::FetchOptions quiet;
    quiet.verbose = false;
    for (auto _ : state) {
        live_prices::Priced priced = live_prices::fetch(streams, quiet);
        double total = 0.0;
        for (const auto& [symbol, stream] : streams) total += live_prices::value(12.5, symbol, priced.quotes).value_or(0.0);
        if (priced.quotes.size() != HOLDINGS) state.SkipWithError("the cache did not answer");
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_WarmValuation)->Unit(benchmark::kMillisecond);

}  // namespace
