// The exchange-rate tables as the tax database population uses them: one load of both files,
// then one `rate` per transaction. The files are generated at the RBA's real size: 22 currencies
// on business days since 2023 in the wide file, AUD/USD since 2018 in the US-dollar file.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/dates.hpp"
#include "core/files.hpp"
#include "feeds/fxrates.hpp"

namespace {

using namespace brelvik;
namespace fs = std::filesystem;

constexpr int CURRENCIES = 22;
constexpr std::size_t LOOKUPS = 100'000;

// Makes a three-letter code from first and two letters of c in base 26: c = 0 gives XAA and c = 27
// gives XBB; the lookups pass 'x' to make the same letters in lowercase.
std::string code(int c, char first = 'X') { return fmt::format("{}{}{}", first, char('A' + c / 26), char('A' + c % 26)); }

// Walks every calendar day from from to to, both included, and keeps Monday to Friday; both
// strings must parse, since the optionals are dereferenced unchecked.
std::vector<Date> business_days(const char* from, const char* to) {
    std::vector<Date> out;
    for (Date d = *dates::parse_iso(from); d <= *dates::parse_iso(to); d = dates::add_days(d, 1)) {
        std::chrono::weekday w{std::chrono::sys_days{d}};
        if (w != std::chrono::Saturday && w != std::chrono::Sunday) out.push_back(d);
    }
    return out;
}

struct Files {
    fs::path wide, usd;
    std::string rba_text;
    Files() {
        fs::path dir = fs::temp_directory_path() / "brelvik-fxrates-bench";
        fs::create_directories(dir);
        wide = dir / "fx_rates.csv";
        usd = dir / "fx_aud_usd.csv";
        std::string w = "Date";
        rba_text = "Title";
        for (int c = 0; c < CURRENCIES; ++c) {
            w += "," + code(c);
            rba_text += ",A$1=" + code(c);
        }
        w += "\n";
        // The Series ID row carries 22 commas, so it has as many fields as the header's Title plus
        // 22 currency columns.
        rba_text += "\nSeries ID" + std::string(CURRENCIES, ',') + "\n";
        int i = 0;
        for (const auto& d : business_days("2023-01-03", "2025-12-12")) {
            w += dates::iso(d);
            rba_text += dates::iso(d);
            for (int c = 0; c < CURRENCIES; ++c) {
                // Rates grow with the day index i: for c = 0 the first day is 0.01 in the wide
                // file and 100.0000 in the RBA text.
                w += fmt::format(",{}", 0.01 * (c + 1) + i * 1e-6);
                rba_text += fmt::format(",{:.4f}", 100.0 / (c + 1) + i * 1e-4);
            }
            w += "\n";
            rba_text += "\n";
            ++i;
        }
        std::string u = "date,rate\n";
        // i is not reset, so the US-dollar rates continue from the day count of the wide loop; i =
        // 750 writes 1.4750, and the values cycle between 1.4000 and 1.4998.
        for (const auto& d : business_days("2018-01-02", "2025-12-12")) u += fmt::format("{},1.{}\n", dates::iso(d), 4000 + i++ % 999);
        write_file_atomic(wide, w);
        write_file_atomic(usd, u);
    }
};

const Files& files() {
    static Files f;
    return f;
}

void BM_load(benchmark::State& state) {
    const auto& f = files();
    for (auto _ : state) {
        fxrates::Table t(f.wide, f.usd);
        benchmark::DoNotOptimize(t.series.size());
    }
}
BENCHMARK(BM_load)->Unit(benchmark::kMillisecond);

void BM_rate_per_transaction(benchmark::State& state) {
    const auto& f = files();
    fxrates::Table t(f.wide, f.usd);
    std::mt19937_64 rng(7);
    std::vector<std::pair<std::string, Date>> asks;
    // Two asks in three are for USD and the rest for a lowercase generated code; dates run from
    // 2018-01-01 up to 2,899 days on, so they include weekends and days before the wide file
    // begins.
    for (std::size_t i = 0; i < LOOKUPS; ++i)
        asks.emplace_back(i % 3 ? "USD" : code(static_cast<int>(rng() % CURRENCIES), 'x'),
                          dates::add_days(*dates::parse_iso("2018-01-01"), static_cast<long>(rng() % 2900)));
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& [code, when] : asks) found += t.rate(code, when).has_value();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * LOOKUPS));
}
BENCHMARK(BM_rate_per_transaction)->Unit(benchmark::kMillisecond);

void BM_parse_rba(benchmark::State& state) {
    const auto& f = files();
    for (auto _ : state) {
        auto table = fxrates::parse_rba(f.rba_text);
        benchmark::DoNotOptimize(table.dates.size());
    }
    // Throughput is counted against the in-memory text, which parse_rba reads without touching a
    // file.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.rba_text.size()));
}
BENCHMARK(BM_parse_rba)->Unit(benchmark::kMillisecond);

}  // namespace
