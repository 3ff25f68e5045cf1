// The Australian working papers for one year with 5,000 disposals (about 90 pages): the PDF
// written from a gathered record, as the tax page's build writes it. The record is read from a
// map made here directly, so only the PDF layer and the papers are measured.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "tax/tax_pack.hpp"
#include "tax/working_papers.hpp"

namespace {

using namespace brelvik;
namespace fs = std::filesystem;

constexpr int DISPOSALS = 5000;

Json record() {
    Json cols = Json::object();
    for (const char* c : {"symbol", "disposal_date", "acquired_date", "quantity", "proceeds", "cost_base", "gross_gain",
                          "days_held", "discount_eligible", "method"})
        cols[c] = Json::array();
    for (int i = 0; i < DISPOSALS; ++i) {
        double gain = (i % 7 - 3) * 123.45 + i * 0.01;
        cols["symbol"].push_back(fmt::format("S{:03}", i % 300));
        cols["disposal_date"].push_back(fmt::format("2025-{:02}-{:02}", 1 + i % 6, 1 + i % 28));
        cols["acquired_date"].push_back(fmt::format("2023-{:02}-{:02}", 1 + i % 12, 1 + i % 28));
        cols["quantity"].push_back(1.0 + i % 50);
        cols["proceeds"].push_back(1000.0 + i);
        cols["cost_base"].push_back(1000.0 + i - gain);
        cols["gross_gain"].push_back(gain);
        cols["days_held"].push_back(200 + i % 400);
        cols["discount_eligible"].push_back(i % 2 == 0);
        cols["method"].push_back("FIFO");
    }
    Json parcels = Json::array();
    for (int i = 0; i < 300; ++i)
        parcels.push_back({{"symbol", fmt::format("S{:03}", i)}, {"acquired_date", "2024-01-02"}, {"quantity_left", 10.0},
                           {"cost_base_per_unit", 12.5}, {"cost_base", 125.0}});
    Json year = {{"cgt", {{"discountable_gains", 50000.0}, {"other_gains", 20000.0}, {"capital_losses", 30000.0},
                          {"discount_applied", 25000.0}, {"net_capital_gain", 15000.0}, {"loss_carried_forward", 0.0}}},
                 {"cfd_n", 12}, {"cfd_profit", -340.5}, {"div_n", 40}, {"div_net", 1234.5}, {"div_wht", 123.4},
                 {"fees", Json::array({{{"kind", "Overnight fee"}, {"amount", -321.0}}})}, {"fee_total", -321.0}};
    year["disposals"] = std::move(cols);
    return Json{{"fys", {"FY2025"}},      {"years", {{"FY2025", year}}}, {"parcels", parcels},
                {"entity", "INDIVIDUAL"}, {"discount", 0.5},            {"stated_pnl", 100.0},
                {"computed_pnl", 100.0},  {"reconciles", true},         {"n_positions", 20000},
                {"n_cfd", 12},            {"median_days", 34},          {"unrealised", {{"ok", false}}},
                {"generated", "16 December 2026"}, {"generated_iso", "2026-12-16 10:00"},
                {"source", "etoro-account-statement.xlsx"}, {"broker", "etoro"}, {"currency", "USD"}};
}

void BM_WorkingPapers(benchmark::State& state) {
    const fs::path out = bench::bench_root() / "papers.pdf";
    const tax::Pack g = tax::from_json(record());
    double peak = 0;
    for (auto _ : state) {
        bench::reset_peak();
        working_papers::build_pdf(g, "FY2025", out);
        peak = bench::peak_mb();
    }
    state.counters["peak_rss_MB"] = peak;
    state.counters["file_KB"] = static_cast<double>(fs::file_size(out)) / 1024.0;
    // Page objects in the file, for the figure recorded beside the time.
    std::string bytes = read_file(out);
    std::size_t pages = 0;
    for (std::size_t at = bytes.find("/Type /Page"); at != std::string::npos; at = bytes.find("/Type /Page", at + 1))
        if (bytes.compare(at, 12, "/Type /Pages") != 0) ++pages;
    state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_WorkingPapers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
