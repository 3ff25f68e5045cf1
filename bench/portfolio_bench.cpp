// The statement of account for a long-lived account: 50,000 transactions over 300 symbols and
// fifteen years, with deposits, a few withdrawals, dividends and fees, in US dollars. One
// iteration is what the page server does for the portfolio page without live prices: populate
// portfolio.sqlite from the Ledger (parcels and disposals rebuilt), gather the figures, render
// the page. The account is generated from a fixed seed, so every run measures the same work.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "account/ledger.hpp"
#include "core/dates.hpp"
#include "pages/portfolio_page.hpp"
#include "portfolio/portfolio.hpp"
#include "portfolio/portfolio_run.hpp"
#include "tax/taxengine.hpp"
#include "bench_support.hpp"

namespace {

using namespace brelvik;
namespace fs = std::filesystem;
using bench::bench_root;

constexpr std::size_t TXNS = 50'000;

fxrates::Table rates() { return bench::trading_rates(); }
Ledger account() { return bench::trading_account(TXNS); }

void BM_PortfolioFigures(benchmark::State& state) {
    const fs::path& root = bench_root();
    const Ledger base = account();
    const fxrates::Table source = rates();
    portfolio::Options options;
    options.today = "2026-12-16";
    std::size_t rows = 0;
    for (auto _ : state) {
        Ledger ledger = base;  // round trips are derived afresh, as on every page build
        Json figures = portfolio::build_figures(ledger, source, options, root / "portfolio.sqlite");
        rows = figures["all"]["n"].get<std::size_t>();
        benchmark::DoNotOptimize(figures);
    }
    state.counters["positions"] = static_cast<double>(rows);
}
BENCHMARK(BM_PortfolioFigures)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The figures alone, over a database already filled: what the page costs beyond the tax engine.
void BM_PortfolioGather(benchmark::State& state) {
    const fs::path& root = bench_root();
    const Ledger base = account();
    const fxrates::Table source = rates();
    portfolio::Options options;
    options.today = "2026-12-16";
    Ledger filled = base;
    portfolio::build_figures(filled, source, options, root / "portfolio.sqlite");
    sqlite::Connection db = taxengine::open_db(root / "portfolio.sqlite");
    for (auto _ : state) {
        Ledger ledger = base;
        Json figures = portfolio::gather(db, source, ledger, options);
        benchmark::DoNotOptimize(figures);
    }
}
BENCHMARK(BM_PortfolioGather)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_PortfolioRender(benchmark::State& state) {
    const fs::path& root = bench_root();
    Ledger ledger = account();
    portfolio::Options options;
    options.today = "2026-12-16";
    Json figures = portfolio::build_figures(ledger, rates(), options, root / "portfolio.sqlite");
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string page = portfolio_page::render(figures);
        bytes = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PortfolioRender)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
