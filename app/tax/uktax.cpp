/*
 * Works out United Kingdom capital gains on shares: a table of each tax year's exempt amount and
 * rate periods, the matching of disposals to acquisitions, year summaries, their JSON form, worked
 * examples and the `uktax` command. from_ledger sorts a Ledger's trades into acquisitions and
 * disposals per symbol, scaling units for splits. match_disposals turns each symbol's lists into
 * disposal rows and the holding left in the pool. year_summaries then walks the distinct years in
 * order and passes each year's unrelieved losses to the next year_summary, which reads its exempt
 * amount and rates through rates_for.
 */
#include "tax/uktax.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace brelvik::uktax {
namespace {

using std::chrono::sys_days;

// Builds the fixed 6 April and 5 April bounds of a year from plain numbers.
Date ymd(int y, unsigned m, unsigned d) { return Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)}; }

const char* RATES_2024_NOTE =
    "Rates for shares rose to 18% and 24% for disposals made on or after 30 October 2024; earlier disposals in "
    "the same year were 10% and 20%. A year spanning that date needs both.";
// Attached to the years 2003/04 to 2007/08, which have no rate periods.
const char* RATES_TAPER_NOTE =
    "Gains in this year were taxed at the owner's income tax rates after taper relief, which depends on how long "
    "each asset was held; that is not modelled here, so no rate is given.";
// Attached to 2010/11, whose two rate periods are split at 23 June.
const char* RATES_2010_NOTE =
    "Rates rose to 18% and 28% for disposals made on or after 23 June 2010; earlier disposals in the same year "
    "were 18% in both bands. A year spanning that date needs both.";

}  // namespace

// Built once, on first use, as a function-local static and kept for the program's life. Entries
// run in ascending start year from 2003 to 2026. Each entry holds the year's name, its exempt
// amount in pounds, its rate periods in percent, and an optional note. Each period starts on an
// ISO date and runs until the next one begins.
const std::vector<YearRates>& RATES() {
    static const std::vector<YearRates> table = [] {
        std::vector<YearRates> t;
        // Appends one year; the note defaults to empty, so only years that carry a note show one.
        auto year = [&](int start, double exempt, std::vector<Rates> rates, std::string note = "") {
            t.push_back({dates::uk_tax_year_name(start), exempt, std::move(rates), std::move(note)});
        };
        // A single period from 6 April of the start year, so the whole year has one pair of rates.
        auto from_start = [](int start, double basic, double higher) {
            return std::vector<Rates>{{fmt::format("{}-04-06", start), basic, higher}};
        };
        // Before 6 April 2008 gains were taxed at the owner's income tax rates after taper relief:
        // the exempt amount is known, a rate for shares is not.
        for (auto [start, exempt] : std::vector<std::pair<int, double>>{
                 {2003, 7900}, {2004, 8200}, {2005, 8500}, {2006, 8800}, {2007, 9200}})
            year(start, exempt, {}, RATES_TAPER_NOTE);
        // 2008/09 and 2009/10 had one rate, so both bands are 18.
        year(2008, 9600, from_start(2008, 18, 18));
        year(2009, 10100, from_start(2009, 18, 18));
        // year_summary ends each period the day before the next starts, so this year becomes 6 Apr
        // 2010 to 22 Jun 2010, then 23 Jun 2010 to 5 Apr 2011.
        year(2010, 10100, {{"2010-04-06", 18, 18}, {"2010-06-23", 18, 28}}, RATES_2010_NOTE);
        for (auto [start, exempt] : std::vector<std::pair<int, double>>{
                 {2011, 10600}, {2012, 10600}, {2013, 10900}, {2014, 11000}, {2015, 11100}})
            year(start, exempt, from_start(start, 18, 28));
        for (auto [start, exempt] : std::vector<std::pair<int, double>>{
                 {2016, 11100}, {2017, 11300}, {2018, 11700}, {2019, 12000}, {2020, 12300}, {2021, 12300},
                 {2022, 12300}, {2023, 6000}})
            year(start, exempt, from_start(start, 10, 20));
        // Split the same way: 6 Apr 2024 to 29 Oct 2024 at 10/20, then 30 Oct 2024 to 5 Apr 2025
        // at 18/24.
        year(2024, 3000, {{"2024-04-06", 10, 20}, {"2024-10-30", 18, 24}}, RATES_2024_NOTE);
        year(2025, 3000, from_start(2025, 18, 24));
        year(2026, 3000, from_start(2026, 18, 24));
        return t;
    }();
    return table;
}

