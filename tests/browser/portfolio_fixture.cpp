// Puts an account into a data folder for the browser tests: the sample eToro statement as a
// workbook and a daily AUD/USD rate file covering it, so the real server builds a real
// portfolio page from them. Given a reports folder as well, it also writes there a portfolio
// page with live prices (which the server cannot fetch in a test), rendered from a small
// figures map of two priced holdings. A test program, never part of the product.
#include <filesystem>
#include <iostream>
#include <string>

#include "core/files.hpp"
#include "core/json.hpp"
#include "fixtures/workbooks.hpp"
#include "pages/portfolio_page.hpp"

using namespace brelvik;
namespace fs = std::filesystem;

namespace {

// A scope block of two shares holdings with the given costs, market values and units.
Json block(const std::string& label, double cost_a, double cost_b, bool priced) {
    double cost = cost_a + cost_b;
    Json a = {{"symbol", "A"}, {"n", 1}, {"units", 6.0}, {"cost", cost_a}, {"profit", 0.0},
              {"pct", cost_a / cost * 100.0}};
    Json b = {{"symbol", "B"}, {"n", 1}, {"units", 8.0}, {"cost", cost_b}, {"profit", 0.0},
              {"pct", cost_b / cost * 100.0}};
    Json out = {{"label", label}, {"n", 2}, {"assets", 2}, {"cost", cost}, {"aud_cost", cost * 1.5},
                {"profit", 0.0}, {"closed", 0}, {"open", 2}, {"unpriced", Json::array()},
                {"by_stream", {{"SHARES", {{"n", 2}, {"cost", cost}, {"profit", 0.0}}}}},
                {"fys", {"FY2024", "FY2025"}},
                {"by_fy", {{"SHARES", {cost_a, cost_b}}, {"CRYPTO", {0.0, 0.0}}, {"CFD", {0.0, 0.0}}}},
                {"cum_labels", {"2024-03", "2024-09"}},
                {"cum", {{"SHARES", {cost_a, cost}}}},
                {"sources", Json::array({{{"name", "Your own trades"}, {"n", 2}, {"cost", cost}, {"profit", 0.0}}})}};
    if (priced) {
        a["mkt"] = 600.0;
        b["mkt"] = 400.0;
        a["unreal"] = 600.0 - cost_a;
        b["unreal"] = 400.0 - cost_b;
        out["mkt"] = 1000.0;
        out["unreal"] = 1000.0 - cost;
    }
    out["rows"] = Json::array({a, b});
    out["largest"] = a;
    return out;
}

// Holdings A and B worth 600 and 400 in a US-dollar account, for the rebalancing arithmetic.
Json priced_figures() {
    Json recs = Json::array({{{"st", "Shares & ETFs"}, {"src", "Your own trades"}, {"sym", "A"}, {"u", 6.0}, {"c", 500.0}},
                             {{"st", "Shares & ETFs"}, {"src", "Your own trades"}, {"sym", "B"}, {"u", 8.0}, {"c", 450.0}}});
    return Json{{"generated", "1 Jun 2025, 10:00"},
                {"account", {{"broker", "eToro"}, {"currency", "USD"}, {"workbook", true}}},
                {"rate_today", 1.5},
                {"fx_points", 1000},
                {"fx_loaded", true},
                {"prices", {{"A", {{"price", 100.0}}}, {"B", {{"price", 50.0}}}}},
                {"open_recs", recs},
                {"now", block("Current positions", 500.0, 450.0, true)},
                {"all", block("Full history", 500.0, 450.0, false)},
                {"inc_fys", {"FY2024", "FY2025"}},
                {"div_by_fy", {{"FY2024", 4.0}, {"FY2025", 6.5}}},
                {"fee_by_fy", {{"FY2024", -1.0}, {"FY2025", -2.25}}}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: brelvik_portfolio_fixture <data folder> [reports folder]\n";
        return 2;
    }
    fs::path data = argv[1];
    fs::create_directories(data);
    testing::write_etoro(data / "etoro-account-statement.xlsx", testing::sample_statement());

    write_file_atomic(data / "fx_aud_usd.csv", testing::usd_rates_to_today());

    if (argc == 3) {
        fs::path reports = argv[2];
        fs::create_directories(reports);
        write_file_atomic(reports / "portfolio-priced.html", portfolio_page::render(priced_figures()));
    }
    return 0;
}
