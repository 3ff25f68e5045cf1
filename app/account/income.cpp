/*
 * Dividends and charges are grouped by Australian financial year. Dividends come from the
 * statement's itemised list when the ledger has one, else from DIVIDEND cash rows. Charges come
 * from the statement's charges under its labels, else from FEE cash rows grouped by category. Sums
 * stay unrounded per year and are rounded to cents only when the output is built.
 */
#include "account/income.hpp"

#include <set>
#include <string_view>

#include "core/dates.hpp"
#include "core/numbers.hpp"

namespace brelvik {

std::map<std::string, YearIncome> income_by_year(const Ledger& ledger) {
    // Running sums for one year, kept unrounded so each figure is rounded once at the end.
    struct Year {
        int div_n = 0;
        double div_net = 0.0, div_wht = 0.0;
        std::map<std::string, double> fees;
    };
    std::map<std::string, Year> years;
    std::vector<std::string> kinds;
    const bool itemised = ledger.stated && ledger.stated->dividends;
    if (itemised) {
        for (const StatedDividend& d : *ledger.stated->dividends) {
            std::string fy = dates::au_financial_year(d.date.day());
            // A date that maps to no financial year (an empty name) is left out of every year.
            if (fy.empty()) continue;
            Year& y = years[fy];
            ++y.div_n;
            y.div_net += d.net;
            y.div_wht += d.withheld;
        }
    } else {
        // Without itemised dividends nothing says what was withheld, so div_wht stays absent in
        // the output.
        for (const Cash& c : ledger.cash) {
            if (c.kind != "DIVIDEND") continue;
            std::string fy = dates::au_financial_year(c.date.day());
            if (fy.empty()) continue;
            ++years[fy].div_n;
            years[fy].div_net += c.amount;
        }
    }
    if (ledger.stated) {
        kinds = ledger.stated->charge_labels;
        for (const StatedCharge& c : ledger.stated->charges)
            if (std::string fy = dates::au_financial_year(c.date.day()); !fy.empty()) years[fy].fees[c.label] += c.amount;
    } else {
        std::set<std::string> seen;
        for (const Cash& c : ledger.cash) {
            if (c.kind != "FEE") continue;
            // An uncategorised fee counts under "Fee". Kinds come out sorted because they are
            // gathered in a set.
            std::string kind = c.category.empty() ? std::string("Fee") : c.category;
            seen.insert(kind);
            if (std::string fy = dates::au_financial_year(c.date.day()); !fy.empty()) years[fy].fees[kind] += c.amount;
        }
        kinds.assign(seen.begin(), seen.end());
    }
    std::map<std::string, YearIncome> out;
    for (const auto& [fy, y] : years) {
        YearIncome& in = out[fy];
        double total = 0.0;
        // Walking kinds rather than the year's map keeps the label order. A kind with no charge
        // that year gets no entry.
        for (const std::string& kind : kinds) {
            auto it = y.fees.find(kind);
            if (it == y.fees.end()) continue;
            in.fees.emplace_back(kind, round2(it->second));
            // The total adds unrounded sums, so it can differ by a cent from the rounded entries:
            // 0.004 and 0.004 give entries 0.00 and 0.00 but a total of 0.01.
            total += it->second;
        }
        in.div_n = y.div_n;
        in.div_net = round2(y.div_net);
        if (itemised) in.div_wht = round2(y.div_wht);
        in.fee_total = round2(total);
    }
    return out;
}

}  // namespace brelvik
