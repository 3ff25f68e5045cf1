/*
 * Merges several named account ledgers into one settled Ledger and attaches a JSON consolidation
 * record to it. merge first refuses mixed currencies, then walks the parts in order, using one
 * Seen per row kind to drop rows an earlier part of the same account name already holds. It takes
 * each part's supplied trades and holdings, or derives them from that account's kept rows, and
 * intersects the parts' supplied sets. The merged transactions are then date sorted while a
 * parallel origin list follows them, so account_of can name any row's account by its position.
 * find_transfers, match_transfers and shared_symbols compare transfer legs and symbols across
 * accounts.
 */
#include "account/consolidate.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace brelvik::consolidate {

namespace {

// The account name leads the key, so identical trades in two accounts never collide, while two
// exports under one name do. Fields are joined by the unit separator, with quantity and price
// written through fixed at 6 places.
std::string txn_key(const std::string& account, const Txn& t) {
    return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", account, t.symbol, t.trade_date, t.txn_type,
                       fixed(t.quantity, 6), fixed(t.price, 6));
}

// Amount is written at 2 places, and only the part of the category that truncate_utf8(…, 40) keeps
// counts, so two cash rows differing only beyond that share a key.
std::string cash_key(const std::string& account, const Cash& c) {
    return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}", account, c.date, c.kind, fixed(c.amount, 2),
                       truncate_utf8(c.category, 40));
}

// Drops a row only when earlier parts of the same account already hold that event as many
// times as this part has seen it: overlapping exports share rows, while two identical fees or
// partial fills inside one file are two events.
class Seen {
public:
    // Must run before each part, the first included, where both maps are still empty. Example:
    // part A keeps a fee key twice, so held_ becomes 2 here; part B then sees it three times, and
    // its first two count as repeats while the third is kept.
    void start_part() {
        for (const auto& [key, n] : kept_in_part_) held_[key] += n;
        kept_in_part_.clear();
        occurrences_.clear();
    }
    // True when the row is a duplicate.
    bool repeat(const std::string& key) {
        // Counts only this part's sightings; a row is new once that count passes what earlier
        // parts kept.
        int n = ++occurrences_[key];
        auto held = held_.find(key);
        if (held != held_.end() && n <= held->second) return true;
        ++kept_in_part_[key];
        return false;
    }

private:
    // held_: rows kept by finished parts; kept_in_part_: rows kept by the current part;
    // occurrences_: rows seen by the current part, kept or not.
    std::unordered_map<std::string, int> held_, kept_in_part_, occurrences_;
};

std::string now_text() { return dates::now_local("%d %b %Y, %H:%M"); }

Json sorted_strings(const std::set<std::string>& values) {
    Json out = Json::array();
    for (const std::string& v : values) out.push_back(v);
    return out;
}

bool is_holding_type(std::string_view type) {
    return type == "BUY" || type == "SELL" || type == "DRP" || type == "TRANSFER_IN" || type == "TRANSFER_OUT";
}

}  // namespace

