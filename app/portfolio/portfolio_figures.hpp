#pragma once
// The portfolio figures as records: what `portfolio::gather` returns and `portfolio_page` renders.
// The figures map (Json) exists only at the edge: the page cache keeps it, /api/data/portfolio
// serves it, summary.json and the page's script payload are made from it. `to_json` writes that
// map and `from_json` reads a kept one back; nothing else reads the map's keys.
//
// Money is in the account's own currency unless a name says AUD (the map's keys named `usd` hold
// the account's currency, whatever it is). An unknown figure is nullopt here and null in the map.
// Parts another module hands over in its own shape stay Json: the live quotes, the value history
// and its time-weighted return, the benchmark record, the capital-gains years, the unmatched sales
// and the parcels near the discount threshold, and the look-through file. The journal's summary
// and the value curve's annotations are those modules' own records.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "markets/annotations.hpp"
#include "tax/journal.hpp"

namespace brelvik::portfolio {

// One symbol of a scope block, with the block's figures for it.
struct ScopeRow {
    std::string symbol;
    int n = 0;
    double units = 0.0;
    double cost = 0.0;
    double profit = 0.0;
    double pct = 0.0;  // share of the block's cost, per cent to one decimal
    std::optional<double> mkt;         // priced only
    std::optional<double> unreal;      // priced only
    std::optional<double> unreal_pct;  // priced only
    std::optional<double> day_pct;     // the quote's day move, when it gave one
    std::optional<std::vector<double>> spark;  // six months of closes, when fetched
};

struct StreamTotal {
    int n = 0;
    double cost = 0.0;
    double profit = 0.0;
};

struct SourceTotal {
    std::string name;
    int n = 0;
    double cost = 0.0;
    double profit = 0.0;
};

// Per stream, in the order the map lists them: stream -> a figure for each point of an axis.
using StreamSeries = std::vector<std::pair<std::string, std::vector<double>>>;

// The current positions or the full history: the same table under another filter.
struct Scope {
    std::string label;
    std::size_t n = 0;
    double cost = 0.0;
    double profit = 0.0;
    int closed = 0;
    int open = 0;
    std::optional<double> mkt;  // when live prices valued any holding
    double priced_cost = 0.0;
    std::optional<double> unreal;
    std::optional<double> unreal_pct;
    std::vector<std::string> unpriced;
    std::size_t assets = 0;
    std::optional<double> aud_cost;  // at today's rate, when there is one
    std::optional<ScopeRow> largest;
    std::vector<ScopeRow> rows;  // largest cost first
    std::array<StreamTotal, 3> by_stream{};  // in STREAMS order
    std::vector<std::string> fys;
    StreamSeries by_fy;  // every stream, a cost for each of `fys`
    std::vector<std::string> cum_labels;
    StreamSeries cum;  // only streams with openings, a running cost for each of `cum_labels`
    std::vector<SourceTotal> sources;
};

struct DepositRow {
    std::string date;
    std::optional<double> aud;
    double usd = 0.0;
    std::string method;
};

struct WithdrawalRow {
    std::string date;
    std::optional<double> aud;  // positive
    double usd = 0.0;           // positive
};

struct DepositSource {
    std::string name;
    int size = 0;
    double sum = 0.0;
};

// The funding record (see portfolio::funding).
struct Funding {
    std::optional<double> aud;
    double usd = 0.0;
    int n = 0;
    int external_n = 0;
    std::vector<DepositSource> sources;  // in the order first seen
    double internal_usd = 0.0;
    int internal_n = 0;
    int non_aud_n = 0;
    std::optional<double> rate;
    std::vector<DepositRow> rows;
    int aud_unknown_n = 0;
    int out_n = 0;
    double out_usd = 0.0;
    std::optional<double> out_aud;
    std::vector<WithdrawalRow> out_rows;
};

struct AccountFacts {
    std::string broker;    // display name, or ""
    std::string currency;  // upper-case ISO code
    bool workbook = false;
};

// An open holding by stream, source and symbol: the treemap's grouping.
struct OpenRec {
    std::string st;  // the stream's name on the page
    std::string src;
    std::string sym;
    double u = 0.0;
    double c = 0.0;
};

struct Charge {
    std::string name;
    double amount = 0.0;
};

struct MonthIncome {
    int m = 0;  // 1 to 12
    double total = 0.0;
    int n = 0;
    std::size_t years = 0;
};

struct Figures {
    std::string generated;
    std::string method;
    std::string entity;
    AccountFacts account;
    int fx_points = 0;
    bool fx_loaded = false;
    // The last rate's date, when it falls more than fxrates::STALE_DAYS before the day the figures
    // are for: later amounts are converted at it, and the page says so.
    std::optional<std::string> fx_ends_early;
    std::optional<double> rate_today;
    std::optional<std::string> prices_why;
    double equity = 0.0;
    double opening = 0.0;
    std::optional<double> stated_pnl;
    Funding funding;
    std::optional<double> equity_aud;
    std::optional<double> bank_aud;
    std::optional<double> net_in_aud;
    std::optional<double> aud_gain;
    std::optional<double> aud_gain_pct;
    double usd_in = 0.0;
    double usd_gain = 0.0;
    std::optional<double> usd_gain_pct;
    std::optional<double> fx_effect;
    std::optional<std::string> aud_why;
    std::optional<double> xirr;
    std::optional<std::string> xirr_why;
    std::vector<OpenRec> open_recs;
    Scope now;
    Scope all;
    Json prices = Json::object();  // symbol -> quote with its account-currency `price`
    std::optional<double> price_age;
    std::vector<std::pair<std::string, std::string>> unpriced_why;  // in the order of now.unpriced
    std::optional<Json> twr;
    std::optional<Json> hist;
    std::optional<Json> bench;
    double computed_pnl = 0.0;
    std::optional<bool> reconciles;  // nullopt when the statement states no profit
    double held_median = 0.0;
    double div_total = 0.0;
    double wht_total = 0.0;
    bool wht_known = false;
    double fee_total = 0.0;
    std::vector<Charge> fee_breakdown;
    std::vector<std::string> inc_fys;
    std::vector<std::pair<std::string, double>> div_by_fy;
    std::vector<std::pair<std::string, double>> fee_by_fy;
    std::optional<std::string> last_overnight;
    int n_parcels = 0;
    Json cgt = Json::array();
    Json unmatched = Json::array();
    Json threshold = Json::array();
    double threshold_saving = 0.0;
    int threshold_hidden = 0;
    std::vector<MonthIncome> div_months;
    std::optional<Json> look;
    journal::Summary journal;  // `ok` false when the journal cannot be read
    // The value curve's marks and rate paths; absent without a value history.
    std::optional<annotations::Annotations> ann;
};

// The figures map, key for key and number for number as the page cache keeps it.
void to_json(Json& out, const ScopeRow& row);
void to_json(Json& out, const Scope& scope);
void to_json(Json& out, const Funding& funding);
void to_json(Json& out, const Figures& figures);

// A kept figures map read back. Anything may be missing or of another kind (a map written by
// hand for a test, or by an older build): a count reads as 0, text as "", a figure that is always
// written reads as not-a-number when it is not there, so a page shows it as unknown, and one that
// may be absent as nullopt. Numbers are taken as they stand, finite or not.
Figures from_json(const Json& figures);

// A stream's series and a list of texts as the figures map writes them; the page script's
// payload writes them the same way.
Json series_map(const StreamSeries& series);
Json text_list(const std::vector<std::string>& items);

}  // namespace brelvik::portfolio
