// Income and fees: dividends with their withholding and the charges, by financial year, as the
// broker's statement itemises them or as the log's own rows give them.
#include <algorithm>

#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "portfolio/portfolio.hpp"
#include "portfolio/portfolio_parts.hpp"

namespace brelvik::portfolio::parts {

namespace {

// Adds the ledger's dividend rows; withholding is then unknown, since the log carries net amounts.
void dividends_from_ledger(const Ledger& ledger, Income& in) {
    in.wht_known = false;
    for (const Cash& c : ledger.cash) {
        if (c.kind != "DIVIDEND") continue;
        in.div_total += c.amount;
        if (const auto& when = c.date.day()) {
            std::string fy = dates::au_financial_year(*when);
            in.fys.insert(fy);
            in.div_by_fy[fy] += c.amount;
        }
    }
}

}  // namespace

// Income and charges as the broker's statement itemises them: dividends with their withholding
// (the log's own dividend rows when it itemises none), its charges under its own labels, and a
// year for every year it shows activity in.
Income income_from_statement(const Stated& stated, const Ledger& ledger) {
    Income in;
    in.wht_known = true;
    if (!stated.dividends) {
        dividends_from_ledger(ledger, in);
    } else {
        for (const StatedDividend& d : *stated.dividends) {
            in.div_total += d.net;
            in.wht_total += d.withheld;
            std::string fy = dates::au_financial_year(d.date.day());
            if (fy.empty()) continue;
            in.fys.insert(fy);
            in.div_by_fy[fy] += d.net;
        }
    }
    for (const std::string& day : stated.activity_days)
        if (std::string fy = fy_label(day); !fy.empty()) in.fys.insert(fy);
    std::vector<std::optional<double>> by_label(stated.charge_labels.size());
    std::string last_financing;
    for (const StatedCharge& c : stated.charges) {
        in.fee_total += c.amount;
        auto slot = std::find(stated.charge_labels.begin(), stated.charge_labels.end(), c.label);
        if (slot != stated.charge_labels.end()) {
            auto& sum = by_label[static_cast<std::size_t>(slot - stated.charge_labels.begin())];
            sum = sum.value_or(0.0) + c.amount;
        }
        std::string fy = dates::au_financial_year(c.date.day());
        if (!fy.empty()) in.fee_by_fy[fy] += c.amount;
        if (c.financing && !fy.empty() && c.date > last_financing) last_financing = c.date;
    }
    if (!last_financing.empty()) in.last_overnight = dates::parse_iso_prefix(last_financing);
    for (std::size_t i = 0; i < stated.charge_labels.size(); ++i)
        if (by_label[i])
            in.fee_breakdown.push_back(Charge{stated.charge_labels[i], round2(*by_label[i])});
    return in;
}

Income income_from_ledger(const Ledger& ledger) {
    Income in;
    dividends_from_ledger(ledger, in);
    for (const Cash& c : ledger.cash) {
        if (c.kind != "FEE") continue;
        in.fee_total += c.amount;
        const auto& when = c.date.day();
        if (!when) continue;
        std::string fy = dates::au_financial_year(*when);
        in.fys.insert(fy);
        in.fee_by_fy[fy] += c.amount;
    }
    for (const auto& [category, tally] : ledger.fees_by_category())
        in.fee_breakdown.push_back(Charge{category, round2(-tally.total)});
    return in;
}

}  // namespace brelvik::portfolio::parts
