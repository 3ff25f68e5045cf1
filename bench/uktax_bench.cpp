// United Kingdom matching over a long account: 100,000 transactions over 500 symbols and twenty
// years in pounds, with the odd split and consolidation. Trades are frequent enough that many
// sales meet a purchase on the same day or within the thirty days after. The account is
// generated from a fixed seed, so every run measures the same work.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "account/ledger.hpp"
#include "core/dates.hpp"
#include "feeds/fxrates.hpp"
#include "tax/ukpack.hpp"
#include "tax/uktax.hpp"

namespace {

using namespace brelvik;

constexpr std::size_t TXNS = 100'000;
constexpr int SYMBOLS = 500;
constexpr long DAYS = 20 * 365;
constexpr std::size_t ACTION_EVERY = 2'000;

Ledger make_account() {
    Ledger l;
    l.broker = "imported";
    l.currency = "GBP";
    l.txns.reserve(TXNS);
    std::mt19937_64 rng(20250406);
    auto below = [&](std::uint64_t n) { return rng() % n; };
    std::vector<double> held(SYMBOLS, 0.0), price(SYMBOLS);
    std::vector<std::string> symbols;
    for (int s = 0; s < SYMBOLS; ++s) {
        symbols.push_back(fmt::format("S{:03}", s));
        price[s] = 0.5 + static_cast<double>(below(5000)) / 100.0;
    }
    const Date start = *dates::parse_iso("2005-04-06");
    for (std::size_t i = 0; i < TXNS; ++i) {
        auto s = static_cast<std::size_t>(below(SYMBOLS));
        price[s] = std::max(0.05, price[s] * (0.97 + static_cast<double>(below(61)) / 1000.0));
        Txn t;
        t.symbol = symbols[s];
        t.trade_date = dates::iso(dates::add_days(start, static_cast<long>(i) * DAYS / static_cast<long>(TXNS)));
        t.trade_currency = "GBP";
        t.price = price[s];
        t.brokerage = static_cast<double>(below(1200)) / 100.0;
        if (i % ACTION_EVERY == ACTION_EVERY - 1 && held[s] > 0.0) {
            bool split = below(2) == 0;
            t.txn_type = split ? "SPLIT" : "CONSOLIDATION";
            t.price = t.brokerage = 0.0;
            t.ratio = split ? 2.0 : 10.0;
            held[s] = split ? held[s] * 2.0 : held[s] / 10.0;
            price[s] = split ? price[s] / 2.0 : price[s] * 10.0;
        } else if (held[s] > 0.0 && below(100) < 45) {
            t.txn_type = "SELL";
            t.quantity = std::min(held[s], std::max(1.0, std::floor(held[s] * static_cast<double>(20 + below(81)) / 100.0)));
            held[s] -= t.quantity;
        } else {
            t.txn_type = "BUY";
            t.quantity = static_cast<double>(1 + below(500));
            held[s] += t.quantity;
        }
        l.txns.push_back(std::move(t));
    }
    return l;
}

const Ledger& account() {
    static const Ledger l = make_account();
    return l;
}

// Every symbol's history matched: units scaled for later splits, the three passes, the pools.
void BM_FromLedger(benchmark::State& state) {
    const Ledger& l = account();
    std::size_t rows = 0, slices = 0, pools = 0;
    for (auto _ : state) {
        uktax::AccountResult r = uktax::from_ledger(l);
        rows = slices = 0;
        for (const auto& [symbol, list] : r.by_symbol) {
            rows += list.size();
            for (const auto& row : list) slices += row.matches.size();
        }
        pools = r.pools.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["disposals"] = static_cast<double>(rows);
    state.counters["slices"] = static_cast<double>(slices);
    state.counters["pools"] = static_cast<double>(pools);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(TXNS));
}
BENCHMARK(BM_FromLedger)->Unit(benchmark::kMillisecond);

// The pack's record, matching included: rows with their slices, every year chained, the pools.
void BM_Gather(benchmark::State& state) {
    const Ledger& l = account();
    fxrates::Table none;
    for (auto _ : state) benchmark::DoNotOptimize(ukpack::gather(l, none));
}
BENCHMARK(BM_Gather)->Unit(benchmark::kMillisecond);

}  // namespace