// Looks the year up by exact name, so it must be written as uk_tax_year_name writes it. An unknown
// year falls back to DEFAULT_EXEMPT with no rates and no note. year_summary then builds no parts
// and leaves the rate and tax fields unset.
YearRates rates_for(std::string_view year) {
    for (const YearRates& r : RATES())
        if (r.year == year) return r;
    return YearRates{std::string(year), DEFAULT_EXEMPT, {}, ""};
}

std::string tax_year(const Date& d) { return dates::uk_tax_year(d); }

// Accepts only "YYYY/YY" once surrounding space is trimmed. The second part must be the first year
// plus one, modulo 100. So "2025/26" gives 6 Apr 2025 to 5 Apr 2026, "1999/00" is accepted because
// 2000 % 100 is 0, and "2025/27" throws ValueError.
std::pair<Date, Date> year_bounds(std::string_view year) {
    std::string_view y = trim(year);
    auto digits = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    if (y.size() != 7 || y[4] != '/' || !digits(y.substr(0, 4)) || !digits(y.substr(5)))
        throw ValueError(fmt::format("'{}' is not a UK tax year. Write it as 2025/26 - the year starting 6 April 2025.", year));
    int start = std::stoi(std::string(y.substr(0, 4)));
    if (std::stoi(std::string(y.substr(5))) != (start + 1) % 100)
        throw ValueError(fmt::format("'{}' is not a UK tax year: the second part names the year after the first, as in "
                                     "{}.",
                                     year, dates::uk_tax_year_name(start)));
    return {ymd(start, 4, 6), ymd(start + 1, 4, 5)};
}

// Removes up to `q` units at the pool's average cost and returns the cost removed. It never takes
// more than is held and returns 0 for a non-positive request or an empty pool. For example, a pool
// of 9500 units costing 9500 gives up 3500 for 3500 and keeps 6000 costing 6000.
double Pool::take(double q) {
    if (q <= 0 || quantity <= 0) return 0.0;
    double units = std::min(q, quantity);
    // Taking everything returns the whole cost exactly, so no fractional residue of cost is left
    // behind.
    double removed = units == quantity ? cost : cost * (units / quantity);
    quantity -= units;
    cost -= removed;
    // Floating-point dust below NOTHING_LEFT is zeroed, so a sold-out pool does not linger as a
    // tiny holding.
    if (quantity <= NOTHING_LEFT) quantity = cost = 0.0;
    return removed;
}

