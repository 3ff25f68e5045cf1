#include "account/ledger.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "account/etoro_adapter.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace brelvik {

namespace {

// Units at or below this are what repeated division leaves of a closed lot, not a holding.
constexpr double DUST = 1e-9;

// Problems look for a bad quantity only this far into the log: one example is enough to send
// the owner back to the export.
constexpr std::size_t QUANTITY_SCAN = 5000;

template <class List>
bool is_one_of(std::string_view text, const List& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool is_corporate(std::string_view type) { return is_one_of(type, CORPORATE); }

bool is_acquisition(std::string_view type) {
    return type == "BUY" || type == "DRP" || type == "TRANSFER_IN";
}

// A ratio a derivation may apply. An absent, zero or unreadable one is skipped rather than
// wiping a holding out or dividing by zero; validate() is where it gets reported.
std::optional<double> usable_ratio(const Txn& t) {
    if (!is_corporate(t.txn_type) || !t.ratio || !std::isfinite(*t.ratio) || *t.ratio == 0.0)
        return std::nullopt;
    return t.ratio;
}

// Restates units and per-unit price through a corporate action. A consolidation divides by
// its own ratio, as the owner would by hand, rather than multiplying by a rounded reciprocal.
void restate(const Txn& action, double ratio, double& units, double* price = nullptr) {
    if (action.txn_type == "SPLIT") {
        units *= ratio;
        if (price) *price /= ratio;
    } else {
        units /= ratio;
        if (price) *price *= ratio;
    }
}

// How many new units one old unit became: the one figure callers multiply by.
double multiplier_of(const Txn& action, double ratio) {
    return action.txn_type == "SPLIT" ? ratio : 1.0 / ratio;
}

// "2024-03-01" read as the number 20240301; nothing unless the text is exactly YYYY-MM-DD in
// digits. Texts of that one shape compare as text exactly as these numbers compare.
std::optional<std::uint32_t> iso_digits(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
    std::uint32_t digits = 0;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        char c = date[i];
        if (c < '0' || c > '9') return std::nullopt;
        digits = digits * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return digits;
}

std::string_view day_of(std::string_view date) { return date.substr(0, 10); }

std::string in_quotes(std::string_view text) { return fmt::format("'{}'", text); }

// A reader leaves NaN where it could not read a number; messages call that absent.
std::string as_written(double x) { return std::isnan(x) ? "absent" : repr(x); }
std::string as_written(std::optional<double> x) { return x ? as_written(*x) : "absent"; }

struct Lot {
    const Txn* opening;  // date, currency and stream of the acquisition
    double quantity;
    double price;
    double fee;  // the acquisition's brokerage not yet matched to a sale
};

using Queues = std::unordered_map<std::string_view, std::deque<Lot>>;

// The one FIFO walk behind round_trips() and open_lots(), so pairings and the lots left over
// always agree. For every piece of a sale matched to a lot, `on_match(sale, lot, taken,
// lot_fee)` is called before the lot is reduced; lot_fee is the lot's brokerage share of it.
template <class OnMatch>
Queues walk_fifo(const std::vector<Txn>& txns, OnMatch&& on_match) {
    Queues queues;
    for (std::size_t i : ledger::replay_order(txns)) {
        const Txn& t = txns[i];
        if (is_acquisition(t.txn_type)) {
            // An unreadable quantity is no lot: NaN would stick at the head of the queue and
            // swallow every later sale of the symbol.
            if (std::isnan(t.quantity)) continue;
            queues[t.symbol].push_back(Lot{&t, t.quantity, t.price, t.brokerage});
        } else if (auto ratio = usable_ratio(t)) {
            auto found = queues.find(t.symbol);
            if (found == queues.end()) continue;
            for (Lot& lot : found->second) restate(t, *ratio, lot.quantity, &lot.price);
        } else if (t.txn_type == "SELL") {
            auto found = queues.find(t.symbol);
            if (found == queues.end()) continue;
            auto& queue = found->second;
            double remaining = t.quantity;
            while (remaining > DUST && !queue.empty()) {
                Lot& lot = queue.front();
                double taken = std::min(remaining, lot.quantity);
                double lot_fee = lot.quantity != 0.0 ? lot.fee * taken / lot.quantity : 0.0;
                on_match(t, static_cast<const Lot&>(lot), taken, lot_fee);
                lot.fee -= lot_fee;
                lot.quantity -= taken;
                remaining -= taken;
                if (lot.quantity <= DUST) queue.pop_front();
            }
        }
    }
    return queues;
}

// Counts keyed by a label, in order of first occurrence, with the running total rounded to
// cents at every addition as the broker's own statements do.
void tally(std::vector<std::pair<std::string, Tally>>& tallies,
           std::unordered_map<std::string, std::size_t>& index, const std::string& key, double amount) {
    auto [slot, added] = index.try_emplace(key, tallies.size());
    if (added) tallies.emplace_back(key, Tally{});
    Tally& t = tallies[slot->second].second;
    t.n += 1;
    t.total = round2(t.total + amount);
}

std::vector<Flow> sorted_flows(std::vector<Flow> flows) {
    std::stable_sort(flows.begin(), flows.end(), [](const Flow& a, const Flow& b) {
        if (int c = a.date.compare(b.date); c != 0) return c < 0;
        return a.amount < b.amount;
    });
    return flows;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

Txn::Row Txn::as_row() const {
    return {symbol, trade_date, txn_type, quantity, price, brokerage, trade_currency, fx_rate, stream, ratio};
}

Cash::Cash(RecordDate date_, std::string kind_, double amount_, std::string currency_,
           std::string category_, std::string note_)
    : date(std::move(date_)),
      kind(std::move(kind_)),
      amount(amount_),
      currency(std::move(currency_)),
      category(std::move(category_)),
      note(std::move(note_)) {
    if (!is_one_of(kind, CASH_KINDS)) {
        throw ValueError(fmt::format(
            "cash kind {} is not one of DEPOSIT, WITHDRAWAL, FEE, INTEREST, DIVIDEND, ADJUSTMENT - "
            "map the broker's own label onto one of these rather than inventing a kind, and keep "
            "its wording in `category`",
            in_quotes(kind)));
    }
}

double RoundTrip::days_held() const {
    if (held_days) return *held_days;
    auto days = dates::days_between(opened.day(), closed.day());
    return days ? static_cast<double>(*days) : 0.0;
}

double RoundTrip::staked() const {
    if (amount) return *amount;
    double outlay = std::abs(quantity * open_price);
    return leverage != 0.0 ? outlay / leverage : outlay;
}

// ---------------------------------------------------------------------------------------------
// Transactions

namespace ledger {

int replay_rank(std::string_view type) {
    if (type == "SPLIT" || type == "CONSOLIDATION") return 0;
    if (type == "RETURN_OF_CAPITAL") return 1;
    if (type == "TRANSFER_IN") return 2;
    if (type == "BUY" || type == "DRP") return 3;
    if (type == "FEE") return 5;
    if (type == "SELL") return 6;
    if (type == "TRANSFER_OUT") return 7;
    return 4;  // DIVIDEND, INTEREST and anything a reader invents
}

std::vector<std::size_t> replay_order(const std::vector<Txn>& txns) {
    std::vector<std::size_t> order(txns.size());
    std::iota(order.begin(), order.end(), std::size_t{0});

    // Every walk of a decades-long log starts here, so when all dates are plain ISO the sort
    // runs on one integer per row, date digits then rank, which orders exactly as the text does.
    std::vector<std::uint64_t> key(txns.size());
    bool packed = true;
    for (std::size_t i = 0; i < txns.size() && packed; ++i) {
        auto day = iso_digits(txns[i].trade_date.text());
        packed = day.has_value();
        if (packed) key[i] = (std::uint64_t{*day} << 3) | static_cast<std::uint64_t>(replay_rank(txns[i].txn_type));
    }
    if (packed) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
        return order;
    }

    std::vector<int> rank(txns.size());
    for (std::size_t i = 0; i < txns.size(); ++i) rank[i] = replay_rank(txns[i].txn_type);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (int c = txns[a].trade_date.compare(txns[b].trade_date); c != 0) return c < 0;
        return rank[a] < rank[b];
    });
    return order;
}

std::vector<std::string> validate(const std::vector<Txn>& txns) {
    std::vector<std::string> problems;
    std::size_t n = 0;
    for (const Txn& t : txns) {
        std::string where = fmt::format("row {} ({} {})", ++n, t.symbol, t.trade_date);
        if (!is_one_of(t.txn_type, TXN_TYPES)) {
            problems.push_back(fmt::format(
                "{}: txn_type is {}, expected one of BUY, SELL, DIVIDEND, DRP, SPLIT, CONSOLIDATION, "
                "RETURN_OF_CAPITAL, FEE, INTEREST, TRANSFER_IN, TRANSFER_OUT",
                where, in_quotes(t.txn_type)));
        }
        if (!is_one_of(t.stream, STREAMS)) {
            problems.push_back(
                fmt::format("{}: stream is {}, expected one of SHARES, CRYPTO, CFD", where, in_quotes(t.stream)));
        }
        bool corporate = is_corporate(t.txn_type);
        if (corporate) {
            // Written as a negated test so that a NaN ratio is refused along with zero.
            if (!t.ratio || !(*t.ratio > 0.0)) {
                problems.push_back(
                    fmt::format("{}: {} needs a positive ratio, got {}", where, t.txn_type, as_written(t.ratio)));
            }
        } else if (t.txn_type == "BUY" || t.txn_type == "SELL") {
            if (!(t.quantity > 0.0)) problems.push_back(fmt::format("{}: quantity is {}", where, as_written(t.quantity)));
            if (std::isnan(t.price) || t.price < 0.0)
                problems.push_back(fmt::format("{}: price is {}", where, as_written(t.price)));
        }
        if (!corporate && t.trade_currency == "USD" && t.fx_rate != 0.0 && t.fx_rate < 1.0) {
            problems.push_back(fmt::format(
                "{}: fx_rate {} looks inverted — this field is AUD per unit of trade currency, so USD "
                "should be above 1.0",
                where, repr(t.fx_rate)));
        }
        if (t.trade_date.size() != 10 || t.trade_date.text()[4] != '-') {
            problems.push_back(fmt::format("{}: trade_date {} is not ISO YYYY-MM-DD", where, in_quotes(t.trade_date.text())));
        }
    }
    return problems;
}

double split_factor(const std::vector<Txn>& txns, std::string_view symbol, std::string_view on) {
    double factor = 1.0;
    for (const Txn& t : txns) {
        if (t.symbol != symbol || t.trade_date.empty()) continue;
        // Strictly after: units dated on the day of the action are already post-action, as
        // the replay order runs corporate actions first on their day.
        if (std::string_view(t.trade_date.text()) <= on) continue;
        if (auto ratio = usable_ratio(t)) factor *= multiplier_of(t, *ratio);
    }
    return factor;
}

}  // namespace ledger

