#pragma once
// The broker-neutral account: normalised transactions and the Ledger that every reader of a
// statement produces and every page and tax engine reads. A Ledger holds no prices, fetches
// nothing and computes no tax; what the reader did not supply is derived from the log.
#include <array>
#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/json.hpp"

namespace brelvik {

inline constexpr std::array<std::string_view, 11> TXN_TYPES = {
    "BUY", "SELL", "DIVIDEND", "DRP", "SPLIT", "CONSOLIDATION", "RETURN_OF_CAPITAL",
    "FEE", "INTEREST", "TRANSFER_IN", "TRANSFER_OUT"};
inline constexpr std::array<std::string_view, 2> CORPORATE = {"SPLIT", "CONSOLIDATION"};
inline constexpr std::array<std::string_view, 3> STREAMS = {"SHARES", "CRYPTO", "CFD"};
inline constexpr std::array<std::string_view, 6> CASH_KINDS = {
    "DEPOSIT", "WITHDRAWAL", "FEE", "INTEREST", "DIVIDEND", "ADJUSTMENT"};

// One normalised transaction, fields in the column order of a stored transaction row.
// A reader that could not read a quantity or price leaves NaN there; validate() reports it.
struct Txn {
    std::string symbol;
    RecordDate trade_date;  // ISO YYYY-MM-DD
    std::string txn_type;    // one of TXN_TYPES
    double quantity = 0.0;   // positive for BUY and SELL; 0 for a corporate action
    double price = 0.0;      // per unit, trade currency, before fees
    double brokerage = 0.0;  // trade currency
    std::string trade_currency;
    double fx_rate = 0.0;    // AUD per one unit of the trade currency, on the trade's own date
    std::string stream = "SHARES";
    std::optional<double> ratio;  // SPLIT: unit multiplier; CONSOLIDATION: old units per new one

    using Row = std::tuple<std::string, std::string, std::string, double, double, double, std::string,
                           double, std::string, std::optional<double>>;
    Row as_row() const;
};

// One dated movement of money in the account currency. Constructing one with a kind outside
// CASH_KINDS throws ValueError: a broker's own label belongs in `category`, not in `kind`.
struct Cash {
    Cash(RecordDate date, std::string kind, double amount, std::string currency,
         std::string category = "", std::string note = "");

    RecordDate date;
    std::string kind;
    double amount;  // money in positive, money out negative
    std::string currency;
    std::string category;
    std::string note;
    std::optional<double> fx_rate;
    std::optional<double> original;  // for a deposit: what left the bank before conversion
    std::string original_currency;
    std::string method;              // funding method as the broker words it
    bool internal = false;           // moved inside the broker: never capital paid in
    bool affects_equity = true;      // false: already netted off elsewhere, a cost all the same
    std::string symbol;
};

struct RoundTrip {
    std::string symbol;
    RecordDate opened;
    RecordDate closed;
    double quantity = 0.0;
    double open_price = 0.0;
    double close_price = 0.0;
    std::string currency;
    double profit = 0.0;  // net, after fees
    double fees = 0.0;
    std::string stream = "SHARES";
    double leverage = 1.0;
    std::string copied_from;
    std::string direction = "LONG";
    bool derived = false;
    std::optional<double> amount;     // what was staked, as the broker reports it
    std::optional<double> held_days;  // elapsed days with fractions, as the broker reports it