// Both lists are taken by value, so the caller's lists are not reordered or used up. Stable
// sorting keeps the input order among trades on the same day. acq_day holds the sorted days so
// that binary searches can find each window.
std::pair<std::vector<DisposalRow>, Pool> match_disposals(std::vector<Acquisition> acq, std::vector<Disposal> dis) {
    auto by_date = [](const auto& a, const auto& b) { return sys_days(a.when) < sys_days(b.when); };
    std::stable_sort(acq.begin(), acq.end(), by_date);
    std::stable_sort(dis.begin(), dis.end(), by_date);
    std::vector<sys_days> acq_day(acq.size());
    for (std::size_t i = 0; i < acq.size(); ++i) acq_day[i] = sys_days(acq[i].when);
    // The first acquisition dated after `d`, and the first dated on or after it.
    auto after = [&](sys_days d) { return std::upper_bound(acq_day.begin(), acq_day.end(), d) - acq_day.begin(); };
    auto from = [&](sys_days d) { return std::lower_bound(acq_day.begin(), acq_day.end(), d) - acq_day.begin(); };

    // Per-disposal state shared across the three passes. Same-day and forward slices are kept
    // apart so that a row lists its same-day slices first.
    struct Work {
        double open;  // units still to match
        std::vector<Match> same, forward;
    };
    std::vector<Work> work(dis.size());
    for (std::size_t k = 0; k < dis.size(); ++k) work[k].open = dis[k].quantity;

    // Takes from acquisitions [lo, hi) earliest first, at each acquisition's per-share cost, until
    // the disposal is covered. It lowers each acquisition's `left`, so later rules and disposals
    // see only what remains. Proceeds are left at 0 here and are filled in once the row is
    // complete.
    auto draw = [&](Work& w, std::size_t lo, std::size_t hi, std::string_view rule) {
        std::vector<Match>& into = rule == SAME_DAY ? w.same : w.forward;
        for (std::size_t i = lo; i < hi && w.open > NOTHING_LEFT; ++i) {
            Acquisition& a = acq[i];
            if (a.left <= NOTHING_LEFT) continue;
            double q = std::min(w.open, a.left);
            into.push_back(Match{std::string(rule), q, 0.0, q * a.per_share(), a.when});
            w.open -= q;
            a.left -= q;
        }
    };
    // Pass one: every disposal's same-day acquisitions, before any other rule runs.
    for (std::size_t k = 0; k < dis.size(); ++k) {
        sys_days d = sys_days(dis[k].when);
        // Running all same-day matches first lets a later disposal's same-day purchase outrank an
        // earlier disposal's thirty-day claim. Example: sales on 1 Apr (50 for 100) and 8 Apr (50
        // for 160), with 50 bought on 8 Apr for 150. The 8 Apr sale takes that purchase, for a
        // gain of 10. The 1 Apr sale then falls to the pool (100 costing 100), for a gain of 50.
        draw(work[k], from(d), after(d), SAME_DAY);
    }
    // Pass two: the thirty days after each disposal, earlier disposals first.
    for (std::size_t k = 0; k < dis.size(); ++k) {
        sys_days d = sys_days(dis[k].when);
        // The window covers acquisitions dated d+1 to d+30 inclusive. For a sale on 1 Jun, a
        // purchase on 1 Jul is matched and one on 2 Jul is not. Earlier disposals claim window
        // purchases before later ones.
        draw(work[k], after(d), after(d + std::chrono::days(BNB_DAYS)), THIRTY_DAY);
    }
    // Pass three: the pool, in date order, holding what was acquired strictly before each disposal.
    Pool pool;
    // Index of the first acquisition not yet poured into the pool. pool_up_to only moves it
    // forward, so each acquisition enters the pool once.
    std::size_t pooled = 0;
    auto pool_up_to = [&](std::size_t end) {
        for (; pooled < end; ++pooled) {
            Acquisition& a = acq[pooled];
            // An acquisition enters with only what the first two passes left of it. A purchase
            // fully matched by a same-day or thirty-day rule adds nothing.
            if (a.left > 0) pool.add(a.left, a.left * a.per_share());
            a.left = 0;
        }
    };
    std::vector<DisposalRow> rows;
    rows.reserve(dis.size());
    for (std::size_t k = 0; k < dis.size(); ++k) {
        const Disposal& s = dis[k];
        Work& w = work[k];
        // Brings into the pool everything dated before the sale day. A same-day purchase's
        // remainder therefore reaches only later sales: buying 200 for 200 on 10 Jan and selling
        // 100 that day leaves 100 costing 100 for a 1 Mar sale of 100 for 150, a gain of 50.
        pool_up_to(from(sys_days(s.when)));
        DisposalRow row{s.when, s.quantity, s.proceeds, {}, 0, 0, 0};
        row.matches.reserve(w.same.size() + w.forward.size() + 1);
        for (Match& m : w.same) row.matches.push_back(std::move(m));
        for (Match& m : w.forward) row.matches.push_back(std::move(m));
        if (w.open > NOTHING_LEFT) {
            // Units the pool cannot cover are recorded as uncovered; with 50 open and 30 held, 20
            // are uncovered. The pool slice keeps all 50 units, but take charges cost only for the
            // 30 held.
            double held = std::min(w.open, pool.quantity);
            row.uncovered = w.open - held > NOTHING_LEFT ? w.open - held : 0.0;
            row.matches.push_back(Match{std::string(SECTION_104), w.open, 0.0, pool.take(w.open), std::nullopt});
        }
        for (Match& m : row.matches) {
            // Proceeds are shared by quantity. A sale of 4000 for 6000 gives a 500-unit slice 750
            // and a 3500-unit slice 5250. A zero-quantity disposal gets 0 rather than a division
            // by zero.
            m.proceeds = s.quantity != 0 ? s.proceeds * m.quantity / s.quantity : 0.0;
            row.cost += m.cost;
            row.gain += m.gain();
        }
        rows.push_back(std::move(row));
    }
    // Pours in acquisitions after the last disposal, so the returned pool is the closing holding.
    pool_up_to(acq.size());
    return {std::move(rows), pool};
}

