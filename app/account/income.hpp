#pragma once
// Dividends and charges by Australian financial year, read from the account itself: the
// broker's statement where it itemises them, the log's own rows otherwise. The figures and the
// tax pack both take them from here, so the two pages cannot disagree.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/ledger.hpp"

namespace brelvik {

struct YearIncome {
    int div_n = 0;
    double div_net = 0.0;
    std::optional<double> div_wht;  // absent when the log does not say what was withheld
    // Each charge kind with its total, in the statement's order of labels (or sorted kinds).
    std::vector<std::pair<std::string, double>> fees;
    double fee_total = 0.0;
};

// Financial year ("FY2025") -> that year's income and charges, rounded to cents.
std::map<std::string, YearIncome> income_by_year(const Ledger& ledger);

}  // namespace brelvik
