#pragma once
// What several benchmarks share: the process's peak memory, and the large generated eToro
// statement written once, out of process.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <malloc.h>

#include <algorithm>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "account/ledger.hpp"
#include "core/dates.hpp"
#include "fixtures/workbooks.hpp"
#include "feeds/fxrates.hpp"

namespace brelvik::bench {

// The data folder is fixed for the process once first used, so every benchmark of a program
// shares one root: a fresh temporary folder, set as BRELVIK_ROOT and removed at exit. The
// fetcher is held to loopback as under tests, so a measured build never waits on the network.
inline const std::filesystem::path& bench_root() {
    static const std::filesystem::path root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "brelvik-bench-XXXXXX").string();
        const char* dir = ::mkdtemp(pattern.data());
        if (!dir) std::abort();
        ::setenv("BRELVIK_ROOT", dir, 1);
        ::setenv("BRELVIK_TESTING", "1", 1);
        // The environment outlives every static, so the folder is found again at exit from there.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::getenv("BRELVIK_ROOT"), ignored);
        });
        return std::filesystem::path(dir);
    }();
    return root;
}

// Peak resident memory since the last reset, in MB (Linux: VmHWM, reset through clear_refs).
inline void reset_peak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double peak_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The fixture builder's 100,000 activity rows and 20,000 closed positions, written to `path` by
// a child process, so the writer's memory never shows in the figures of the one measuring.
inline void write_large_statement(const std::filesystem::path& path) {
    pid_t child = ::fork();
    if (child == 0) {
        testing::write_etoro(path, testing::large_statement(100'000, 20'000));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

// The generated trading account's shape.
inline constexpr int SYMBOLS = 300;
inline constexpr long DAYS = 15 * 365;
inline const Date START = *dates::parse_iso("2010-01-04");

// AUD per USD on every day the generated account trades, drifting between 1.25 and 1.55.
inline fxrates::Table trading_rates() {
    fxrates::Table t;
    auto& usd = t.series["USD"];
    for (long d = 0; d <= DAYS + 800; ++d) {
        usd.dates.push_back(dates::add_days(START, d - 30));
        usd.rates.push_back(1.25 + 0.3 * static_cast<double>(d % 1000) / 1000.0);
    }
    return t;
}

// An eToro-like account of `txns` trades in 300 names over fifteen years from 2010, with
// deposits, withdrawals, dividends and fees among them, the same for every run.
inline Ledger trading_account(std::size_t txns) {
    Ledger l;
    l.broker = "etoro";
    l.currency = "USD";
    std::mt19937_64 rng(20241216);
    auto below = [&](std::uint64_t n) { return rng() % n; };
    std::vector<double> held(SYMBOLS, 0.0), price(SYMBOLS);
    for (int s = 0; s < SYMBOLS; ++s) price[s] = 5.0 + static_cast<double>(below(300));
    for (std::size_t i = 0; i < txns; ++i) {
        std::string day = dates::iso(dates::add_days(START, static_cast<long>(i) * DAYS / static_cast<long>(txns)));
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

}  // namespace brelvik::bench
