#pragma once
// The tax database portfolio.sqlite and the Australian capital gains engine. The transactions
// table is the only source of truth; tax_parcels, disposals and amit_excess are derived from it
// and rewritten whole by rebuild(). Every acquisition is its own parcel (no average cost), and
// a sale draws on parcels by the chosen method.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace brelvik::taxengine {

// CGT discount fraction by entity type; any other entity gets 0.5.
inline constexpr std::array<std::pair<std::string_view, double>, 4> DISCOUNT_RATE = {{
    {"INDIVIDUAL", 0.5},
    {"TRUST", 0.5},
    {"SMSF", 1.0 / 3.0},
    {"COMPANY", 0.0},
}};
inline constexpr double DEFAULT_DISCOUNT_RATE = 0.5;
double discount_rate(std::string_view entity_type);

// Units at or below this are nothing: an empty parcel, nothing left to sell.
inline constexpr double EPS = 1e-9;
// Near-threshold holdings whose combined cost base is below this (AUD) are not listed.
inline constexpr double MATERIALITY = 100.0;
inline constexpr std::array<std::string_view, 4> METHODS = {"FIFO", "LIFO", "MIN_GAIN", "MAX_GAIN"};
inline constexpr std::array<std::string_view, 4> ENTITY_TYPES = {"INDIVIDUAL", "TRUST", "COMPANY", "SMSF"};

// Creates whatever of the schema is missing; existing tables and rows are left alone.
void create_schema(sqlite::Connection& db);

// Opens (creating it and its folder) the database at `file` with foreign keys on and the schema
// in place. Without an argument, the owner's portfolio.sqlite.
sqlite::Connection open_db(const std::filesystem::path& file);
sqlite::Connection open_db();

// "FY2026" for any day from 1 July 2025 to 30 June 2026. Reads the first ten characters of a
// text; ValueError when they are not a date.
std::string financial_year(std::string_view date);

// The twelve-month test: more than 365 calendar days from acquisition to disposal.
bool discount_eligible(const Date& acquired, const Date& disposed);
bool discount_eligible(std::string_view acquired, std::string_view disposed);

// The engine's in-memory parcel.
struct Parcel {
    std::int64_t parcel_id = 0;
    Date acquired;
    double qty = 0.0;            // units left
    double cost_per_unit = 0.0;  // AUD
};

// Units taken from parcels[index].
struct Pick {
    std::size_t index = 0;
    double units = 0.0;
};

// Which parcels a sale of `quantity` draws on, in order, without changing them. ValueError for
// an unknown method, and when the open parcels hold fewer units than the sale.
std::vector<Pick> select_parcels(const std::vector<Parcel>& parcels, double quantity, double price_aud,
                                 const Date& disposal, std::string_view method = "FIFO",
                                 double rate = DEFAULT_DISCOUNT_RATE);

struct RebuildCounts {
    int parcels = 0;
    int disposals = 0;
    int amit_applied = 0;
    int amit_excess = 0;
    int unmatched = 0;  // sales with units beyond the parcels, recorded without a cost base
};

// What a rebuild does with a sale of more units than the open parcels hold (a log that starts
// after the purchase).
enum class Shortfall {
    Refuse,  // the rebuild fails, naming the sale
    // The units the parcels hold are disposed of as usual; the rest go to unmatched_disposals
    // with their proceeds and no cost base, and the year's figures name the symbol as incomplete.
    Record,
};

// Rewrites the derived tables from the transaction log in one transaction. On any failure
// the transaction rolls back, the last successful rebuild survives and the error propagates.
RebuildCounts rebuild(sqlite::Connection& db, std::string_view method = "FIFO",
                      Shortfall shortfall = Shortfall::Refuse);

// The part of a sale beyond the parcels, as the last rebuild recorded it.
struct Unmatched {
    std::int64_t close_txn_id = 0;
    std::int64_t account_id = 0;
    std::string symbol;
    std::string disposal_date;
    double sold = 0.0;      // units in the whole sale
    double quantity = 0.0;  // units with no parcel behind them
    double proceeds = 0.0;  // AUD, for those units
    std::string financial_year;
};
// Every recorded shortfall, by date, then symbol; none in a database made before they were kept.
std::vector<Unmatched> unmatched_disposals(sqlite::Connection& db);
// The financial years with a disposal, matched or not, ascending.
std::vector<std::string> disposal_years(sqlite::Connection& db);

