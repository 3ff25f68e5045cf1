#include "tax/taxengine_book.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "account/ledger.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace brelvik::taxengine {

namespace {

bool is_acquisition(std::string_view t) { return t == "BUY" || t == "DRP" || t == "TRANSFER_IN"; }
bool is_disposal(std::string_view t) { return t == "SELL" || t == "TRANSFER_OUT"; }

using Book = std::map<std::pair<std::int64_t, std::string>, std::vector<Parcel>>;

}  // namespace

std::vector<Pick> select_parcels(const std::vector<Parcel>& parcels, double quantity, double price_aud,
                                 const Date& disposal, std::string_view method, double rate) {
    book::check_method(method);
    std::vector<Pick> picks;
    if (!(quantity > EPS)) return picks;

    std::vector<std::size_t> order;
    order.reserve(parcels.size());
    for (std::size_t i = 0; i < parcels.size(); ++i)
        if (parcels[i].qty > EPS) order.push_back(i);

    auto by_age = [&](std::size_t a, std::size_t b) {
        return std::tie(parcels[a].acquired, parcels[a].parcel_id) < std::tie(parcels[b].acquired, parcels[b].parcel_id);
    };
    if (method == "FIFO") {
        std::stable_sort(order.begin(), order.end(), by_age);
    } else if (method == "LIFO") {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return by_age(b, a); });
    } else {
        // Ranked after the discount: a discounted large gain can be taxed less than a small
        // undiscounted one.
        std::vector<double> effective(parcels.size(), 0.0);
        for (std::size_t i : order) {
            double gain = price_aud - parcels[i].cost_per_unit;
            if (gain > 0 && discount_eligible(parcels[i].acquired, disposal)) gain *= 1.0 - rate;
            effective[i] = gain;
        }
        if (method == "MIN_GAIN")
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return effective[a] < effective[b]; });
        else
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return effective[a] > effective[b]; });
    }

    double remaining = quantity;
    for (std::size_t i : order) {
        if (remaining < EPS) break;
        double take = std::min(parcels[i].qty, remaining);
        picks.push_back({i, take});
        remaining -= take;
    }
    if (remaining > EPS) {
        throw ValueError(fmt::format("disposal of {} exceeds holdings by {}. Check for a missing BUY or TRANSFER_IN.",
                                     repr(quantity), fixed(remaining, 6)));
    }
    return picks;
}