    double days_held() const;
    double staked() const;
};

struct Holding {
    std::string symbol;
    std::string opened;
    double quantity = 0.0;
    double cost = 0.0;  // total, in the lot's currency
    std::string currency;
    std::string stream = "SHARES";
    std::string copied_from;
    double leverage = 1.0;
    bool derived = false;
};

struct Sample {
    std::string date;
    double equity = 0.0;
    std::string currency;
    std::optional<double> invested;
};

struct Position {
    double units = 0.0;
    double cost = 0.0;
    std::string currency;
    std::string stream;
};

struct Tally {
    int n = 0;
    double total = 0.0;
};

struct Flow {
    std::string date;
    double amount = 0.0;
};

struct Money {
    double amount = 0.0;
    std::string currency;
};

struct DepositRow {
    std::string date;
    std::optional<double> original;
    std::string currency;  // the bank's currency, `original_currency`
    double amount = 0.0;
    std::string method;    // "Unspecified" when the broker gave none
};

struct SplitEvent {
    std::string symbol;
    std::string date;
    double multiplier = 1.0;
    auto operator<=>(const SplitEvent&) const = default;
};

// A dividend as a broker's statement itemises it: what was received and what was withheld at
// source, which a log of cash movements (net amounts only) cannot carry.
struct StatedDividend {
    RecordDate date;  // ISO; empty when the statement's date could not be read
    double net = 0.0;
    double withheld = 0.0;
};

// A charge in the broker's own words, for a fee breakdown the owner can match to the statement.
struct StatedCharge {
    std::string label;       // the statement's label for it
    RecordDate date;         // ISO, or empty
    double amount = 0.0;     // signed: a cost is negative
    bool financing = false;  // a charge for holding a leveraged or short position overnight
};

// What a broker's full statement says of the account beside its transaction log, taken as
// written rather than derived. Only a reader of such a statement fills it in.
struct Stated {
    std::optional<std::vector<StatedDividend>> dividends;  // absent: the statement itemises none
    std::vector<std::string> charge_labels;                // the charges it lists, in its order
    std::vector<StatedCharge> charges;
    std::optional<double> closed_profit;     // its own total of profit on closed positions
    std::vector<std::string> activity_days;  // distinct ISO days with any activity, ascending
};

// One account in broker-neutral form. Every derivation is read-only: the round trips a broker
// did not supply are paired once, by settle(), when the account is assembled, so its readers
// share one account that no reading changes.
struct Ledger {
    std::string broker;
    std::string currency;
    std::vector<Txn> txns;
    std::vector<Cash> cash;
    std::vector<RoundTrip> trades;
    std::vector<Holding> holdings;
    std::vector<Sample> equity;
    std::map<std::string, std::string> names;
    std::optional<double> opening_balance;
    std::optional<double> closing_balance;
    std::set<std::string> supplied;  // of "cash", "trades", "holdings", "equity"
    std::optional<std::map<std::string, int>> unknown_activity;
    std::optional<Json> consolidated;
    // Accounts the loader could not read or merge into this one, each with why; problems() lists them.
    std::vector<std::string> left_out;
    // What the broker's own statement states, when the account was read from one.
    std::optional<Stated> stated;

    // Part name ("txns", "cash", "trades", "holdings", "equity") -> "supplied" / "derived" / "absent".
    std::vector<std::pair<std::string, std::string>> completeness() const;
    bool knows_deposits() const;
    std::vector<Cash> deposits(bool external_only = true) const;
    std::optional<double> capital_in() const;
    std::optional<Money> capital_in_original() const;
    std::vector<DepositRow> deposit_rows() const;
    std::vector<std::pair<std::string, Tally>> funding_sources() const;
    double withdrawals() const;
    double fees_total() const;
    std::vector<std::pair<std::string, Tally>> fees_by_category() const;
    std::vector<Flow> equity_flows() const;
    std::vector<Flow> dated_flows() const;
    std::map<std::string, Position> positions() const;
    std::vector<Holding> open_lots() const;
    std::vector<SplitEvent> splits() const;
    // The broker's round trips, else those paired from the log: `trades` once settled, and for
    // an account built by hand and never settled, paired afresh on each call.
    std::vector<RoundTrip> round_trips() const;
    // Pairs the log's sales into `trades` when the broker supplied none, so that the readers of
    // the account take the pairings as they are. The loader calls it on every account it gives.
    void settle();
    std::vector<Sample> equity_curve() const;
    std::vector<std::string> problems() const;
    Json summary() const;
    // The code the account's money is in; an account whose reader named none is an Australian one.
    std::string account_currency() const;
};

namespace ledger {

// Rank of a transaction type on its day: corporate actions first, sales after purchases.
int replay_rank(std::string_view txn_type);

// Indices of `txns` in replay order: by (trade date as text, rank of type), list order kept
// for equal keys.
std::vector<std::size_t> replay_order(const std::vector<Txn>& txns);

// Problem texts, empty when the list may be imported.
std::vector<std::string> validate(const std::vector<Txn>& txns);

// How many of today's units one unit of `symbol` dated `on` became.
double split_factor(const std::vector<Txn>& txns, std::string_view symbol, std::string_view on);

// Prints the summary figures, the completeness table and the problems, as the console
// command shows them once a statement has been read.
void print_summary(const Ledger& account);

// The `ledger` console command.
void install_command(CLI::App& root);

}  // namespace ledger
}  // namespace brelvik
