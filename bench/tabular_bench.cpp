// A generic broker export of 100,000 rows (purchases, sales, the odd dividend and deposit, money
// with dollar signs and thousands separators, dates day first): proposing a mapping for it and
// importing it through that mapping. A second file has the continental habits: semicolons,
// decimal commas, dates as 19-12-2022 and no price column, so every price is worked out from the
// total. Both are generated from a fixed seed.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "account/tabular.hpp"
#include "core/dates.hpp"

namespace {

using namespace brelvik;
namespace fs = std::filesystem;

constexpr int ROWS = 100'000;

const fs::path& generated_csv() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / "brelvik-tabular-bench.csv";
        std::mt19937_64 rng(20240312);
        std::ofstream out(p, std::ios::binary);
        out << "Date,Reference,Type,Code,Description,Quantity,Unit Price,Brokerage,GST,Net Amount\n";
        const Date start = *dates::parse_iso("2010-01-04");
        for (int i = 0; i < ROWS; ++i) {
            Date day = dates::add_days(start, i / 20);
            auto pick = rng() % 100;
            const char* type = pick < 55 ? "B" : pick < 95 ? "S" : pick < 98 ? "Dividend" : "Deposit";
            int units = 1 + static_cast<int>(rng() % 500);
            double price = 1.0 + static_cast<double>(rng() % 20000) / 100.0;
            out << fmt::format("{:02}/{:02}/{},N{:07},{},S{:03},\"SOME COMPANY LTD\",{},${:.2f},19.95,1.81,\"${:.2f}\"\n",
                               static_cast<unsigned>(day.day()), static_cast<unsigned>(day.month()),
                               static_cast<int>(day.year()), i, type, rng() % 400, units, price,
                               units * price + 19.95);
        }
        return p;
    }();
    return path;
}

const fs::path& generated_european_csv() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / "brelvik-tabular-bench-eu.csv";
        std::mt19937_64 rng(20221219);
        std::ofstream out(p, std::ios::binary);
        out << "Datum;Tijd;Omschrijving;Symbool;Aantal;Kosten;Totaal\n";
        const Date start = *dates::parse_iso("2010-01-04");
        for (int i = 0; i < ROWS; ++i) {
            Date day = dates::add_days(start, i / 20);
            auto pick = rng() % 100;
            const char* type = pick < 55 ? "Koop" : pick < 95 ? "Verkoop" : pick < 98 ? "Dividend" : "Storting";
            int units = 1 + static_cast<int>(rng() % 500);
            double price = 1.0 + static_cast<double>(rng() % 20000) / 100.0;
            std::string total = fmt::format("{:.2f}", units * price + 2.0);
            for (char& c : total)
                if (c == '.') c = ',';
            out << fmt::format("{:02}-{:02}-{};10:{:02};{};S{:03};{};2,00;{}\n", static_cast<unsigned>(day.day()),
                               static_cast<unsigned>(day.month()), static_cast<int>(day.year()), i % 60, type,
                               rng() % 400, units, total);
        }
        return p;
    }();
    return path;
}

void BM_ReadTable(benchmark::State& state) {
    const fs::path& p = generated_csv();
    for (auto _ : state) benchmark::DoNotOptimize(tabular::read_table(p));
}

void BM_Propose(benchmark::State& state) {
    Table t = tabular::read_table(generated_csv());
    for (auto _ : state) {
        benchmark::DoNotOptimize(tabular::describe(t));
        benchmark::DoNotOptimize(tabular::propose(t));
    }
}

void BM_ToLedger(benchmark::State& state) {
    Table t = tabular::read_table(generated_csv());
    tabular::Mapping m = tabular::propose(t);
    for (auto _ : state) benchmark::DoNotOptimize(tabular::to_ledger(t, m));
}

// What an upload costs end to end: read, describe and propose, import.
void BM_ProposeAndImport(benchmark::State& state) {
    const fs::path& p = generated_csv();
    for (auto _ : state) {
        Table t = tabular::read_table(p);
        benchmark::DoNotOptimize(tabular::describe(t));
        tabular::Mapping m = tabular::propose(t);
        tabular::Result r = tabular::to_ledger(t, m);
        benchmark::DoNotOptimize(r.ledger.positions());
    }
}

// The same end to end for the continental file: decimal commas read, prices worked out.
void BM_ProposeAndImportDecimalComma(benchmark::State& state) {
    const fs::path& p = generated_european_csv();
    for (auto _ : state) {
        Table t = tabular::read_table(p);
        benchmark::DoNotOptimize(tabular::describe(t));
        tabular::Mapping m = tabular::propose(t);
        if (m.decimal != ',' || !m.price_derived()) state.SkipWithError("the proposal misread the file");
        tabular::Result r = tabular::to_ledger(t, m);
        benchmark::DoNotOptimize(r.ledger.positions());
    }
}

BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Propose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToLedger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProposeAndImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProposeAndImportDecimalComma)->Unit(benchmark::kMillisecond);

}  // namespace