// What the owner can do about a sale without its purchase, for every page and command that names one.
inline constexpr std::string_view SHORTFALL_ADVICE =
    "Upload the earlier export that holds the purchase, or record the opening holding (its date, units and cost) "
    "as a table on the Accounts page; the figures are completed at the next build.";
// "VAS: 50 of the 150 units sold on 2024-03-20 ..." in words, with the year left incomplete.
std::string shortfall_sentence(const Unmatched& row);

struct CgtSummary {
    std::string financial_year;
    std::string entity_type;
    double discountable_gains = 0.0;
    double other_gains = 0.0;  // E10 included
    double capital_losses = 0.0;
    double discount_applied = 0.0;
    double net_capital_gain = 0.0;
    double loss_carried_forward = 0.0;
    int n_disposals = 0;
    double amit_excess_gain = 0.0;
    // Symbols sold this year with units that have no cost base: the figures above leave those
    // units out, so they are the year's known part, not its whole.
    std::vector<std::string> incomplete;
};

struct RevenueSummary {
    std::string financial_year;
    double gross_gains = 0.0;
    double losses = 0.0;
    double amit_excess_gain = 0.0;
    double assessable = 0.0;  // may be negative
    int n_disposals = 0;
    std::vector<std::string> incomplete;  // as CgtSummary's
};

struct BothWays {
    std::string financial_year;
    CgtSummary capital;
    RevenueSummary revenue;
    double capital_net = 0.0;
    double revenue_net = 0.0;
    double difference = 0.0;  // revenue - capital
};

struct NearDiscount {
    std::string symbol;
    std::int64_t account_id = 0;
    std::int64_t parcel_id = 0;
    std::string acquired_date;
    double quantity_left = 0.0;
    double cost_base_per_unit = 0.0;
    int days_until_eligible = 0;
};

// The year's figures from the last rebuild. The entity type chooses the discount rate only.
CgtSummary cgt_summary(sqlite::Connection& db, std::string_view financial_year,
                       std::string_view entity_type = "INDIVIDUAL");
RevenueSummary revenue_summary(sqlite::Connection& db, std::string_view financial_year);
BothWays both_ways(sqlite::Connection& db, std::string_view financial_year,
                   std::string_view entity_type = "INDIVIDUAL");
// Open parcels that pass the twelve-month test within `window_days` from now (UTC).
std::vector<NearDiscount> parcels_approaching_discount(sqlite::Connection& db, int window_days = 60);

Json to_json(const RebuildCounts& counts);
Json to_json(const CgtSummary& summary);
Json to_json(const RevenueSummary& summary);
Json to_json(const BothWays& both);
Json to_json(const NearDiscount& parcel);

// Open positions, disposals, capital gains by year and parcels nearing the threshold.
void report(sqlite::Connection& db, std::string_view entity_type = "INDIVIDUAL");

// Writing the log by hand: the console samples, the self-check and tests use these.
void add_account(sqlite::Connection& db, std::int64_t account_id, std::string_view label,
                 std::string_view broker, std::string_view entity_type = "INDIVIDUAL");
void add_instrument(sqlite::Connection& db, std::string_view symbol, std::string_view exchange,
                    std::string_view name, std::string_view currency = "AUD",
                    std::string_view asset_class = "EQUITY", std::optional<std::string> sector = std::nullopt);

struct LogRow {
    std::int64_t account_id = 1;
    std::string symbol;
    std::string trade_date;
    std::string txn_type;
    double quantity = 0.0;
    double price = 0.0;
    double brokerage = 0.0;
    double other_costs = 0.0;
    std::string trade_currency = "AUD";
    double fx_rate = 1.0;
    std::optional<double> ratio;
    std::string source = "MANUAL";
    std::optional<std::string> external_id;
};
std::int64_t add_transaction(sqlite::Connection& db, const LogRow& row);

// One worked example of the engine's rules, on a fresh in-memory database of its own.
struct WorkedExample {
    std::string name;
    // What came out other than worked, one line each; empty when the example holds.
    std::function<std::vector<std::string>()> run;
};
// The worked examples, which `brelvik taxengine test` and the tests both run.
std::vector<WorkedExample> worked_examples();

// The console demo: writes demo.sqlite at `file` and prints what parcel selection changes.
int run_demo(const std::filesystem::path& file);
// Runs the worked examples and prints how many hold; returns the exit status.
int self_check();

void install_command(CLI::App& root);

}  // namespace brelvik::taxengine
