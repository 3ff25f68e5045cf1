// The portfolio page from a large eToro statement, as the page server builds it: the statement
// read into a Ledger, portfolio.sqlite populated from it (parcels and disposals rebuilt), the
// figures gathered over it, summary.json written and the page rendered. The statement is the
// fixture builder's 100,000 activity rows and 20,000 closed positions, written once by a child
// process; the rate table is a daily AUD/USD series over its whole span.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "account/etoro_adapter.hpp"
#include "core/workspace.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "bench_support.hpp"
#include "fixtures/workbooks.hpp"
#include "pages/pages.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brelvik;
using bench::bench_root;

const fs::path& statement() {
    static const fs::path path = [] {
        fs::path p = bench_root() / "etoro-statement.xlsx";
        bench::write_large_statement(p);
        return p;
    }();
    return path;
}

// AUD per USD on every day from before the statement's first trade to after today.
const fxrates::Table& rates() {
    static const fxrates::Table table = [] {
        fxrates::Table t;
        auto& usd = t.series["USD"];
        const Date start = *dates::parse_iso("2014-12-01");
        for (long d = 0; d < 12 * 366; ++d) {
            usd.dates.push_back(dates::add_days(start, d));
            usd.rates.push_back(1.30 + 0.25 * static_cast<double>(d % 900) / 900.0);
        }
        return t;
    }();
    return table;
}

using bench::peak_mb;
using bench::reset_peak;

// The page's size and what the tax database made of the account, as counters; an error when a
// sale found no purchase, since the generated statement is meant to be whole.
struct Outcome {
    std::size_t page_bytes = 0;
    long disposals = 0;
    long parcels = 0;
    std::size_t unmatched = 0;
};

Outcome build_page(Ledger& ledger) {
    serve::Built built = quiet([&] { return pages::_portfolio_inner(ledger, rates()); });
    std::string page = built.render(built.data);
    Outcome out;
    out.page_bytes = page.size();
    out.parcels = built.data["n_parcels"].get<long>();
    out.unmatched = built.data["unmatched"].size();
    for (const Json& year : built.data["cgt"]) out.disposals += year["n_disposals"].get<long>();
    benchmark::DoNotOptimize(page);
    return out;
}

void report(benchmark::State& state, const Outcome& o, std::size_t txns) {
    if (o.unmatched > 0) state.SkipWithError("the generated statement sells units it never bought");
    state.counters["txns"] = static_cast<double>(txns);
    state.counters["parcels"] = static_cast<double>(o.parcels);
    state.counters["disposals"] = static_cast<double>(o.disposals);
    state.counters["page_KB"] = static_cast<double>(o.page_bytes) / 1024.0;
    state.counters["peak_rss_MB"] = peak_mb();
}

// The whole road for a statement the process has not seen: both statement caches miss.
void BM_StatementToPage(benchmark::State& state) {
    const fs::path& p = statement();
    reset_peak();
    Outcome o;
    std::size_t txns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1));
        state.ResumeTiming();
        Ledger ledger = etoro_adapter::build(p, rates());
        txns = ledger.txns.size();
        o = build_page(ledger);
    }
    report(state, o, txns);
}
BENCHMARK(BM_StatementToPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the Ledger on: population, figures, summary and page, as a rebuild after an import with
// the statement cached costs.
void BM_LedgerToPage(benchmark::State& state) {
    const Ledger base = etoro_adapter::build(statement(), rates());
    reset_peak();
    Outcome o;
    for (auto _ : state) {
        state.PauseTiming();
        Ledger ledger = base;
        // Without its database the build populates it again, as after an import; an unchanged
        // database would be left as it is and the population would go unmeasured.
        fs::remove(workspace::DEFAULT().path("portfolio.sqlite"));
        state.ResumeTiming();
        o = build_page(ledger);
    }
    report(state, o, base.txns.size());
}
BENCHMARK(BM_LedgerToPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