namespace book {

std::string check_method(std::string_view method) {
    if (std::find(METHODS.begin(), METHODS.end(), method) == METHODS.end())
        throw ValueError(fmt::format("unknown method '{}'", truncate_utf8(method, 40)));
    return std::string(method);
}

Result match(std::vector<Entry> log, const std::vector<Adjustment>& pending, const Transfers& transfers,
             std::string_view method, Shortfall shortfall) {
    // Same-day order: corporate actions first, purchases before sales, then the order written.
    // The log comes in txn_id order, so a stable sort on (day, rank) leaves txn_id last.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        auto day = static_cast<std::int64_t>(std::chrono::sys_days{log[i].date}.time_since_epoch().count());
        order.emplace_back(day * 8 + ledger::replay_rank(log[i].type), i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Entry> replay;
    replay.reserve(log.size());
    for (const auto& [key, i] : order) replay.push_back(std::move(log[i]));
    log = std::move(replay);

    std::map<std::int64_t, std::int64_t> account_of_txn;
    for (const Entry& e : log) account_of_txn[e.txn_id] = e.account_id;
    std::vector<TransferEffect> effects;

    int amit_applied = 0;
    Book book;
    std::vector<ParcelRow> rows;  // rows[parcel_id - 1]
    std::vector<DisposalRow> disposals;
    std::vector<Unmatched> unmatched;
    std::map<std::pair<std::string, std::string>, double> excess;  // (year, symbol) -> AUD
    std::size_t next_adjustment = 0;

    auto write_back = [&](const Parcel& p) {
        ParcelRow& row = rows[static_cast<std::size_t>(p.parcel_id - 1)];
        row.quantity_left = p.qty;
        row.cost_base_per_unit = p.cost_per_unit;
    };

    // An adjustment reaches only the units held when it applies; sold parcels keep the cost
    // base they were sold with.
    auto apply_adjustment = [&](const Adjustment& a) {
        for (auto& [key, parcels] : book) {
            if (key.second != a.symbol) continue;
            double units = 0.0;
            for (const Parcel& p : parcels)
                if (p.qty > EPS) units += p.qty;
            if (units <= EPS) continue;
            double share = a.amount / units;
            for (Parcel& p : parcels) {
                if (p.qty <= EPS) continue;
                double cost = p.cost_per_unit + share;
                if (cost < 0) {
                    double& total = excess[{a.fy, a.symbol}];
                    total = round2(total + -cost * p.qty);
                    cost = 0.0;
                }
                p.cost_per_unit = cost;
                rows[static_cast<std::size_t>(p.parcel_id - 1)].cost_base_adjustment += share;
                write_back(p);
            }
            ++amit_applied;
        }
    };

    for (const Entry& e : log) {
        while (next_adjustment < pending.size() && pending[next_adjustment].date <= e.date)
            apply_adjustment(pending[next_adjustment++]);

        std::vector<Parcel>& parcels = book[{e.account_id, e.symbol}];
        if (is_acquisition(e.type)) {
            // The parcels it brings were carried across by its transfer out, with their first cost and date.
            if (transfers.carried_in.count(e.txn_id)) continue;
            double units = std::abs(e.quantity);
            if (units <= EPS) continue;
            double cost = (units * e.price + e.brokerage + e.other_costs) * e.fx / units;
            auto id = static_cast<std::int64_t>(rows.size() + 1);
            rows.push_back({e.account_id, e.symbol, e.txn_id, dates::iso(e.date), units, units, cost, 0.0});
            parcels.push_back({id, e.date, units, cost});
        } else if (is_disposal(e.type)) {
            double units = std::abs(e.quantity);
            if (units <= EPS) continue;
            double net = units * e.price * e.fx - (e.brokerage + e.other_costs) * e.fx;
            double per_unit = net / units;
            std::string day = dates::iso(e.date);
            std::string fy = dates::au_financial_year(e.date);
            double held = 0.0;
            for (const Parcel& p : parcels)
                if (p.qty > EPS) held += p.qty;
            Transfers::Out transfer = e.type == "TRANSFER_OUT" ? transfers.of(e.txn_id) : Transfers::Out{Way::Dispose, {}};
            if (transfer.way != Way::Dispose) {
                // No CGT event. Units beyond the parcels have no cost base to carry and are no
                // shortfall: nothing was sold.
                TransferEffect fx{e.txn_id, transfer.way == Way::Carry ? "carried" : "left", std::min(units, held),
                                  std::max(0.0, units - held), 0.0, 0.0, fy};
                std::vector<Pick> picks;
                if (fx.units > EPS) picks = select_parcels(parcels, fx.units, per_unit, e.date, method, e.rate);
                std::int64_t into = transfer.in_txn ? account_of_txn[*transfer.in_txn] : e.account_id;
                // Holdings are pooled per stream account, so a pair within one changes no parcel.
                bool moves = transfer.way == Way::Leave || into != e.account_id;
                std::vector<Parcel>* dest = transfer.way == Way::Carry && moves ? &book[{into, e.symbol}] : nullptr;
                for (const Pick& pick : picks) {
                    Parcel& p = parcels[pick.index];
                    fx.cost_base += pick.units * p.cost_per_unit;
                    fx.proceeds += pick.units * per_unit;
                    if (!moves) continue;
                    if (dest) {
                        // The same asset in another account: its acquisition date and cost per unit go with it.
                        ParcelRow row = rows[static_cast<std::size_t>(p.parcel_id - 1)];
                        row.account_id = into;
                        row.quantity_open = row.quantity_left = pick.units;
                        rows.push_back(row);
                        dest->push_back({static_cast<std::int64_t>(rows.size()), p.acquired, pick.units, p.cost_per_unit});
                    }
                    p.qty -= pick.units;
                    write_back(p);
                }
                if (moves) std::erase_if(parcels, [](const Parcel& p) { return p.qty <= EPS; });
                effects.push_back(std::move(fx));
                continue;
            }
            double matched = units;
            if (units - held > EPS) {
                double beyond = units - held;
                if (shortfall == Shortfall::Refuse) {
                    throw ValueError(fmt::format(
                        "{} sold on {}: disposal of {} exceeds holdings by {}. Check for a missing BUY or TRANSFER_IN.",
                        truncate_utf8(e.symbol, 24), day, repr(units), fixed(beyond, 6)));
                }
                // Units the log never shows being bought have no cost base to give them: they are
                // kept apart with their proceeds, never drawn at a cost of 0.
                matched = held;
                unmatched.push_back({e.txn_id, e.account_id, e.symbol, day, units, beyond, beyond * per_unit, fy});
            }
            std::vector<Pick> picks;
            if (matched > EPS) picks = select_parcels(parcels, matched, per_unit, e.date, method, e.rate);
            for (const Pick& pick : picks) {
                Parcel& p = parcels[pick.index];
                DisposalRow d;
                d.close_txn_id = e.txn_id;
                d.parcel_id = p.parcel_id;
                d.disposal_date = day;
                d.quantity = pick.units;
                d.proceeds = pick.units * per_unit;
                d.cost_base = pick.units * p.cost_per_unit;
                d.gross_gain = d.proceeds - d.cost_base;
                d.days_held = dates::days_between(p.acquired, e.date);
                d.eligible = d.gross_gain > 0 && d.days_held > 365;
                d.financial_year = fy;
                disposals.push_back(std::move(d));
                p.qty -= pick.units;
                write_back(p);
            }
            // Emptied parcels take no further part; dropping them keeps long holdings quick.
            std::erase_if(parcels, [](const Parcel& p) { return p.qty <= EPS; });
        } else if (e.type == "RETURN_OF_CAPITAL") {
            // The part of a return beyond the cost base is not recorded as a gain.
            double amount = std::abs(e.price) * e.fx;
            for (Parcel& p : parcels) {
                if (p.qty <= EPS) continue;
                p.cost_per_unit = std::max(0.0, p.cost_per_unit - amount);
                rows[static_cast<std::size_t>(p.parcel_id - 1)].cost_base_adjustment -= amount;
                write_back(p);
            }
        } else if (e.type == "SPLIT" || e.type == "CONSOLIDATION") {
            double ratio = e.ratio.value_or(0.0);
            if (ratio == 0.0) ratio = 1.0;
            if (ratio < 0) continue;
            // A split's ratio multiplies the units; a consolidation's counts the old units that
            // become one (a 1-for-50 is stored as 50), as the Ledger reads it.
            bool split = e.type == "SPLIT";
            for (Parcel& p : parcels) {
                if (p.qty <= EPS) continue;
                ParcelRow& row = rows[static_cast<std::size_t>(p.parcel_id - 1)];
                if (split) {
                    p.qty *= ratio;
                    row.quantity_open *= ratio;
                    p.cost_per_unit /= ratio;
                } else {
                    p.qty /= ratio;
                    row.quantity_open /= ratio;
                    p.cost_per_unit *= ratio;
                }
                write_back(p);
            }
        }
    }
    // Adjustments dated after the last transaction still reach the parcels left open.
    while (next_adjustment < pending.size()) apply_adjustment(pending[next_adjustment++]);

    Result out;
    out.parcels = std::move(rows);
    out.disposals = std::move(disposals);
    out.unmatched = std::move(unmatched);
    out.effects = std::move(effects);
    out.excess = std::move(excess);
    out.amit_applied = amit_applied;
    return out;
}

}  // namespace book

}  // namespace brelvik::taxengine
