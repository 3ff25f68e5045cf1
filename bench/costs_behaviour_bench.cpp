// The Costs and Behaviour pages' figures for a long-lived account: 100,000 transactions over 300
// symbols and fifteen years, with deposits, withdrawals, dividends and overnight fees, in US
// dollars. Both pages are computed on every request, so what is measured is a request's work
// after the account is loaded: the two records, their placings and sentences, and the pages.
// The account is generated from a fixed seed, so every run measures the same work.
#include <string>

#include <benchmark/benchmark.h>

#include "account/ledger.hpp"
#include "pages/behaviour_page.hpp"
#include "pages/costs_page.hpp"
#include "portfolio/behaviour.hpp"
#include "portfolio/costs.hpp"
#include "bench_support.hpp"

namespace {

using namespace brelvik;

constexpr std::size_t TXNS = 100'000;

// The account with its round trips paired once, as a broker that supplies them (eToro) hands it in.
const Ledger& paired() {
    static const Ledger account = [] {
        bench::bench_root();
        Ledger l = bench::trading_account(TXNS);
        l.settle();
        return l;
    }();
    return account;
}

void BM_CostsRecord(benchmark::State& state) {
    const Ledger& account = paired();
    std::size_t lines = 0;
    for (auto _ : state) {
        Json record = costs::gather(account);
        lines = record["lines"].size();
        benchmark::DoNotOptimize(record);
    }
    state.counters["cash_rows"] = static_cast<double>(account.cash.size());
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_CostsRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BehaviourRecord(benchmark::State& state) {
    Ledger account = paired();
    for (auto _ : state) {
        Json record = behaviour::gather(account);
        benchmark::DoNotOptimize(record);
    }
    state.counters["round_trips"] = static_cast<double>(account.trades.size());
}
BENCHMARK(BM_BehaviourRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both records with what the pages add to them (placings, sentences) and both pages rendered:
// one visit to each page once the account is loaded.
void BM_BothPages(benchmark::State& state) {
    Ledger account = paired();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string a = costs_page::render(costs_page::data(costs::gather(account)));
        std::string b = behaviour_page::render(behaviour_page::data(behaviour::gather(account)));
        bytes = a.size() + b.size();
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BothPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// A trade log whose broker supplies no round trips (a mapped import) has them paired by FIFO
// on every load; this is the behaviour record with that pairing included, for scale.
void BM_BehaviourRecordPairingFirst(benchmark::State& state) {
    const Ledger base = bench::trading_account(TXNS);
    for (auto _ : state) {
        state.PauseTiming();
        Ledger account = base;
        state.ResumeTiming();
        Json record = behaviour::gather(account);
        benchmark::DoNotOptimize(record);
        state.PauseTiming();
        account = Ledger{};  // freeing the copy is no part of the request's figures
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BehaviourRecordPairingFirst)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
