// Rebuilding parcels and disposals from a long transaction log: 100,000 transactions over 500
// symbols and twenty years, in AUD and USD, with the odd split, consolidation and return of
// capital. The log is generated from a fixed seed into a database file in a temporary folder,
// so every run measures the same work, commit to disk included.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/dates.hpp"
#include "core/sqlite.hpp"
#include "tax/taxengine.hpp"

namespace {

using namespace brelvik;
namespace te = brelvik::taxengine;

constexpr std::size_t TXNS = 100'000;
constexpr int SYMBOLS = 500;
constexpr long DAYS = 20 * 365;
constexpr std::size_t ACTION_EVERY = 2'000;

std::filesystem::path make_log() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brelvik-bench-XXXXXX").string();
    const char* dir = ::mkdtemp(pattern.data());
    if (!dir) std::abort();
    std::filesystem::path file = std::filesystem::path(dir) / "portfolio.sqlite";

    sqlite::Connection db = te::open_db(file);
    sqlite::Transaction tx(db);
    te::add_account(db, 1, "Bench", "Broker");
    std::mt19937_64 rng(20240601);
    auto below = [&](std::uint64_t n) { return rng() % n; };

    std::vector<std::string> symbols;
    std::vector<double> held(SYMBOLS, 0.0), price(SYMBOLS);
    std::vector<std::string> last_day(SYMBOLS);
    for (int s = 0; s < SYMBOLS; ++s) {
        symbols.push_back(fmt::format("S{:03}", s));
        te::add_instrument(db, symbols.back(), "ASX", symbols.back(), s % 3 == 0 ? "USD" : "AUD");
        price[s] = 5.0 + static_cast<double>(below(495));
    }
    const Date start = *dates::parse_iso("2005-01-03");
    for (std::size_t i = 0; i < TXNS; ++i) {
        auto s = static_cast<std::size_t>(below(SYMBOLS));
        price[s] = std::max(0.5, price[s] * (0.97 + static_cast<double>(below(61)) / 1000.0));
        te::LogRow r;
        r.symbol = symbols[s];
        r.trade_date = dates::iso(dates::add_days(start, static_cast<long>(i) * DAYS / static_cast<long>(TXNS)));
        r.txn_type = "BUY";
        r.price = price[s];
        r.brokerage = static_cast<double>(below(1000)) / 100.0;
        bool usd = s % 3 == 0;
        r.trade_currency = usd ? "USD" : "AUD";
        r.fx_rate = usd ? 1.3 + static_cast<double>(below(30)) / 100.0 : 1.0;
        // A corporate action runs first on its day, so it goes only where the symbol has no
        // earlier row that day: the generated holdings then match the engine's replay.
        bool first_today = last_day[s] != r.trade_date;
        last_day[s] = r.trade_date;
        if (i % ACTION_EVERY == ACTION_EVERY - 1 && held[s] > 0.0 && first_today) {
            int kind = static_cast<int>(below(3));
            r.brokerage = 0.0;
            if (kind == 0) {
                r.txn_type = "RETURN_OF_CAPITAL";
                r.price = price[s] * 0.02;
            } else {
                r.txn_type = kind == 1 ? "SPLIT" : "CONSOLIDATION";
                r.price = 0.0;
                r.ratio = kind == 1 ? 2.0 : 10.0;
                held[s] = kind == 1 ? held[s] * 2.0 : held[s] / 10.0;
                price[s] = kind == 1 ? price[s] / 2.0 : price[s] * 10.0;
            }
        } else if (held[s] > 0.0 && below(100) < 45) {
            r.txn_type = "SELL";
            r.quantity = std::min(held[s], std::max(1.0, std::floor(held[s] * static_cast<double>(20 + below(81)) / 100.0)));
            held[s] -= r.quantity;
        } else {
            r.quantity = static_cast<double>(1 + below(200));
            held[s] += r.quantity;
        }
        te::add_transaction(db, r);
    }
    tx.commit();
    return file;
}

// The temporary folder goes when the program ends.
struct LogFile {
    std::filesystem::path file = make_log();
    ~LogFile() {
        std::error_code ignored;
        std::filesystem::remove_all(file.parent_path(), ignored);
    }
};

const std::filesystem::path& log_file() {
    static const LogFile log;
    return log.file;
}

void BM_Rebuild(benchmark::State& state, const char* method) {
    sqlite::Connection db = te::open_db(log_file());
    te::RebuildCounts counts;
    for (auto _ : state) {
        counts = te::rebuild(db, method);
        benchmark::DoNotOptimize(counts);
    }
    state.counters["txns"] = static_cast<double>(TXNS);
    state.counters["parcels"] = counts.parcels;
    state.counters["disposals"] = counts.disposals;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(TXNS));
}
BENCHMARK_CAPTURE(BM_Rebuild, FIFO, "FIFO")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rebuild, LIFO, "LIFO")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rebuild, MIN_GAIN, "MIN_GAIN")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rebuild, MAX_GAIN, "MAX_GAIN")->Unit(benchmark::kMillisecond);

// One year's capital and revenue figures, as the tax pages ask for them.
void BM_BothWays(benchmark::State& state) {
    sqlite::Connection db = te::open_db(log_file());
    te::rebuild(db, "FIFO");
    for (auto _ : state) benchmark::DoNotOptimize(te::both_ways(db, "FY2024"));
}
BENCHMARK(BM_BothWays)->Unit(benchmark::kMillisecond);

}  // namespace