// A negative brought-forward loss is treated as 0. Money figures are rounded to pennies only at
// the end, so every step works at full precision.
YearSummary year_summary(const std::vector<DisposalRow>& rows, std::string_view year, double brought_forward) {
    auto [first, last] = year_bounds(year);
    const YearRates rates = rates_for(year);
    YearSummary s;
    s.year = std::string(year);
    s.note = rates.note;
    s.brought_forward = std::max(0.0, brought_forward);

    // The stretches of the year at one set of rates; a year without rates has one, unrated.
    std::vector<YearPart> parts;
    for (std::size_t i = 0; i < rates.rates.size(); ++i) {
        YearPart p;
        p.from = rates.rates[i].from;
        // Each part ends the day before the next part starts; the last part ends on the year's 5
        // April.
        p.to = i + 1 < rates.rates.size()
                   ? dates::iso(dates::add_days(*dates::parse_iso(rates.rates[i + 1].from), -1))
                   : dates::iso(last);
        p.rate_basic = rates.rates[i].basic;
        p.rate_higher = rates.rates[i].higher;
        parts.push_back(std::move(p));
    }
    const sys_days lo = sys_days(first), hi = sys_days(last);
    // Rows outside the year are skipped, so the full multi-year list can be passed in.
    for (const DisposalRow& r : rows) {
        sys_days d = sys_days(r.date);
        if (d < lo || d > hi) continue;
        ++s.disposals;
        if (r.gain > 0) {
            s.gains += r.gain;
            std::string iso = dates::iso(r.date);
            // Scans parts from the last backwards and picks the first starting on or before the
            // sale; ISO strings compare in date order. Losses are totalled for the whole year, not
            // per part.
            for (auto p = parts.rbegin(); p != parts.rend(); ++p)
                if (p->from <= iso) {
                    p->gains += r.gain;
                    break;
                }
        } else if (r.gain < 0) {
            s.losses += -r.gain;
        }
    }
    s.exempt_amount = rates.exempt;
    // Same-year losses come off in full, even where that wastes the exempt amount.
    double net = s.gains - s.losses;
    s.net_before_exempt = net;
    // This carries forward only this year's excess losses; year_summaries adds the unused
    // brought-forward amount. For example, a lone loss of 5000 carries 5000.
    s.loss_carried_forward = std::max(0.0, s.losses - s.gains);
    // Losses brought forward only bring the net down to the exempt amount.
    s.brought_forward_used = std::min(s.brought_forward, std::max(0.0, net - s.exempt_amount));
    net -= s.brought_forward_used;
    s.brought_forward_left = std::max(0.0, s.brought_forward - s.brought_forward_used);
    s.taxable = std::max(0.0, net - s.exempt_amount);
    // Gains 4000 less losses 3500 nets to 500, so only 500 of the exempt amount is used. A net of
    // 8000 uses 3000 and leaves 5000 taxable.
    s.exempt_used = std::min(std::max(net, 0.0), s.exempt_amount);

    // A year without rates leaves the rate and tax fields unset; to_json writes them as null.
    if (!parts.empty()) {
        // What is set off against the gains goes first where the rates are highest.
        double set_off = s.gains - s.taxable;
        std::vector<YearPart*> order;
        for (YearPart& p : parts) order.push_back(&p);
        std::stable_sort(order.begin(), order.end(), [](const YearPart* a, const YearPart* b) {
            return std::tie(a->rate_higher, a->rate_basic) > std::tie(b->rate_higher, b->rate_basic);
        });
        for (YearPart* p : order) {
            double used = std::min(set_off, p->gains);
            p->taxable = p->gains - used;
            set_off -= used;
        }
        double basic = 0, higher = 0;
        for (YearPart& p : parts) {
            p.tax_if_basic = round2(p.taxable * p.rate_basic / 100.0);
            p.tax_if_higher = round2(p.taxable * p.rate_higher / 100.0);
            // Totals are summed before rounding, so the rounded parts may differ from the total by
            // a penny.
            basic += p.taxable * p.rate_basic / 100.0;
            higher += p.taxable * p.rate_higher / 100.0;
            p.gains = round2(p.gains);
            p.taxable = round2(p.taxable);
        }
        // The summary shows the year's last rates. Example: 13000 of gains in 2025/26 leaves 10000
        // taxable, so tax is 1800 at 18% and 2400 at 24%.
        s.rate_basic = parts.back().rate_basic;
        s.rate_higher = parts.back().rate_higher;
        s.tax_if_basic = round2(basic);
        s.tax_if_higher = round2(higher);
    }
    s.parts = std::move(parts);
    for (double* v : {&s.gains, &s.losses, &s.net_before_exempt, &s.brought_forward, &s.brought_forward_used,
                      &s.brought_forward_left, &s.exempt_amount, &s.exempt_used, &s.taxable, &s.loss_carried_forward})
        *v = round2(*v);
    return s;
}

