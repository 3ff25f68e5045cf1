#pragma once
// Moving shares between the owner's own accounts changes no beneficial owner and is no CGT event,
// but a statement cannot say whether a transfer out was that or a disposal. This record holds the
// owner's answer for one transfer, keyed by the leg that left (symbol, day, account, units), and
// `pending` says, for every transfer still unanswered, what the figures assume and what each
// answer would do to them.
//
// How the engine treats a TRANSFER_OUT (taxengine::rebuild):
// - answered "disposal": a disposal at the row's price in one account and, for a matched pair,
//   a new purchase in the other: what the rows literally say.
// - a matched pair answered "moved", or not answered: the parcels carry across with their cost
//   base and acquisition dates, no disposal is booked and the transfer in is no purchase. An
//   unanswered pair is most likely exactly that, and assuming it changes no figure until the
//   owner says otherwise.
// - no matching transfer in (the shares went to an account not loaded), answered "moved" or not
//   answered: the units leave the parcels without a CGT event. Booking them at the row's price
//   (usually 0) would invent a loss of the whole cost base.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace brelvik::transfer_answers {

inline constexpr std::string_view MOVED = "moved";
inline constexpr std::string_view DISPOSAL = "disposal";
// Units within this of each other are the same transfer (as the pairing of legs reads them).
inline constexpr double SAME_UNITS = 1e-6;

struct Row {
    std::string symbol;
    std::string out_on;  // ISO day the units left
    std::string out_of;  // the account they left, as the Accounts page names it
    double quantity = 0.0;
    std::string answer;  // MOVED or DISPOSAL
    std::string note;
    std::string recorded_at;
};

void create_table(sqlite::Connection& db);

// ValueError in words for an empty symbol or account, a day that is not a date, units that are not
// above zero, or an answer other than "moved" or "disposal" (the page's own wording, "moved
// between my accounts" and "it was a disposal", is read too).
void record(std::string_view symbol, std::string_view out_on, std::string_view out_of, double quantity,
            std::string_view answer, std::string_view note = "");
void forget(std::string_view symbol, std::string_view out_on, std::string_view out_of, double quantity);
// By day, then symbol; nothing when the table does not exist.
std::vector<Row> read(sqlite::Connection& db);
std::vector<Row> all_rows();
// The answer recorded for this leg, or nothing.
const Row* answer_for(const std::vector<Row>& rows, std::string_view symbol, std::string_view out_on,
                      std::string_view out_of, double quantity);

// One TRANSFER_OUT of the log as population saw it: where it left from and, when a transfer in
// of another account matches it, where it arrived. Population writes these to transfer_legs;
// the engine and `pending` read them.
struct Leg {
    std::int64_t out_txn_id = 0;
    std::optional<std::int64_t> in_txn_id;
    std::string symbol;
    double quantity = 0.0;
    std::string out_of;
    std::string out_on;
    std::optional<std::string> into;
    std::optional<std::string> in_on;
};
std::vector<Leg> legs(sqlite::Connection& db);
void write_legs(sqlite::Connection& db, const std::vector<Leg>& legs);

// A transfer the owner has not answered, for the tax page.
struct Pending {
    std::string symbol;
    double quantity = 0.0;
    std::string out_of;
    std::string out_on;
    std::optional<std::string> into;  // nothing: no matching transfer in
    std::optional<std::string> in_on;
    std::string financial_year;  // of the day the units left
    std::string assumed;         // what the figures assume now, in words
    std::string if_moved;        // what answering "moved" would do
    std::string if_disposal;     // what answering "disposal" would do, with the amounts known
    // AUD, from the last rebuild; absent when it has not run since population.
    std::optional<double> cost_base;  // of the units the parcels held
    std::optional<double> proceeds;   // of those units at the row's price, net of its costs
    std::optional<double> gain_if_disposal;
};
// Every unanswered transfer out, matched or not, by day then symbol.
std::vector<Pending> pending(sqlite::Connection& db);
Json to_json(const Pending& p);
Json to_json(const std::vector<Pending>& list);

void install_command(CLI::App& root);

}  // namespace brelvik::transfer_answers