// ---------------------------------------------------------------------------------------------
// Ledger: what is known, and money

std::vector<std::pair<std::string, std::string>> Ledger::completeness() const {
    auto named = [&](const char* part) { return supplied.count(part) > 0; };
    auto state = [&](const char* part, bool derivable) -> std::string {
        if (named(part)) return "supplied";
        return derivable ? "derived" : "absent";
    };
    return {
        {"txns", txns.empty() ? "absent" : "supplied"},
        {"cash", state("cash", !cash.empty())},
        {"trades", state("trades", !txns.empty())},
        {"holdings", state("holdings", !txns.empty())},
        {"equity", state("equity", !cash.empty() || !txns.empty())},
    };
}

bool Ledger::knows_deposits() const {
    return std::any_of(cash.begin(), cash.end(), [](const Cash& c) { return c.kind == "DEPOSIT"; });
}

std::vector<Cash> Ledger::deposits(bool external_only) const {
    std::vector<Cash> rows;
    for (const Cash& c : cash) {
        if (c.kind == "DEPOSIT" && !(external_only && c.internal)) rows.push_back(c);
    }
    return rows;
}

std::optional<double> Ledger::capital_in() const {
    // Absent, not 0: an export that carries no deposits says nothing about money paid in.
    if (!knows_deposits()) return std::nullopt;
    double total = 0.0;
    for (const Cash& c : cash) {
        if (c.kind == "DEPOSIT" && !c.internal) total += c.amount;
    }
    return round2(total);
}