Ledger merge(std::vector<Part> parts, bool strict_currency) {
    if (parts.empty()) throw ValueError("nothing to consolidate");
    // A single part skips deduplication, the record and settle() entirely.
    if (parts.size() == 1) return std::move(parts.front().second);

    std::set<std::string> currencies;
    for (const auto& [name, l] : parts)
        if (!l.currency.empty()) currencies.insert(l.currency);
    // Parts with an empty currency are left out of the set, so they merge with any account.
    if (strict_currency && currencies.size() > 1) {
        std::string codes;
        for (const std::string& c : currencies) codes += (codes.empty() ? "" : ", ") + c;
        throw CurrencyMismatch(fmt::format(
            "these accounts are denominated in {}. Adding them would sum different kinds of dollar, so the combined "
            "figures are not produced. Each account still opens on its own.",
            codes));
    }

    Ledger merged;
    std::vector<std::string> names;
    for (const auto& [name, l] : parts) names.push_back(name);
    merged.broker = fmt::format("{}", fmt::join(names, " + "));
    // With strict_currency off and several codes, the alphabetically first one (std::set order)
    // labels the merged account.
    merged.currency = currencies.empty() ? std::string() : *currencies.begin();

    // Round trips and lots a broker supplied are kept whole; where an account supplied none they
    // derive from the merged log, or from that account's own kept rows when another account's
    // supplied list would otherwise stand in for them.
    bool any_trades = std::any_of(parts.begin(), parts.end(), [](const Part& p) { return !p.second.trades.empty(); });
    bool any_holdings =
        std::any_of(parts.begin(), parts.end(), [](const Part& p) { return !p.second.holdings.empty(); });

    // Both Seen objects start their parts in step, so txn and cash counts stay per part.
    Seen seen_txns, seen_cash;
    std::vector<std::string> origin;
    Json per_account = Json::object();
    int duplicate_txns = 0, duplicate_cash = 0;
    std::optional<std::set<std::string>> supplied;
    std::map<std::string, std::vector<Txn>> kept_by_account;
    std::set<std::string> trades_derived, holdings_derived;
    for (auto& [name, part] : parts) {
        seen_txns.start_part();
        seen_cash.start_part();
        int kept_txns = 0, kept_cash = 0;
        for (const Txn& t : part.txns) {
            if (seen_txns.repeat(txn_key(name, t))) {
                ++duplicate_txns;
                continue;
            }
            merged.txns.push_back(t);
            origin.push_back(name);
            // Only kept rows go here, so an account's derived round trips and lots never count an
            // overlapping export twice.
            kept_by_account[name].push_back(t);
            ++kept_txns;
        }
        for (const Cash& c : part.cash) {
            if (seen_cash.repeat(cash_key(name, c))) {
                ++duplicate_cash;
                continue;
            }
            merged.cash.push_back(c);
            ++kept_cash;
        }
        if (!part.trades.empty()) merged.trades.insert(merged.trades.end(), part.trades.begin(), part.trades.end());
        else if (any_trades) trades_derived.insert(name);
        if (!part.holdings.empty())
            merged.holdings.insert(merged.holdings.end(), part.holdings.begin(), part.holdings.end());
        else if (any_holdings) holdings_derived.insert(name);
        // A later part overwrites an earlier one's name for the same symbol.
        for (const auto& [symbol, shown] : part.names) merged.names[symbol] = shown;
        // What one broker's statement states stays with the merged account (its income lines, its
        // charges); its balances and profit cover that account alone and are not carried.
        if (part.stated && !merged.stated) {
            merged.stated = part.stated;
            merged.stated->closed_profit.reset();
        }

        // The merged supplied set is the intersection over all parts: {a, b} then {b} leaves {b}.
        if (!supplied) supplied = part.supplied;
        else {
            std::set<std::string> both;
            std::set_intersection(supplied->begin(), supplied->end(), part.supplied.begin(), part.supplied.end(),
                                  std::inserter(both, both.end()));
            supplied = std::move(both);
        }
        auto paid_in = part.capital_in();
        // Only this part's kept rows count; a later export of the same name adds to the same entry.
        Json& entry = per_account[name];
        if (entry.is_null()) {
            entry = Json{{"broker", part.broker}, {"currency", part.currency}, {"txns", 0}, {"cash", 0},
                         {"capital_in", paid_in ? Json(*paid_in) : Json(nullptr)},
                         {"supplied", sorted_strings(part.supplied)}};
        } else if (paid_in) {
            entry["capital_in"] = entry["capital_in"].is_null() ? *paid_in : entry["capital_in"].get<double>() + *paid_in;
        }
        entry["txns"] = entry["txns"].get<int>() + kept_txns;
        entry["cash"] = entry["cash"].get<int>() + kept_cash;
    }
    // Each derivation uses a fresh Ledger holding only that account's kept rows, in the order they
    // were kept, so other accounts' rows never enter its round trips or lots.
    for (const std::string& name : trades_derived) {
        Ledger own;
        own.currency = merged.currency;
        own.txns = kept_by_account[name];
        const auto& trips = own.round_trips();
        merged.trades.insert(merged.trades.end(), trips.begin(), trips.end());
    }
    for (const std::string& name : holdings_derived) {
        Ledger own;
        own.currency = merged.currency;
        own.txns = kept_by_account[name];
        auto lots = own.open_lots();
        merged.holdings.insert(merged.holdings.end(), lots.begin(), lots.end());
    }
    merged.supplied = supplied.value_or(std::set<std::string>{});
    // No opening or closing balance is kept for the combined account.
    merged.opening_balance.reset();
    merged.closing_balance.reset();

    // Date order, merge order for ties; origin travels with each transaction.
    std::vector<std::size_t> order(merged.txns.size());
    std::iota(order.begin(), order.end(), 0);
    // Indices are sorted rather than the transactions, so origin can be permuted identically; the
    // stable sort orders by date, then symbol, and leaves equal pairs in merge order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Txn& x = merged.txns[a];
        const Txn& y = merged.txns[b];
        if (int c = x.trade_date.compare(y.trade_date); c != 0) return c < 0;
        return x.symbol < y.symbol;
    });
    std::vector<Txn> txns;
    txns.reserve(order.size());
    Json origin_sorted = Json::array();
    for (std::size_t i : order) {
        txns.push_back(std::move(merged.txns[i]));
        origin_sorted.push_back(origin[i]);
    }
    merged.txns = std::move(txns);
    // Cash is ordered by date alone, stable for rows on the same date.
    std::stable_sort(merged.cash.begin(), merged.cash.end(),
                     [](const Cash& a, const Cash& b) { return a.date < b.date; });

    Json record = Json::object();
    record["accounts"] = names;
    record["per_account"] = per_account;
    record["duplicate_txns"] = duplicate_txns;
    record["duplicate_cash"] = duplicate_cash;
    record["origin"] = origin_sorted;
    record["currencies"] = sorted_strings(currencies);
    // Both lists read the parts as given, before duplicates were dropped.
    record["transfers"] = find_transfers(parts);
    record["shared_symbols"] = shared_symbols(parts);
    record["generated"] = now_text();
    merged.consolidated = std::move(record);
    // Settled last, after transactions, cash and the record are all in place.
    merged.settle();
    return merged;
}

