#pragma once
// The accountant pack as a record: what `tax::gather` returns, what pages/tax_page renders and
// what tax/working_papers prints. The pack map (Json) exists only at the edge: the page cache
// keeps it and /api/data/tax serves it. `to_json` writes that map and `from_json` reads a kept
// one back; nothing else reads the map's keys.
//
// Money is in AUD except a year's CFD, dividend and fee figures and the profits, which are in the
// account's own currency. An unknown figure is nullopt here and null in the map.
// Parts in another module's own shape, or handed to one in it, stay Json: the capital-or-revenue
// comparison (taxengine's both-ways record), the open parcels (unrealised_schedule reads them)
// and the schedule made from them, the recorded bases, franking, AMIT adjustments and what they
// leave over, the unanswered transfers (transfer_answers' shape), the live prices, and the two
// parts the map has always carried empty (character, harvest).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::tax {

// A year's disposal rows as columns, one value per parcel disposed of, in date order: a long
// account has tens of thousands of rows, and a column of plain values is cheap to build and keep.
struct Disposals {
    std::vector<std::string> symbol;
    std::vector<std::string> disposal_date;
    std::vector<std::string> acquired_date;
    std::vector<double> quantity;
    std::vector<double> proceeds;   // AUD
    std::vector<double> cost_base;  // AUD
    std::vector<double> gross_gain;
    std::vector<std::int64_t> days_held;
    std::vector<bool> discount_eligible;
    std::vector<std::string> method;

    std::size_t size() const { return symbol.size(); }
};

struct Charge {
    std::string kind;
    double amount = 0.0;
};

struct Year {
    taxengine::CgtSummary cgt;
    Disposals disposals;
    int cfd_n = 0;
    double cfd_profit = 0.0;
    int div_n = 0;
    double div_net = 0.0;
    // Nothing withheld in a year without dividends; unknown when only the log's net rows are there.
    std::optional<double> div_wht;
    std::vector<Charge> fees;
    double fee_total = 0.0;
};

struct Pack {
    std::vector<std::string> fys;
    std::map<std::string, Year> years;  // one per fys
    Json both = Json::object();         // fy -> taxengine::to_json(BothWays)
    Json parcels = Json::array();       // the open parcels
    Json transfers = Json::array();
    Json basis = Json::object();
    Json franking = Json::object();
    Json amit = Json::array();
    double amit_total = 0.0;
    Json amit_missing = Json::array();
    Json amit_excess = Json::array();
    std::string entity;
    double discount = 0.0;
    std::optional<double> stated_pnl;  // nullopt when the statement states no profit
    double computed_pnl = 0.0;
    std::optional<bool> reconciles;    // nullopt when there is nothing to reconcile against
    std::size_t n_positions = 0;
    int n_cfd = 0;
    double median_days = 0.0;
    Json character = Json::object();
    Json harvest = Json::object();
    Json prices = Json::object();  // symbol -> US dollars per unit
    std::optional<double> fx;      // AUD per USD today
    std::optional<std::string> fx_why;
    Json unrealised = Json::object();
    std::string generated;      // long date
    std::string generated_iso;  // "YYYY-MM-DD HH:MM"
    std::string source;
    std::string broker;
    std::string currency;
    std::optional<std::string> year;  // the year the page shows, once the page's builder chose it

    // The year's record, or nullptr when the pack holds no such year.
    const Year* find(std::string_view fy) const;
};

// A year's record and the pack, key for key and number for number as the page cache keeps them.
Json to_json(const Year& year);
Json to_json(const Pack& pack);

// A kept pack map read back. Anything may be missing or of another kind (a map written by hand
// for a test or a benchmark, or by an older build): a count reads as 0, text as "", a figure that
// is always written as not-a-number, so a page shows it as unknown, and one that may be null as
// nullopt. A disposal column shorter than the symbols' is filled out with unknowns.
Pack from_json(const Json& pack);
Year year_from_json(const Json& year);

}  // namespace brelvik::tax