std::optional<Money> Ledger::capital_in_original() const {
    std::vector<const Cash*> rows;
    for (const Cash& c : cash) {
        if (c.kind == "DEPOSIT" && !c.internal && c.original && !std::isnan(*c.original) && *c.original != 0.0 &&
            !c.original_currency.empty())
            rows.push_back(&c);
    }
    if (rows.empty()) return std::nullopt;
    // The bank currency carried by most rows; on a tie the one that appears first wins, so the
    // answer does not depend on how a hash orders names.
    std::vector<std::pair<std::string, int>> counts;
    for (const Cash* c : rows) {
        auto found = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto& entry) { return entry.first == c->original_currency; });
        if (found == counts.end())
            counts.emplace_back(c->original_currency, 1);
        else
            ++found->second;
    }
    const auto* best = &counts.front();
    for (const auto& entry : counts) {
        if (entry.second > best->second) best = &entry;
    }
    double total = 0.0;
    for (const Cash* c : rows) {
        if (c->original_currency == best->first) total += *c->original;
    }
    return Money{round2(total), best->first};
}

std::vector<DepositRow> Ledger::deposit_rows() const {
    std::vector<Cash> rows = deposits();
    std::stable_sort(rows.begin(), rows.end(), [](const Cash& a, const Cash& b) { return a.date < b.date; });
    std::vector<DepositRow> out;
    out.reserve(rows.size());
    for (const Cash& c : rows) {
        out.push_back({c.date, c.original, c.original_currency, c.amount, c.method.empty() ? "Unspecified" : c.method});
    }
    return out;
}

