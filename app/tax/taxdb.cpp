/*
 * Reads the tables a rebuild writes and returns them as plain row structs, one prepared query per
 * function, with no state shared between calls. A parcel counts as open when quantity_left exceeds
 * 1e-9, the same value as taxengine's EPS, in every query here that looks at open parcels.
 */
#include "tax/taxdb.hpp"

namespace brelvik::taxdb {

std::vector<OpenParcel> open_parcels(sqlite::Connection& db) {
    std::vector<OpenParcel> out;
    auto q = db.prepare(
        "SELECT symbol, acquired_date, quantity_left, cost_base_per_unit FROM tax_parcels "
        "WHERE quantity_left > 1e-9 ORDER BY symbol, acquired_date, parcel_id");
    while (q.step()) out.push_back({q.text(0), q.text(1), q.real(2), q.real(3)});
    return out;
}

int count_open_parcels(sqlite::Connection& db) {
    auto q = db.prepare("SELECT COUNT(*) FROM tax_parcels WHERE quantity_left > 1e-9");
    // COUNT(*) yields one row even when no parcel is open, so the 0 fallback applies only if step
    // reports none.
    return q.step() ? static_cast<int>(q.integer(0)) : 0;
}

std::vector<Disposal> disposals(sqlite::Connection& db) {
    std::vector<Disposal> out;
    auto q = db.prepare(
        "SELECT d.financial_year, p.symbol, d.disposal_date, p.acquired_date, d.quantity, d.proceeds, d.cost_base, "
        "d.gross_gain, d.days_held, d.discount_eligible, d.method "
        "FROM disposals d JOIN tax_parcels p ON p.parcel_id = d.parcel_id "
        "ORDER BY d.financial_year, d.disposal_date, p.symbol, d.disposal_id");
    while (q.step())
        out.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.real(4), q.real(5), q.real(6), q.real(7),
                       static_cast<long long>(q.integer(8)), q.integer(9) != 0, q.text(10)});
    return out;
}

std::vector<Holding> holdings(sqlite::Connection& db) {
    std::vector<Holding> out;
    // SUM adds each symbol's open cost base across all accounts' parcels; MAX picks one asset
    // class when instruments has several rows for the symbol and is NULL when it has none.
    auto q = db.prepare(
        "SELECT p.symbol, SUM(p.quantity_left * p.cost_base_per_unit), MAX(i.asset_class) FROM tax_parcels p "
        "LEFT JOIN instruments i ON i.symbol = p.symbol WHERE p.quantity_left > 1e-9 GROUP BY p.symbol "
        "ORDER BY p.symbol");
    while (q.step()) out.push_back({q.text(0), q.real(1), q.text(2)});
    return out;
}

}  // namespace brelvik::taxdb
