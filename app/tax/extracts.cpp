#include "tax/extracts.hpp"

#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/csv.hpp"
#include "core/files.hpp"
#include "tax/taxdb.hpp"
#include "tax/taxengine.hpp"

namespace fs = std::filesystem;

namespace brelvik::extracts {
namespace {

// A text cell a spreadsheet would run as a formula gets a leading apostrophe.
std::string guarded(std::string text) {
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                          text[0] == '\r'))
        text.insert(text.begin(), '\'');
    return text;
}

std::string number_cell(double x) { return std::isfinite(x) ? fmt::format("{}", x) : std::string(); }

void write_csv(const fs::path& file, const csv::Row& heading, const std::vector<csv::Row>& rows) {
    std::string out = "\xEF\xBB\xBF";
    if (rows.empty()) {
        out += csv::line({"no rows"});
    } else {
        out += csv::line(heading);
        for (const auto& row : rows) out += csv::line(row);
    }
    write_file_atomic(file, out);
}

}  // namespace

std::pair<fs::path, fs::path> export_csv(sqlite::Connection& db, const fs::path& folder) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    fs::path disposals = folder / "disposals_cgt.csv";
    fs::path parcels = folder / "parcels_open.csv";

    std::vector<csv::Row> rows;
    for (const taxdb::Disposal& d : taxdb::disposals(db))
        rows.push_back({guarded(d.symbol), guarded(d.disposal_date), guarded(d.acquired_date), number_cell(d.quantity),
                        number_cell(d.proceeds), number_cell(d.cost_base), number_cell(d.gross_gain),
                        std::to_string(d.days_held), d.discount_eligible ? "yes" : "no", guarded(d.financial_year)});
    // A sale's units without a purchase have proceeds and nothing else known: their cost, gain
    // and holding period are left blank, never written as 0.
    for (const taxengine::Unmatched& u : taxengine::unmatched_disposals(db))
        rows.push_back({guarded(u.symbol), guarded(u.disposal_date), "", number_cell(u.quantity),
                        number_cell(u.proceeds), "", "", "", "unknown", guarded(u.financial_year)});
    write_csv(disposals,
              {"symbol", "disposal_date", "acquired_date", "quantity", "proceeds", "cost_base", "gross_gain",
               "days_held", "discount_eligible", "financial_year"},
              rows);

    rows.clear();
    for (const taxdb::OpenParcel& p : taxdb::open_parcels(db))
        rows.push_back({guarded(p.symbol), guarded(p.acquired_date), number_cell(p.quantity_left),
                        number_cell(p.cost_base_per_unit), number_cell(p.quantity_left * p.cost_base_per_unit)});
    write_csv(parcels, {"symbol", "acquired_date", "quantity_left", "cost_base_per_unit", "cost_base"}, rows);
    return {disposals, parcels};
}

}  // namespace brelvik::extracts