std::vector<std::pair<std::string, Tally>> Ledger::funding_sources() const {
    std::vector<std::pair<std::string, Tally>> sources;
    std::unordered_map<std::string, std::size_t> index;
    for (const Cash& c : cash) {
        if (c.kind != "DEPOSIT" || c.internal) continue;
        tally(sources, index, c.method.empty() ? "Unspecified" : c.method, c.amount);
    }
    return sources;
}

double Ledger::withdrawals() const {
    double total = 0.0;
    for (const Cash& c : cash) {
        if (c.kind == "WITHDRAWAL") total += c.amount;
    }
    // + 0.0 turns the -0.0 of "no withdrawals" into a plain 0.
    return round2(-total) + 0.0;
}

double Ledger::fees_total() const {
    // Magnitudes: a rebate booked among the fees does not make what was paid smaller.
    double total = 0.0;
    for (const Cash& c : cash) {
        if (c.kind == "FEE") total += std::abs(c.amount);
    }
    return round2(total);
}

std::vector<std::pair<std::string, Tally>> Ledger::fees_by_category() const {
    std::vector<std::pair<std::string, Tally>> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (const Cash& c : cash) {
        if (c.kind != "FEE") continue;
        tally(groups, index, c.category.empty() ? "Fee" : c.category, std::abs(c.amount));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    return groups;
}

std::vector<Flow> Ledger::equity_flows() const {
    std::vector<Flow> flows;
    for (const Cash& c : cash) {
        if (c.affects_equity && !c.date.empty()) flows.push_back({c.date, c.amount});
    }
    return sorted_flows(std::move(flows));
}

std::vector<Flow> Ledger::dated_flows() const {
    // Trades are never flows: a purchase moves money between cash and holdings inside the account.
    std::vector<Flow> flows;
    for (const Cash& c : cash) {
        if (c.kind == "DEPOSIT" || c.kind == "WITHDRAWAL") flows.push_back({c.date, c.amount});
    }
    return sorted_flows(std::move(flows));
}

// ---------------------------------------------------------------------------------------------
// Ledger: what the transaction log says is held

std::map<std::string, Position> Ledger::positions() const {
    std::unordered_map<std::string_view, Position> walk;
    for (std::size_t i : ledger::replay_order(txns)) {
        const Txn& t = txns[i];
        auto [slot, added] = walk.try_emplace(t.symbol);
        Position& p = slot->second;
        if (added) {
            p.currency = t.trade_currency;
            p.stream = t.stream;
        }
        if (is_acquisition(t.txn_type)) {
            if (std::isnan(t.quantity)) continue;
            p.units += t.quantity;
            p.cost += t.quantity * t.price + t.brokerage;
        } else if (t.txn_type == "SELL") {
            if (std::isnan(t.quantity)) continue;
            // Cost leaves at the average; a sale beyond the holding takes no cost below zero.
            if (p.units > 0.0) p.cost -= std::min(t.quantity, p.units) * (p.cost / p.units);
            p.units -= t.quantity;
        } else if (auto ratio = usable_ratio(t)) {
            restate(t, *ratio, p.units);
        }
    }
    // Negative holdings stay in, so that problems() can name them.
    std::map<std::string, Position> held;
    for (auto& [symbol, p] : walk) {
        if (std::abs(p.units) > DUST) held.emplace(std::string(symbol), std::move(p));
    }
    return held;
}

std::vector<SplitEvent> Ledger::splits() const {
    std::vector<SplitEvent> events;
    for (const Txn& t : txns) {
        if (auto ratio = usable_ratio(t)) events.push_back({t.symbol, t.trade_date, multiplier_of(t, *ratio)});
    }
    std::sort(events.begin(), events.end());
    events.erase(std::unique(events.begin(), events.end()), events.end());
    return events;
}

std::vector<Holding> Ledger::open_lots() const {
    std::vector<Holding> lots;
    if (!holdings.empty()) {
        // A broker states each lot as it was when opened, so later splits still apply to it.
        std::unordered_map<std::string_view, std::vector<const SplitEvent*>> by_symbol;
        std::vector<SplitEvent> events = splits();
        for (const SplitEvent& e : events) by_symbol[e.symbol].push_back(&e);
        lots.reserve(holdings.size());
        for (const Holding& h : holdings) {
            Holding lot = h;
            double factor = 1.0;
            if (auto found = by_symbol.find(h.symbol); found != by_symbol.end()) {
                for (const SplitEvent* e : found->second) {
                    if (day_of(e->date) > day_of(h.opened)) factor *= e->multiplier;
                }
            }
            if (factor != 1.0) lot.quantity *= factor;
            lots.push_back(std::move(lot));
        }
        return lots;
    }

    Queues queues = walk_fifo(txns, [](const Txn&, const Lot&, double, double) {});
    for (const auto& [symbol, queue] : queues) {
        for (const Lot& lot : queue) {
            if (!(lot.quantity > DUST)) continue;
            Holding h;
            h.symbol = std::string(symbol);
            h.opened = lot.opening->trade_date;
            h.quantity = lot.quantity;
            h.cost = round_to(lot.quantity * lot.price + lot.fee, 6);
            h.currency = lot.opening->trade_currency.empty() ? currency : lot.opening->trade_currency;
            h.stream = lot.opening->stream;
            h.derived = true;
            lots.push_back(std::move(h));
        }
    }
    // Stable, so lots of one symbol opened on one day keep their purchase order.
    std::stable_sort(lots.begin(), lots.end(), [](const Holding& a, const Holding& b) {
        if (int c = a.opened.compare(b.opened); c != 0) return c < 0;
        return a.symbol < b.symbol;
    });
    return lots;
}

std::vector<RoundTrip> Ledger::round_trips() const {
    if (!trades.empty()) return trades;
    std::vector<RoundTrip> derived;
    // Most sales close one lot: reserving for them spares a long log repeated regrowth of
    // records that are large to move.
    derived.reserve(static_cast<std::size_t>(
        std::count_if(txns.begin(), txns.end(), [](const Txn& t) { return t.txn_type == "SELL"; })));
    walk_fifo(txns, [&](const Txn& sale, const Lot& lot, double taken, double lot_fee) {
        // The sale's own brokerage is shared over the lots it closes in proportion to units;
        // the walk only matches while units remain, so the sale's quantity is above zero here.
        double fees = lot_fee + sale.brokerage * taken / sale.quantity;
        RoundTrip trip;
        trip.symbol = sale.symbol;
        trip.opened = lot.opening->trade_date;
        trip.closed = sale.trade_date;
        trip.quantity = taken;
        trip.open_price = lot.price;
        trip.close_price = sale.price;
        trip.currency = sale.trade_currency;
        trip.profit = round_to(taken * (sale.price - lot.price) - fees, 6);
        trip.fees = round_to(fees, 6);
        trip.stream = sale.stream;
        trip.derived = true;
        derived.push_back(std::move(trip));
    });
    return derived;
}

void Ledger::settle() {
    if (trades.empty()) trades = round_trips();
}

std::string Ledger::account_currency() const {
    std::string code = upper(trim(currency));
    return code.empty() ? "AUD" : code;
}

std::vector<Sample> Ledger::equity_curve() const {
    if (!equity.empty()) return equity;

    struct Event {
        std::string_view day;
        double equity;
        double invested;
    };
    std::vector<Event> events;
    const std::vector<RoundTrip> trips = round_trips();
    events.reserve(cash.size() + trips.size());
    for (const Cash& c : cash) {
        if (c.date.empty()) continue;
        // A row with affects_equity false is already inside another figure; counting it here
        // would move the balance twice. A deposit still counts as money invested.
        bool moves = c.affects_equity;
        bool deposit = c.kind == "DEPOSIT";
        if (!moves && !deposit) continue;
        events.push_back({day_of(c.date.text()), moves ? c.amount : 0.0, deposit ? c.amount : 0.0});
    }
    for (const RoundTrip& trip : trips) {
        // A broker's close carries a time of day; the sample is for the day.
        if (!trip.closed.empty()) events.push_back({day_of(trip.closed.text()), trip.profit, 0.0});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.day < b.day; });

    std::vector<Sample> curve;
    double balance = 0.0;
    double invested = 0.0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        balance += events[i].equity;
        invested += events[i].invested;
        if (i + 1 < events.size() && events[i + 1].day == events[i].day) continue;
        curve.push_back({std::string(events[i].day), round2(balance), currency, round2(invested)});
    }
    return curve;
}

