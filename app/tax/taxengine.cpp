/*
 * Holds the engine's small rules and its console report: the discount rate by entity type, the
 * financial year of a date, the twelve-month test, the shortfall sentence, and Json forms of the
 * engine's result records. report prints whatever the last rebuild left, in a fixed order: open
 * positions, disposals, sales without a purchase, capital gains per year, then parcels nearing the
 * threshold. Each section runs its own query or engine call and prints through heading and say,
 * printing "none" where a table is empty.
 */
#include "tax/taxengine.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace brelvik::taxengine {

using sqlite::Connection;

namespace {

// Units as a person writes them: separators, at most four decimals, no trailing zeros.
std::string units_text(double units) {
    // Formatted to four decimals first and then trimmed, so a text ending ".5000" ends ".5" and
    // "50.0000" becomes "50".
    std::string s = grouped(units, 4);
    // Trimming only when a point is present keeps a whole number such as "100" from losing its
    // zeros.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

}  // namespace

// A linear scan of the four-entry table with an exact, case-sensitive match; an entity written
// "individual" misses and gets DEFAULT_DISCOUNT_RATE.
double discount_rate(std::string_view entity_type) {
    for (const auto& [entity, rate] : DISCOUNT_RATE)
        if (entity == entity_type) return rate;
    return DEFAULT_DISCOUNT_RATE;
}

std::string financial_year(std::string_view date) {
    auto d = dates::parse_iso_prefix(date);
    // The text is shortened with truncate_utf8 to a limit of 20 before it goes into the message,
    // so a long value cannot swell the error.
    if (!d) throw ValueError(fmt::format("'{}' is not a date. Write it as YYYY-MM-DD.", truncate_utf8(date, 20)));
    return dates::au_financial_year(*d);
}

bool discount_eligible(const Date& acquired, const Date& disposed) {
    // Strictly more than 365 days: a holding of 365 days fails, 366 passes, so a year that spans
    // 29 February is itself enough.
    return dates::days_between(acquired, disposed) > 365;
}

bool discount_eligible(std::string_view acquired, std::string_view disposed) {
    auto days = dates::days_between(acquired, disposed);
    // The text overload gets no day count when either side fails to parse, and it names both
    // texts, since it cannot tell which one failed.
    if (!days) {
        throw ValueError(fmt::format("'{}' or '{}' is not a date. Write dates as YYYY-MM-DD.",
                                     truncate_utf8(acquired, 20), truncate_utf8(disposed, 20)));
    }
    return *days > 365;
}

std::string shortfall_sentence(const Unmatched& u) {
    // Units go through units_text, so a sale of 150 reads "150" rather than "150.0000"; proceeds
    // use grouped's default form.
    return fmt::format(
        "{}: {} of the {} units sold on {} were not bought in any statement loaded, so they have no cost base, "
        "and {}'s capital gains leave them and their A${} of proceeds out.",
        u.symbol, units_text(u.quantity), units_text(u.sold), u.disposal_date, u.financial_year, grouped(u.proceeds));
}

Json to_json(const RebuildCounts& c) {
    return Json{{"parcels", c.parcels},         {"disposals", c.disposals},   {"amit_applied", c.amit_applied},
                {"amit_excess", c.amit_excess}, {"unmatched", c.unmatched}};
}

// cgt_of in tax_pack reads this object back from the page cache, so the two must use the same
// keys.
Json to_json(const CgtSummary& s) {
    return Json{{"financial_year", s.financial_year},
                {"entity_type", s.entity_type},
                {"discountable_gains", s.discountable_gains},
                {"other_gains", s.other_gains},
                {"capital_losses", s.capital_losses},
                {"discount_applied", s.discount_applied},
                {"net_capital_gain", s.net_capital_gain},
                {"loss_carried_forward", s.loss_carried_forward},
                {"n_disposals", s.n_disposals},
                {"amit_excess_gain", s.amit_excess_gain},
                {"incomplete", s.incomplete}};
}

Json to_json(const RevenueSummary& s) {
    return Json{{"financial_year", s.financial_year}, {"gross_gains", s.gross_gains}, {"losses", s.losses},
                {"amit_excess_gain", s.amit_excess_gain}, {"assessable", s.assessable},
                {"n_disposals", s.n_disposals}, {"incomplete", s.incomplete}};
}

// Nests both summaries through their own to_json, so their keys match what each writes alone.
Json to_json(const BothWays& b) {
    return Json{{"financial_year", b.financial_year}, {"capital", to_json(b.capital)}, {"revenue", to_json(b.revenue)},
                {"capital_net", b.capital_net}, {"revenue_net", b.revenue_net}, {"difference", b.difference}};
}

Json to_json(const NearDiscount& p) {
    return Json{{"symbol", p.symbol}, {"account_id", p.account_id}, {"parcel_id", p.parcel_id},
                {"acquired_date", p.acquired_date}, {"quantity_left", p.quantity_left},
                {"cost_base_per_unit", p.cost_base_per_unit}, {"days_until_eligible", p.days_until_eligible}};
}

void report(Connection& db, std::string_view entity_type) {
    heading("OPEN POSITIONS");
    {
        // avg_cost is read as optional, and a missing value prints as "-".
        auto q = db.prepare("SELECT symbol, quantity, avg_cost, cost_base FROM v_open_positions ORDER BY symbol, account_id");
        bool any = false;
        while (q.step()) {
            any = true;
            auto avg = q.optional_real(2);
            say("  {:<9}{:>9} units   avg cost ${:>9}   cost base ${:>12}", q.text(0), fixed(q.real(1), 2),
                avg ? grouped(*avg) : "-", grouped(q.real(3)));
        }
        if (!any) say("  none");
    }

    heading("DISPOSALS");
    {
        auto q = db.prepare(
            "SELECT p.symbol, d.disposal_date, d.quantity, d.proceeds, d.cost_base, d.gross_gain, d.days_held, "
            "d.discount_eligible FROM disposals d JOIN tax_parcels p ON p.parcel_id = d.parcel_id "
            "ORDER BY d.disposal_date, d.disposal_id");
        bool any = false;
        while (q.step()) {
            // The column header is printed only once the first row arrives, so an empty table
            // shows just "none".
            if (!any) {
                say("  {:<9} {:<10} {:>8} {:>13} {:>13} {:>12} {:>6}  {}", "symbol", "date", "qty", "proceeds",
                    "cost base", "gain", "days", "disc");
            }
            any = true;
            say("  {:<9} {:<10} {:>8} {:>13} {:>13} {:>12} {:>6}  {}", q.text(0), q.text(1), fixed(q.real(2), 0),
                grouped(q.real(3)), grouped(q.real(4)), grouped(q.real(5)), q.integer(6),
                q.integer(7) != 0 ? "yes" : "-");
        }
        if (!any) say("  none");
    }

    std::vector<Unmatched> unmatched = unmatched_disposals(db);
    // The section appears only when the last rebuild recorded some shortfall, and it closes with
    // the advice once.
    if (!unmatched.empty()) {
        heading("SOLD WITHOUT A PURCHASE IN THE LOG");
        for (const Unmatched& u : unmatched) say("  {}", shortfall_sentence(u));
        say("  {}", SHORTFALL_ADVICE);
    }

    heading("CAPITAL GAINS BY FINANCIAL YEAR");
    {
        std::vector<std::string> years = disposal_years(db);
        for (const std::string& fy : years) {
            CgtSummary s = cgt_summary(db, fy, entity_type);
            say("  {}  net capital gain ${}", s.financial_year, grouped(s.net_capital_gain));
            say("          discountable gains ${}   other gains ${}", grouped(s.discountable_gains),
                grouped(s.other_gains));
            say("          capital losses ${}   discount ${}", grouped(s.capital_losses), grouped(s.discount_applied));
            // A zero carry-forward is left unprinted to keep most years to three lines.
            if (s.loss_carried_forward != 0.0) say("          loss carried forward ${}", grouped(s.loss_carried_forward));
            if (!s.incomplete.empty())
                say("          INCOMPLETE: units of {} sold without a cost base are left out", join(s.incomplete, ", "));
        }
        if (years.empty()) say("  none");
    }

    // One entry per symbol: cost sums quantity_left times cost per unit over its near parcels, and
    // days keeps the soonest.
    struct Near {
        std::string symbol;
        double cost = 0.0;
        int parcels = 0;
        int days = 0;
    };
    std::vector<Near> near;
    for (const NearDiscount& p : parcels_approaching_discount(db, 60)) {
        auto it = std::find_if(near.begin(), near.end(), [&](const Near& n) { return n.symbol == p.symbol; });
        // A new symbol starts from its first parcel's days, so the min below compares real values.
        if (it == near.end()) it = near.insert(near.end(), Near{p.symbol, 0.0, 0, p.days_until_eligible});
        it->cost += p.quantity_left * p.cost_base_per_unit;
        ++it->parcels;
        it->days = std::min(it->days, p.days_until_eligible);
    }
    // Symbols whose summed cost is under MATERIALITY (100 AUD) are dropped and counted for the
    // closing note; for example, parcels costing 30 and 50 sum to 80 and are hidden.
    auto held_back = std::erase_if(near, [](const Near& n) { return n.cost < MATERIALITY; });
    // With nothing left, the report ends without the threshold heading at all, even when some
    // symbols were hidden.
    if (near.empty()) return;
    // Largest cost first; stable_sort keeps equal-cost symbols in the order
    // parcels_approaching_discount returned them.
    std::stable_sort(near.begin(), near.end(), [](const Near& a, const Near& b) { return a.cost > b.cost; });
    heading("PARCELS NEARING THE 12-MONTH THRESHOLD");
    for (const Near& n : near) {
        say("  {} ${} cost base  ({})  -> eligible in {} days", n.symbol, grouped(n.cost, 0),
            n.parcels == 1 ? std::string("1 parcel") : fmt::format("{} parcels", n.parcels), n.days);
    }
    say("  Holding past the line halves the taxable gain on any profit.");
    say("  Weigh that against the market risk of waiting that long.");
    if (held_back > 0) say("  ({} holdings under ${} not shown)", held_back, fixed(MATERIALITY, 0));
}

}  // namespace brelvik::taxengine