// Only years that have disposals get a summary. "YYYY/YY" names sort in date order, so losses flow
// forward in sequence, even across years with no disposals.
std::vector<YearSummary> year_summaries(const std::vector<DisposalRow>& rows) {
    std::vector<std::string> years;
    for (const DisposalRow& r : rows) years.push_back(tax_year(r.date));
    std::sort(years.begin(), years.end());
    years.erase(std::unique(years.begin(), years.end()), years.end());
    std::vector<YearSummary> out;
    double carried = 0.0;
    for (const std::string& y : years) {
        out.push_back(year_summary(rows, y, carried));
        carried = out.back().brought_forward_left + out.back().loss_carried_forward;
    }
    return out;
}

// Keys are string_views into the ledger's own symbols, so they stay valid while `ledger` is
// borrowed.
AccountResult from_ledger(const Ledger& ledger) {
    // Each symbol's splits and consolidations alone, so scaling a trade's units reads a handful
    // of actions rather than the whole history.
    std::unordered_map<std::string_view, std::vector<Txn>> actions;
    for (const Txn& t : ledger.txns)
        if (t.txn_type == "SPLIT" || t.txn_type == "CONSOLIDATION") actions[t.symbol].push_back(t);

    // An ordered map, so symbols are matched in sorted order.
    std::map<std::string, std::pair<std::vector<Acquisition>, std::vector<Disposal>>> trades;
    for (const Txn& t : ledger.txns) {
        // Dividend reinvestments and transfers in count as acquisitions; transfers out count as
        // disposals.
        bool buy = t.txn_type == "BUY" || t.txn_type == "DRP" || t.txn_type == "TRANSFER_IN";
        bool sell = t.txn_type == "SELL" || t.txn_type == "TRANSFER_OUT";
        if (!buy && !sell) continue;
        const auto& when = t.trade_date.day();
        if (!when) continue;
        double units = std::fabs(t.quantity);
        // The sign of the quantity is ignored. Zero, NaN and infinite quantities are dropped, and
        // so are trades without a date.
        if (!(units > 0) || !std::isfinite(units)) continue;
        double price = std::isfinite(t.price) ? t.price : 0.0;
        double fee = std::isfinite(t.brokerage) ? std::fabs(t.brokerage) : 0.0;
        // Only the units are scaled by the split factor at the trade date; the money uses the
        // unscaled units, so a split changes the per-share cost but not the total.
        double scaled = units;
        if (auto a = actions.find(t.symbol); a != actions.end())
            scaled *= ledger::split_factor(a->second, t.symbol, dates::iso(*when));
        auto& [acquisitions, disposals] = trades[t.symbol];
        // The fee is added to an acquisition's cost and taken off a disposal's proceeds. A
        // non-finite price or fee counts as 0.
        if (buy) acquisitions.emplace_back(*when, scaled, units * price + fee);
        else disposals.push_back(Disposal{*when, scaled, units * price - fee});
    }
    AccountResult out;
    for (auto& [symbol, lists] : trades) {
        auto [rows, pool] = match_disposals(std::move(lists.first), std::move(lists.second));
        // Symbols with no disposals add no rows. Pools are kept only while units remain.
        if (!rows.empty()) out.by_symbol[symbol] = std::move(rows);
        if (pool.quantity > NOTHING_LEFT) out.pools[symbol] = pool;
    }
    return out;
}

