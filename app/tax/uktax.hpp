#pragma once
// United Kingdom capital gains on shares, computed the way HMRC does: not parcel by parcel but by
// pooling. Every share of one security merges into a single Section 104 holding with one pooled
// cost, and a disposal takes an average slice of it. Before the pool is touched two rules
// identify shares: those acquired on the same day as a disposal, then those acquired in the
// thirty days after it (the rule looks forward from the disposal, never back). HMRC runs the
// rules in three passes over a security's whole history (CG51560): the same-day rule for every
// disposal first, then the thirty-day rule in date order, then the pool in date order, so an
// earlier disposal's forward match can never take shares a later disposal's same-day rule owns.
//
// A tax year is summarised against its annual exempt amount, and the tax is stated at both
// rates without choosing one: which applies depends on the owner's income, which the program
// never asks for. Money is in whatever currency the caller gives; the United Kingdom pack
// (ukpack) hands over pounds.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/dates.hpp"
#include "core/json.hpp"

namespace brelvik::uktax {

// The forward rule's window: the 30th day after a disposal is inside it, the 31st is not.
inline constexpr int BNB_DAYS = 30;
// Fewer units than this is nothing left.
inline constexpr double NOTHING_LEFT = 1e-9;
// The exempt amount of a year the table does not reach (the amount in force since 2024/25).
inline constexpr double DEFAULT_EXEMPT = 3000;

// Rates for shares, in percent, from `from` (ISO) until the next entry or the year's end.
struct Rates {
    std::string from;
    double basic = 0;
    double higher = 0;
};

struct YearRates {
    std::string year;        // "2024/25"
    double exempt = 0;       // annual exempt amount, pounds
    std::vector<Rates> rates;  // in date order, the first from the year's start; empty when unknown
    std::string note;
};

// Every year a statement can reach, oldest first.
const std::vector<YearRates>& RATES();
// The year's entry; a year outside the table has the default exempt amount and no rates.
YearRates rates_for(std::string_view year);

// "2025/26" for any date from 6 April 2025 to 5 April 2026.
std::string tax_year(const Date& d);
// 6 April of the start year and 5 April of the next. ValueError for a name not written "2025/26".
std::pair<Date, Date> year_bounds(std::string_view year);

struct Acquisition {
    Date when;
    double quantity = 0;
    double cost = 0;  // total paid, fees included
    double left = 0;  // units not yet matched or pooled
    Acquisition(Date w, double q, double c) : when(w), quantity(q), cost(c), left(q) {}
    double per_share() const { return quantity != 0 ? cost / quantity : 0.0; }
};

struct Disposal {
    Date when;
    double quantity = 0;
    double proceeds = 0;  // total received, fees deducted
};

inline constexpr std::string_view SAME_DAY = "same day";
inline constexpr std::string_view THIRTY_DAY = "30 day";
inline constexpr std::string_view SECTION_104 = "section 104";

// One slice of a disposal matched to one source.
struct Match {
    std::string rule;  // SAME_DAY, THIRTY_DAY or SECTION_104
    double quantity = 0;
    double proceeds = 0;
    double cost = 0;
    std::optional<Date> acquired;  // none for a pool slice
    double gain() const { return proceeds - cost; }
};

// The Section 104 holding: units and their pooled cost, no dates.
struct Pool {
    double quantity = 0;
    double cost = 0;
    double per_share() const { return quantity != 0 ? cost / quantity : 0.0; }
    void add(double units, double money) {
        quantity += units;
        cost += money;
    }
    // Removes min(q, quantity) units with that fraction of the cost; the cost removed.
    double take(double q);
};

struct DisposalRow {
    Date date;
    double quantity = 0;
    double proceeds = 0;
    std::vector<Match> matches;  // same day, then 30 day, then the pool
    double cost = 0;
    double gain = 0;
    // Units sold beyond everything the history shows held: in the pool slice, costed at nothing.
    double uncovered = 0;
};

// Matches one security's disposals: the rows in date order and the pool left at the end.
std::pair<std::vector<DisposalRow>, Pool> match_disposals(std::vector<Acquisition> acquisitions,
                                                          std::vector<Disposal> disposals);

// One stretch of a year at one set of rates, with the taxable gain that falls in it.
struct YearPart {
    std::string from, to;  // ISO, inclusive
    double gains = 0;      // positive disposal gains made in the stretch
    double taxable = 0;    // what is left of them once losses and the exempt amount are set off
    double rate_basic = 0, rate_higher = 0;
    double tax_if_basic = 0, tax_if_higher = 0;
};

struct YearSummary {
    std::string year;
    int disposals = 0;
    double gains = 0, losses = 0, net_before_exempt = 0;
    double brought_forward = 0, brought_forward_used = 0, brought_forward_left = 0;
    double exempt_amount = 0, exempt_used = 0, taxable = 0, loss_carried_forward = 0;
    std::optional<double> rate_basic, rate_higher;      // the rates in force at the year's end
    std::optional<double> tax_if_basic, tax_if_higher;  // summed over the parts
    std::string note;
    // One per set of rates in force during the year; two or more when the rates changed in it.
    // Losses and the exempt amount go first against the gains taxed at the higher rates, which
    // is how HMRC lets them be set off.
    std::vector<YearPart> parts;
};

// The year's summary in the legislation's order; money rounded to pence.
YearSummary year_summary(const std::vector<DisposalRow>& rows, std::string_view year, double brought_forward = 0);

// Every year with a disposal, oldest first, each bringing forward what the years before left
// unrelieved (losses carried forward and losses brought forward but not used).
std::vector<YearSummary> year_summaries(const std::vector<DisposalRow>& rows);

struct AccountResult {
    std::map<std::string, std::vector<DisposalRow>> by_symbol;  // symbols with a disposal
    std::map<std::string, Pool> pools;                          // pools holding anything
};

// Every share trade of the Ledger, in today's units (splits after a trade scale its units, not
// its money), matched symbol by symbol. Amounts stay in each trade's own currency.
AccountResult from_ledger(const Ledger& ledger);

Json to_json(const Match& m);
Json to_json(const DisposalRow& r);
Json to_json(const YearSummary& s);

// The worked examples the console command checks: (name, passed).
std::vector<std::pair<std::string, bool>> worked_examples();

// `brelvik uktax test` runs the worked examples; anything else describes the engine.
int console(const std::vector<std::string>& args);
void install_command(CLI::App& root);

}  // namespace brelvik::uktax
