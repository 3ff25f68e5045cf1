// The tax page for a long-held account: 100,000 trades in 300 names over fifteen years, with the
// tax database already populated (as the portfolio build leaves it). `BM_GatherPack` gathers the
// pack from the database and the account and writes the map the page cache keeps, as the page's
// build does; `BM_RenderPack` renders a year of it into the page.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "core/json.hpp"
#include "pages/tax_page.hpp"
#include "tax/accountdb.hpp"
#include "tax/tax.hpp"
#include "tax/tax_pack.hpp"

namespace {

using namespace brelvik;
namespace fs = std::filesystem;
using bench::bench_root;

constexpr std::size_t TXNS = 100'000;

struct Populated {
    Ledger ledger = bench::trading_account(TXNS);
    fxrates::Table rates = bench::trading_rates();
    fs::path db = bench_root() / "portfolio.sqlite";
    Populated() { accountdb::build(db, ledger, "INDIVIDUAL", rates); }
};

Populated& populated() {
    static Populated p;
    return p;
}

tax::Options options() {
    tax::Options o;
    o.today = "2026-12-16";
    return o;
}

void BM_GatherPack(benchmark::State& state) {
    Populated& p = populated();
    std::size_t disposals = 0;
    for (auto _ : state) {
        Ledger copy = p.ledger;  // round trips are derived once per ledger, as a fresh build has
        tax::Pack pack = tax::gather(copy, p.db, p.rates, options());
        Json g = tax::to_json(pack);
        disposals = 0;
        for (const auto& [fy, year] : pack.years) disposals += year.disposals.size();
        benchmark::DoNotOptimize(g);
    }
    state.counters["disposal_rows"] = static_cast<double>(disposals);
}
BENCHMARK(BM_GatherPack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderPack(benchmark::State& state) {
    Populated& p = populated();
    Ledger copy = p.ledger;
    const tax::Pack g = tax::gather(copy, p.db, p.rates, options());
    std::string year = tax::latest_complete_fy(g.fys, *dates::parse_iso("2026-12-16"));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string page = tax_page::page(g, year, Json::object());
        bytes = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["page_KB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_RenderPack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