// Pool slices have no single acquisition date, so `acquired` is null for them.
Json to_json(const Match& m) {
    return Json{{"rule", m.rule},
                {"quantity", m.quantity},
                {"proceeds", m.proceeds},
                {"cost", m.cost},
                {"gain", m.gain()},
                {"acquired", m.acquired ? Json(dates::iso(*m.acquired)) : Json(nullptr)}};
}

Json to_json(const DisposalRow& r) {
    Json matches = Json::array();
    for (const Match& m : r.matches) matches.push_back(to_json(m));
    return Json{{"date", dates::iso(r.date)}, {"quantity", r.quantity}, {"proceeds", r.proceeds}, {"cost", r.cost},
                {"gain", r.gain},            {"uncovered", r.uncovered}, {"matches", std::move(matches)}};
}

Json to_json(const YearSummary& s) {
    Json parts = Json::array();
    for (const YearPart& p : s.parts)
        parts.push_back(Json{{"from", p.from},
                             {"to", p.to},
                             {"gains", p.gains},
                             {"taxable", p.taxable},
                             {"rate_basic", p.rate_basic},
                             {"rate_higher", p.rate_higher},
                             {"tax_if_basic", p.tax_if_basic},
                             {"tax_if_higher", p.tax_if_higher}});
    return Json{{"year", s.year},
                {"disposals", s.disposals},
                {"gains", s.gains},
                {"losses", s.losses},
                {"net_before_exempt", s.net_before_exempt},
                {"brought_forward", s.brought_forward},
                {"brought_forward_used", s.brought_forward_used},
                {"brought_forward_left", s.brought_forward_left},
                {"exempt_amount", s.exempt_amount},
                {"exempt_used", s.exempt_used},
                {"taxable", s.taxable},
                {"loss_carried_forward", s.loss_carried_forward},
                {"rate_basic", or_null(s.rate_basic)},
                {"rate_higher", or_null(s.rate_higher)},
                {"tax_if_basic", or_null(s.tax_if_basic)},
                {"tax_if_higher", or_null(s.tax_if_higher)},
                {"note", s.note},
                {"parts", std::move(parts)}};
}

