// The analysis report for a long-lived account: 50,000 transactions over 300 symbols and fifteen
// years (bench_support's trading account). The figures and the trading record are gathered once,
// as the download route gathers them, so only the report and the PDF layer are measured: every
// builder over the records, Pango laying out the text and tables, Cairo writing the file.
#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "core/files.hpp"
#include "portfolio/behaviour.hpp"
#include "portfolio/portfolio_run.hpp"
#include "tax/analysis_report.hpp"

namespace {

using namespace brelvik;
namespace fs = std::filesystem;

constexpr std::size_t TXNS = 50'000;

void BM_AnalysisReport(benchmark::State& state) {
    const fs::path& root = bench::bench_root();
    const Ledger ledger = bench::trading_account(TXNS);
    portfolio::Options options;
    options.today = "2026-12-16";
    options.generated = "16 Dec 2026, 10:00";
    const portfolio::Figures figures =
        portfolio::build_figures(ledger, bench::trading_rates(), options, root / "portfolio.sqlite");
    const std::optional<Json> record = behaviour::gather(ledger);
    const fs::path out = root / "report.pdf";
    double peak = 0;
    for (auto _ : state) {
        bench::reset_peak();
        analysis_report::build_pdf(figures, record, out, figures.account.broker, figures.account.currency);
        peak = bench::peak_mb();
    }
    state.counters["peak_rss_MB"] = peak;
    state.counters["file_KB"] = static_cast<double>(fs::file_size(out)) / 1024.0;
    state.counters["holdings"] = static_cast<double>(figures.now.rows.size());
}
BENCHMARK(BM_AnalysisReport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