std::vector<std::string> Ledger::problems() const {
    std::vector<std::string> found(left_out.begin(), left_out.end());
    if (txns.empty()) found.emplace_back("no transactions");
    if (!knows_deposits())
        found.emplace_back("no deposits in this export, so capital paid in and any money-weighted return cannot be computed");

    std::size_t scan = std::min(txns.size(), QUANTITY_SCAN);
    for (std::size_t i = 0; i < scan; ++i) {
        const Txn& t = txns[i];
        if ((t.txn_type == "BUY" || t.txn_type == "SELL") && !(t.quantity > 0.0)) {
            found.push_back(fmt::format("{} {}: quantity {}", t.symbol, t.trade_date, as_written(t.quantity)));
            break;
        }
    }

    std::vector<std::string> negative;
    for (const auto& [symbol, p] : positions()) {
        if (p.units < -DUST && negative.size() < 5) negative.push_back(symbol);
    }
    if (!negative.empty()) {
        found.push_back(fmt::format(
            "negative holdings after replay: {} - usually a missing corporate action or an opening balance "
            "the export does not carry",
            join(negative, ", ")));
    }

    std::set<std::string> codes;
    for (const Txn& t : txns) {
        if ((t.txn_type != "BUY" && t.txn_type != "SELL") || t.trade_currency.empty()) continue;
        std::string code = t.trade_currency;
        for (char& ch : code) {
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        codes.insert(std::move(code));
    }
    if (codes.size() > 1) {
        found.push_back(fmt::format(
            "trades in more than one currency ({}) - totals here add them together, and only AUD/USD can be converted",
            join(std::vector<std::string>(codes.begin(), codes.end()), ", ")));
    }
    return found;
}

Json Ledger::summary() const {
    Json out = Json::object();
    out["broker"] = broker;
    out["currency"] = currency;
    out["txns"] = txns.size();
    out["cash_rows"] = cash.size();
    out["open_positions"] = positions().size();
    out["round_trips"] = round_trips().size();
    auto paid_in = capital_in();
    out["capital_in"] = paid_in ? Json(*paid_in) : Json(nullptr);
    out["withdrawn"] = withdrawals();
    out["fees"] = fees_total();
    Json parts = Json::object();
    for (const auto& [part, state] : completeness()) parts[part] = state;
    out["completeness"] = std::move(parts);
    out["problems"] = problems();
    return out;
}

// ---------------------------------------------------------------------------------------------
// Console

namespace ledger {

// The figures, the completeness table and the problems of one account, as the `ledger`
// command prints them once a statement reader can build the account.
void print_summary(const Ledger& account) {
    Json s = account.summary();
    say("  Account: {} ({})", s["broker"].get<std::string>(), s["currency"].get<std::string>());
    say("  Transactions: {}, cash rows: {}", s["txns"].get<std::size_t>(), s["cash_rows"].get<std::size_t>());
    say("  Open positions: {}, round trips: {}", s["open_positions"].get<std::size_t>(),
        s["round_trips"].get<std::size_t>());
    if (s["capital_in"].is_null())
        say("  Capital paid in: not in this export");
    else
        say("  Capital paid in: {}", fixed(s["capital_in"].get<double>()));
    say("  Withdrawn: {}", fixed(s["withdrawn"].get<double>()));
    say("  Fees: {}", fixed(s["fees"].get<double>()));
    say("  Completeness:");
    for (const auto& [part, state] : s["completeness"].items()) say("    {:<9} {}", part, state.get<std::string>());
    if (account.unknown_activity && !account.unknown_activity->empty()) {
        std::vector<std::pair<std::string, int>> labels(account.unknown_activity->begin(),
                                                        account.unknown_activity->end());
        std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        say("  activity types with no mapping (counted nowhere - add them to CASH_TYPES):");
        for (const auto& [label, count] : labels) say("    {:<32} {}", label, count);
    }
    if (s["problems"].empty()) {
        say("  Problems: none");
    } else {
        say("  Problems:");
        for (const auto& problem : s["problems"]) say("    - {}", problem.get<std::string>());
    }
}

void install_command(CLI::App& root) {
    add_command(root, "ledger", "Summarise the account read from the data folder's statement", [] {
        auto statement = workspace::DEFAULT().statement();
        if (!statement) {
            say("No statement loaded.");
            return 1;
        }
        Ledger account = etoro_adapter::build(*statement, etoro_adapter::console_table());
        print_summary(account);
        return 0;
    });
}

}  // namespace ledger
}  // namespace brelvik