namespace {

Date on(const char* iso) { return *dates::parse_iso(iso); }

// Compares money to within half a penny.
bool near(double a, double b) { return std::fabs(a - b) < 0.005; }

// A row's slices as (rule, quantity, proceeds, cost) for the examples to compare.
bool slices_are(const DisposalRow& r, const std::vector<std::tuple<std::string_view, double, double, double>>& want) {
    // The slice count must match before slices are compared in order.
    if (r.matches.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& [rule, q, proceeds, cost] = want[i];
        const Match& m = r.matches[i];
        if (m.rule != rule || !near(m.quantity, q) || !near(m.proceeds, proceeds) || !near(m.cost, cost)) return false;
    }
    return true;
}

// Returns one row of a matching run; `at` throws if `which` is past the last row.
DisposalRow one(std::vector<Acquisition> a, std::vector<Disposal> d, std::size_t which = 0) {
    return match_disposals(std::move(a), std::move(d)).first.at(which);
}

// A row carrying only a date and a gain, which is all year_summary reads.
DisposalRow gain_of(double gain, const char* date) {
    DisposalRow r;
    r.date = on(date);
    r.gain = gain;
    return r;
}

}  // namespace

std::vector<std::pair<std::string, bool>> worked_examples() {
    std::vector<std::pair<std::string, bool>> out;
    auto check = [&](std::string name, const std::function<bool()>& f) { out.emplace_back(std::move(name), f()); };
    // A 4000 sale for 6000 with 500 bought 12 days later for 850 gives a thirty-day slice costing
    // 850 with 750 of proceeds. The rest is 3500 from the pool at 1 each with 5250 of proceeds,
    // and 6000 units stay in the pool.
    check("HS284: the 30-day rule first, then the pool", [] {
        auto [rows, pool] = match_disposals({{on("2020-01-01"), 9500, 9500}, {on("2023-09-11"), 500, 850}},
                                            {{on("2023-08-30"), 4000, 6000}});
        return slices_are(rows[0], {{THIRTY_DAY, 500, 750, 850}, {SECTION_104, 3500, 5250, 3500}}) &&
               near(pool.quantity, 6000);
    });
    // The day-before purchase averages into the pool (200 units costing 600), so 100 units cost
    // 300.
    check("a purchase the day before a sale is pool, the day after is matched", [] {
        return slices_are(one({{on("2024-01-01"), 100, 100}, {on("2024-05-31"), 100, 500}}, {{on("2024-06-01"), 100, 300}}),
                          {{SECTION_104, 100, 300, 300}}) &&
               slices_are(one({{on("2024-01-01"), 100, 100}, {on("2024-06-02"), 100, 500}}, {{on("2024-06-01"), 100, 300}}),
                          {{THIRTY_DAY, 100, 300, 500}});
    });
    check("the 30th day is inside the window, the 31st is not", [] {
        return one({{on("2024-01-01"), 10, 10}, {on("2024-07-01"), 10, 50}}, {{on("2024-06-01"), 10, 30}}).matches[0].rule ==
                   THIRTY_DAY &&
               one({{on("2024-01-01"), 10, 10}, {on("2024-07-02"), 10, 50}}, {{on("2024-06-01"), 10, 30}}).matches[0].rule ==
                   SECTION_104;
    });
    // A sale of 150 units for 900 splits into three slices of 50 with 300 of proceeds each. Their
    // costs are 250 (same day), 400 (thirty days) and 50 (pool), for a gain of 200.
    check("same day, 30 day and pool in one disposal", [] {
        DisposalRow r = one({{on("2024-01-01"), 100, 100}, {on("2024-06-01"), 50, 250}, {on("2024-06-05"), 50, 400}},
                            {{on("2024-06-01"), 150, 900}});
        return slices_are(r, {{SAME_DAY, 50, 300, 250}, {THIRTY_DAY, 50, 300, 400}, {SECTION_104, 50, 300, 50}}) &&
               near(r.gain, 200);
    });
    // Either order gives a pool of 200 units costing 400, so 100 units cost 200 against 500 of
    // proceeds.
    check("the pool's average does not depend on the order of purchases", [] {
        auto a = match_disposals({{on("2024-01-01"), 100, 100}, {on("2024-02-01"), 100, 300}}, {{on("2024-03-01"), 100, 500}});
        auto b = match_disposals({{on("2024-01-01"), 100, 300}, {on("2024-02-01"), 100, 100}}, {{on("2024-03-01"), 100, 500}});
        return near(a.first[0].gain, 300) && near(b.first[0].gain, 300) && near(a.second.per_share(), 2);
    });
    check("a same-day sale leaves the rest of the purchase to the pool", [] {
        return near(one({{on("2024-01-10"), 200, 200}}, {{on("2024-01-10"), 100, 150}, {on("2024-03-01"), 100, 150}}, 1).gain,
                    50);
    });
    check("a later same-day sale keeps its purchase from an earlier forward match", [] {
        auto [rows, pool] = match_disposals({{on("2025-01-01"), 100, 100}, {on("2025-04-08"), 50, 150}},
                                            {{on("2025-04-01"), 50, 100}, {on("2025-04-08"), 50, 160}});
        return near(rows[0].gain, 50) && near(rows[1].gain, 10) && rows[1].matches[0].rule == SAME_DAY;
    });
    // The pool applies no allowance for time held, so a gain of 1000 stays 1000.
    check("ten years change nothing", [] {
        return near(one({{on("2015-01-01"), 100, 100}}, {{on("2025-01-01"), 100, 1100}}).gain, 1000);
    });
    check("year summaries against the exempt amount", [] {
        auto y = [](std::vector<DisposalRow> rows, double bf = 0) { return year_summary(rows, "2025/26", bf); };
        YearSummary a = y({gain_of(10000, "2025-05-01"), gain_of(-2000, "2025-06-01")});
        YearSummary b = y({gain_of(4000, "2025-05-01"), gain_of(-3500, "2025-06-01")});
        YearSummary c = y({gain_of(10000, "2025-05-01")}, 9000);
        YearSummary d = y({gain_of(-5000, "2025-05-01")});
        YearSummary e = y({gain_of(13000, "2025-05-01")});
        return near(a.net_before_exempt, 8000) && near(a.exempt_used, 3000) && near(a.taxable, 5000) &&
               near(b.exempt_used, 500) && near(b.taxable, 0) && near(c.brought_forward_used, 7000) &&
               near(c.brought_forward_left, 2000) && near(c.taxable, 0) && near(d.loss_carried_forward, 5000) &&
               near(e.taxable, 10000) && near(*e.tax_if_basic, 1800) && near(*e.tax_if_higher, 2400);
    });
    check("tax years run 6 April to 5 April", [] {
        return tax_year(on("2026-04-05")) == "2025/26" && tax_year(on("2026-04-06")) == "2026/27" &&
               tax_year(on("2025-12-31")) == "2025/26" &&
               year_bounds("2025/26") == std::pair<Date, Date>{on("2025-04-06"), on("2026-04-05")};
    });
    return out;
}

