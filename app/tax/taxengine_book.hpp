#pragma once
// The parcel book: what a rebuild makes of the log, as a function of typed rows alone. The
// database side (taxengine_db.cpp) reads the log, the AMIT adjustments and the transfer answers,
// hands them here and writes back what comes out; nothing here knows SQLite, so the rules can be
// read, and run, without a file.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dates.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::taxengine::book {

// One transaction the engine acts on, as read from the log.
struct Entry {
    std::int64_t txn_id = 0;
    std::int64_t account_id = 0;
    std::string symbol;
    std::string type;
    Date date;
    double quantity = 0.0;
    double price = 0.0;
    double brokerage = 0.0;
    double other_costs = 0.0;
    double fx = 1.0;
    std::optional<double> ratio;
    double rate = DEFAULT_DISCOUNT_RATE;
};

struct Adjustment {
    Date date;  // 30 June of its year
    std::string symbol;
    double amount = 0.0;
    std::string fy;
};

// What a TRANSFER_OUT is, as the owner answered it or as assumed (tax/transfer_answers.hpp
// gives the rule and why): a disposal, the same parcels carried into the account of the matching
// transfer in, or units leaving for an account not loaded. Neither of the last two is a CGT event.
enum class Way { Dispose, Carry, Leave };

struct Transfers {
    struct Out {
        Way way = Way::Leave;  // a transfer out no leg names has nowhere known to go
        std::optional<std::int64_t> in_txn;
    };
    std::map<std::int64_t, Out> outs;
    std::set<std::int64_t> carried_in;  // transfers in that bring carried parcels: no purchase

    Out of(std::int64_t txn_id) const {
        auto found = outs.find(txn_id);
        return found == outs.end() ? Out{} : found->second;
    }
};

// A parcel row as it will be written, kept in memory while the book changes it.
struct ParcelRow {
    std::int64_t account_id = 0;
    std::string symbol;
    std::int64_t open_txn_id = 0;
    std::string acquired_date;
    double quantity_open = 0.0;
    double quantity_left = 0.0;
    double cost_base_per_unit = 0.0;
    double cost_base_adjustment = 0.0;
};

struct DisposalRow {
    std::int64_t close_txn_id = 0;
    std::int64_t parcel_id = 0;
    std::string disposal_date;
    double quantity = 0.0;
    double proceeds = 0.0;
    double cost_base = 0.0;
    double gross_gain = 0.0;
    long days_held = 0;
    bool eligible = false;
    std::string financial_year;
};

// A transfer out that booked nothing, with what a disposal at its row's price would have: the
// words of transfer_answers::pending are made from it.
struct TransferEffect {
    std::int64_t out_txn_id = 0;
    std::string treatment;  // "carried" or "left"
    double units = 0.0;     // drawn from parcels
    double beyond = 0.0;    // units no parcel held
    double cost_base = 0.0;
    double proceeds = 0.0;
    std::string financial_year;
};

// Everything a rebuild writes, in the order it is written.
struct Result {
    std::vector<ParcelRow> parcels;  // parcels[parcel_id - 1]
    std::vector<DisposalRow> disposals;
    std::vector<Unmatched> unmatched;
    std::vector<TransferEffect> effects;
    std::map<std::pair<std::string, std::string>, double> excess;  // (year, symbol) -> AUD, before the threshold
    int amit_applied = 0;
};

// `method` as given, when it is one of METHODS; ValueError otherwise.
std::string check_method(std::string_view method);

// The book the log leaves. `log` is in the order written (txn_id); it is replayed in the
// Ledger's same-day order. `adjustments` are in date order. ValueError for a sale beyond the
// parcels under Shortfall::Refuse.
Result match(std::vector<Entry> log, const std::vector<Adjustment>& adjustments, const Transfers& transfers,
             std::string_view method, Shortfall shortfall);

}  // namespace brelvik::taxengine::book
