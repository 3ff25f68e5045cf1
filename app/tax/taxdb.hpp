#pragma once
// What the last rebuild left in portfolio.sqlite, as typed rows for the pages that read it: the
// open parcels, the disposals joined to the parcels they drew on, and the open cost base by
// symbol. The SQL on the engine's tables stays here and in the engine; readers elsewhere take
// these rows and never query the tables themselves.
#include <string>
#include <vector>

#include "core/sqlite.hpp"

namespace brelvik::taxdb {

// A parcel with units left.
struct OpenParcel {
    std::string symbol;
    std::string acquired_date;
    double quantity_left = 0.0;
    double cost_base_per_unit = 0.0;  // AUD
};
// By symbol, then acquisition date, then parcel id.
std::vector<OpenParcel> open_parcels(sqlite::Connection& db);
// How many there are, without reading them.
int count_open_parcels(sqlite::Connection& db);

// Units of one parcel disposed of by one sale.
struct Disposal {
    std::string financial_year;
    std::string symbol;
    std::string disposal_date;
    std::string acquired_date;
    double quantity = 0.0;
    double proceeds = 0.0;   // AUD
    double cost_base = 0.0;  // AUD
    double gross_gain = 0.0;
    long long days_held = 0;
    bool discount_eligible = false;
    std::string method;
};
// Every year's, by year, then disposal date, then symbol, then the order written; a year follows
// from its dates, so this is date order too.
std::vector<Disposal> disposals(sqlite::Connection& db);

// The open cost base of one symbol across its parcels and accounts, with the asset class its
// instrument was written with ("" when it has none).
struct Holding {
    std::string symbol;
    double cost_base = 0.0;  // AUD
    std::string asset_class;
};
// By symbol.
std::vector<Holding> holdings(sqlite::Connection& db);

}  // namespace brelvik::taxdb