// Every pairing is listed: one transfer out may appear against several transfers in, and the
// reverse. Parts with the same name are never compared with each other.
Json find_transfers(const std::vector<Part>& parts, int window) {
    Json out = Json::array();
    for (const auto& [out_name, out_part] : parts) {
        for (const Txn& o : out_part.txns) {
            if (o.txn_type != "TRANSFER_OUT") continue;
            for (const auto& [in_name, in_part] : parts) {
                if (in_name == out_name) continue;
                for (const Txn& i : in_part.txns) {
                    if (i.txn_type != "TRANSFER_IN" || !could_pair(o, i, window)) continue;
                    out.push_back(Json{{"symbol", o.symbol},
                                       {"quantity", o.quantity},
                                       {"out_of", out_name},
                                       {"out_on", o.trade_date.substr(0, 10)},
                                       {"into", in_name},
                                       {"in_on", i.trade_date.substr(0, 10)}});
                }
            }
        }
    }
    return out;
}

bool could_pair(const Txn& out, const Txn& in, int window) {
    // Example with window 10: an out on the 1st pairs with an in on the 11th (gap 10) but not one
    // on the 12th. When days_between yields nothing, there is no pair.
    if (in.symbol != out.symbol || std::fabs(in.quantity - out.quantity) > 1e-6) return false;
    auto gap = dates::days_between(out.trade_date.day(), in.trade_date.day());
    return gap && std::labs(*gap) <= window;
}

std::vector<Match> match_transfers(const std::vector<Txn>& txns, const std::vector<std::string>& account,
                                   int window) {
    // An index past the account list reads as an empty name, so two such rows count as one account
    // and never pair.
    auto account_at = [&](std::size_t i) { return i < account.size() ? account[i] : std::string(); };
    std::vector<Match> out;
    std::vector<bool> used(txns.size(), false);
    for (std::size_t o = 0; o < txns.size(); ++o) {
        if (txns[o].txn_type != "TRANSFER_OUT") continue;
        Match m{o, std::nullopt};
        // best is read only after m.in is set; the strict < keeps the earliest index when gaps are
        // equal.
        long best = 0;
        for (std::size_t i = 0; i < txns.size(); ++i) {
            if (used[i] || txns[i].txn_type != "TRANSFER_IN" || account_at(i) == account_at(o)) continue;
            if (!could_pair(txns[o], txns[i], window)) continue;
            // could_pair has just confirmed days_between returned a value.
            long gap = std::labs(*dates::days_between(txns[o].trade_date.day(), txns[i].trade_date.day()));
            if (!m.in || gap < best) {
                m.in = i;
                best = gap;
            }
        }
        // Outs are taken in index order, so an earlier out claims its nearest in first, even when
        // a later out is closer to that in.
        if (m.in) used[*m.in] = true;
        out.push_back(m);
    }
    return out;
}

Json shared_symbols(const std::vector<Part>& parts) {
    std::map<std::string, std::set<std::string>> where;
    // Only holding movements count; a symbol seen in another account only through other
    // transaction types is not shared.
    for (const auto& [name, part] : parts)
        for (const Txn& t : part.txns)
            if (is_holding_type(t.txn_type)) where[t.symbol].insert(name);
    Json out = Json::array();
    for (const auto& [symbol, accounts] : where)
        if (accounts.size() > 1) out.push_back(Json{{"symbol", symbol}, {"accounts", sorted_strings(accounts)}});
    return out;
}

std::optional<Json> info(const Ledger& ledger) { return ledger.consolidated; }

// Falls back to ledger.broker when there is no record, no origin array, the position is out of
// range or the entry is not text.
std::string account_of(const Ledger& ledger, std::size_t position) {
    if (ledger.consolidated) {
        const Json& origin = (*ledger.consolidated)["origin"];
        if (origin.is_array() && position < origin.size() && origin[position].is_string())
            return origin[position].get<std::string>();
    }
    return ledger.broker;
}

void install_command(CLI::App& root) {
    // Prints the explanation only and always returns 0.
    add_command(root, "consolidate", "What merging several accounts does", [] {
        say("Consolidation merges every imported account into one ledger.");
        say("  - Rows repeated by two exports of the same account are kept once; identical trades in");
        say("    different accounts, or repeated inside one file, are separate events and all stay.");
        say("  - The same symbol at two brokers is one holding, as the tax rules pool it.");
        say("  - Transfers between accounts are listed, never matched away: only you know whether one was a sale.");
        say("  - Accounts in different currencies are not added together; the first account opens on its own.");
        return 0;
    });
}

}  // namespace brelvik::consolidate
