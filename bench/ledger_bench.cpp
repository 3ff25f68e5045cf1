// The ledger's derivations over a long account: 100,000 transactions across a few hundred
// symbols and twenty years, with brokerage on every trade and the odd split or consolidation.
// The account is generated from a fixed seed, so every run measures the same work.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "account/ledger.hpp"
#include "core/dates.hpp"

namespace {

using namespace brelvik;

constexpr std::size_t TXNS = 100'000;
constexpr int SYMBOLS = 300;
constexpr long DAYS = 20 * 365;
constexpr std::size_t ACTION_EVERY = 2'500;  // about forty corporate actions in all

Ledger generated_account() {
    std::mt19937_64 rng(20240601);  // fixed output on every standard library
    auto below = [&](std::uint64_t n) { return rng() % n; };

    std::vector<std::string> symbols;
    std::vector<double> held(SYMBOLS, 0.0);
    std::vector<double> price(SYMBOLS);
    for (int s = 0; s < SYMBOLS; ++s) {
        symbols.push_back(fmt::format("S{:03}", s));
        price[s] = 5.0 + static_cast<double>(below(495));
    }

    const Date start = *dates::parse_iso("2005-01-03");
    Ledger account;
    account.broker = "bench";
    account.currency = "USD";
    account.txns.reserve(TXNS);
    for (std::size_t i = 0; i < TXNS; ++i) {
        std::string day = dates::iso(dates::add_days(start, static_cast<long>(i) * DAYS / static_cast<long>(TXNS)));
        auto s = static_cast<std::size_t>(below(SYMBOLS));
        // A slow random walk keeps prices positive and gives both gains and losses.
        price[s] = std::max(0.5, price[s] * (0.97 + static_cast<double>(below(61)) / 1000.0));
        double brokerage = static_cast<double>(below(1000)) / 100.0;

        Txn t{symbols[s], day, "BUY", 0.0, price[s], brokerage, "USD", 1.45, "SHARES", std::nullopt};
        if (i % ACTION_EVERY == ACTION_EVERY - 1 && held[s] > 0.0) {
            bool consolidate = below(3) == 0;
            t.txn_type = consolidate ? "CONSOLIDATION" : "SPLIT";
            t.price = 0.0;
            t.brokerage = 0.0;
            t.ratio = consolidate ? 10.0 : static_cast<double>(2 + below(2));
            held[s] = consolidate ? held[s] / *t.ratio : held[s] * *t.ratio;
            price[s] = consolidate ? price[s] * *t.ratio : price[s] / *t.ratio;
        } else if (held[s] > 0.0 && below(100) < 45) {
            // Sales take a fifth to all of the holding, so lots are consumed whole and in part.
            t.txn_type = "SELL";
            t.quantity = std::max(1.0, std::floor(held[s] * static_cast<double>(20 + below(81)) / 100.0));
            t.quantity = std::min(t.quantity, held[s]);
            held[s] -= t.quantity;
        } else {
            t.quantity = static_cast<double>(1 + below(200));
            held[s] += t.quantity;
        }
        account.txns.push_back(std::move(t));
    }
    return account;
}

const Ledger& account() {
    static const Ledger generated = generated_account();
    return generated;
}

void BM_RoundTrips(benchmark::State& state) {
    const Ledger& base = account();
    std::size_t trips = 0;
    for (auto _ : state) {
        // An account never settled pairs its sales afresh on every call.
        trips = base.round_trips().size();
        benchmark::DoNotOptimize(trips);
    }
    state.counters["txns"] = static_cast<double>(base.txns.size());
    state.counters["round_trips"] = static_cast<double>(trips);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(base.txns.size()));
}
BENCHMARK(BM_RoundTrips)->Unit(benchmark::kMillisecond);

void BM_OpenLots(benchmark::State& state) {
    const Ledger& base = account();
    std::optional<Ledger> fresh;
    std::size_t lots = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fresh.emplace(base);
        state.ResumeTiming();
        lots = fresh->open_lots().size();
        benchmark::DoNotOptimize(lots);
    }
    state.counters["txns"] = static_cast<double>(base.txns.size());
    state.counters["open_lots"] = static_cast<double>(lots);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(base.txns.size()));
}
BENCHMARK(BM_OpenLots)->Unit(benchmark::kMillisecond);

void BM_Positions(benchmark::State& state) {
    const Ledger& base = account();
    std::size_t positions = 0;
    for (auto _ : state) {
        positions = base.positions().size();
        benchmark::DoNotOptimize(positions);
    }
    state.counters["txns"] = static_cast<double>(base.txns.size());
    state.counters["positions"] = static_cast<double>(positions);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(base.txns.size()));
}
BENCHMARK(BM_Positions)->Unit(benchmark::kMillisecond);

}  // namespace
