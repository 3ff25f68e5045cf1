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
#include "portfolio/portfolio.hpp"
#include "portfolio/portfolio_page.hpp"
#include "portfolio/portfolio_run.hpp"
#include "tax/taxengine.hpp"
#include "bench_support.hpp"

namespace {

using namespace brelvik;
namespace fs = std::filesystem;
using bench::bench_root;

constexpr std::size_t TXNS = 50'000;
constexpr int SYMBOLS = 300;
constexpr long DAYS = 15 * 365;
const Date START = *dates::parse_iso("2010-01-04");


fxrates::Table rates() {
    fxrates::Table t;
    auto& usd = t.series["USD"];
    for (long d = 0; d <= DAYS + 800; ++d) {
        usd.dates.push_back(dates::add_days(START, d - 30));
        usd.rates.push_back(1.25 + 0.3 * static_cast<double>(d % 1000) / 1000.0);
    }
    return t;
}

Ledger account() {
    Ledger l;
    l.broker = "etoro";
    l.currency = "USD";
    std::mt19937_64 rng(20241216);
    auto below = [&](std::uint64_t n) { return rng() % n; };
    std::vector<double> held(SYMBOLS, 0.0), price(SYMBOLS);
    for (int s = 0; s < SYMBOLS; ++s) price[s] = 5.0 + static_cast<double>(below(300));
    for (std::size_t i = 0; i < TXNS; ++i) {
        std::string day = dates::iso(dates::add_days(START, static_cast<long>(i) * DAYS / static_cast<long>(TXNS)));
        if (i % 100 == 0) {
            Cash deposit(day, "DEPOSIT", 2000.0, "USD", "Deposit");
            deposit.original = 2000.0 * 1.4;
            deposit.original_currency = "AUD";
            deposit.method = i % 300 == 0 ? "PayPal" : "CreditCard";
            l.cash.push_back(deposit);
        }
        if (i % 5000 == 4999) l.cash.emplace_back(day, "WITHDRAWAL", -1500.0, "USD", "Withdrawal");
        if (i % 40 == 7) l.cash.emplace_back(day, "DIVIDEND", static_cast<double>(below(5000)) / 100.0, "USD", "Dividend");
        if (i % 25 == 3) l.cash.emplace_back(day, "FEE", -static_cast<double>(below(300)) / 100.0, "USD", "Overnight fee");

        auto s = static_cast<std::size_t>(below(SYMBOLS));
        price[s] = std::max(0.5, price[s] * (0.97 + static_cast<double>(below(61)) / 1000.0));
        Txn t;
        t.symbol = fmt::format("S{:03}", s);
        t.trade_date = day;
        t.price = price[s];
        t.trade_currency = "USD";
        t.fx_rate = 1.4;
        t.stream = s % 10 == 0 ? "CRYPTO" : "SHARES";
        t.brokerage = static_cast<double>(below(500)) / 100.0;
        if (held[s] > 0.0 && below(5) < 2) {
            t.txn_type = "SELL";
            t.quantity = std::max(held[s] * 0.5, 0.001);
            held[s] -= t.quantity;
        } else {
            t.txn_type = "BUY";
            t.quantity = 1.0 + static_cast<double>(below(100));
            held[s] += t.quantity;
        }
        l.txns.push_back(std::move(t));
    }
    return l;
}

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