// With "test" it prints each example and exits 0 only if all pass. Otherwise it prints the rules
// and returns 0.
int console(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "test") {
        int passed = 0;
        auto results = worked_examples();
        for (const auto& [name, ok] : results) {
            say("  {}  {}", ok ? "pass" : "FAIL", name);
            passed += ok ? 1 : 0;
        }
        say("{} of {} worked examples pass.", passed, results.size());
        return passed == static_cast<int>(results.size()) ? 0 : 1;
    }
    say("United Kingdom capital gains on shares");
    say("{}", std::string(60, '-'));
    say("  Each security's shares pool into one Section 104 holding with an average cost.");
    say("  A disposal is matched first to shares bought the same day, then to shares");
    say("  bought in the {} days after it (earliest first), and only then to the pool.", BNB_DAYS);
    say("  A tax year runs 6 April to 5 April and is set against its annual exempt");
    say("  amount; the tax is stated at both rates, since the rate depends on income.");
    say("  'brelvik uktax test' runs the worked examples.");
    return 0;
}

void install_command(CLI::App& root) {
    // Shared so the vector outlives this call; CLI11 parses the argument into it before the
    // callback reads it.
    auto args = std::make_shared<std::vector<std::string>>();
    CLI::App& cmd = add_command(root, "uktax", "United Kingdom capital gains: pooling and the matching rules",
                                [args] { return console(*args); });
    cmd.add_option("what", *args, "'test' runs the worked examples");
}

}  // namespace brelvik::uktax
