#pragma once
// What the portfolio module's files share, and nothing outside app/portfolio/portfolio*.cpp
// includes: reading an account's currency and dates, the funding record in the account's own
// currency, income and fees as the statement or the log gives them, and the money-weighted return.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "account/ledger.hpp"
#include "core/dates.hpp"
#include "core/json.hpp"
#include "feeds/fxrates.hpp"
#include "portfolio/portfolio.hpp"

namespace brelvik::portfolio::parts {

// A finite number under `key`, else nothing.
std::optional<double> number_at(const Json& map, std::string_view key);
// A finite figure, else nothing: what a page may show.
std::optional<double> finite(std::optional<double> x);

std::string code_of(std::string_view currency);
// "FY2026" for an ISO date, "" for one that cannot be read.
std::string fy_label(std::string_view date);
// The round trips whose opening and closing dates are both present and whose days held is a number.
bool dated_trip(const RoundTrip& t);

// The funding record in the account's `currency`.
Funding funding_in(const Ledger& ledger, const fxrates::Table& rates, const std::string& currency);

struct Income {
    double div_total = 0.0;
    double wht_total = 0.0;
    bool wht_known = false;
    double fee_total = 0.0;
    std::vector<Charge> fee_breakdown;
    std::map<std::string, double> div_by_fy;
    std::map<std::string, double> fee_by_fy;
    std::set<std::string> fys;
    std::optional<Date> last_overnight;
};

// Income and charges as the broker's statement itemises them.
Income income_from_statement(const Stated& stated, const Ledger& ledger);
// Income and charges from the log's own rows.
Income income_from_ledger(const Ledger& ledger);

// The money-weighted return in Australian dollars: the deposits and withdrawals on their dates
// and the account at today's rate; or why it cannot be worked out.
struct MoneyWeighted {
    std::optional<double> xirr;
    std::optional<std::string> why;
};
MoneyWeighted money_weighted(const Funding& fund, std::optional<double> equity_aud, int unknown_in, int unknown_out,
                             const std::string& today, const std::string& currency);

}  // namespace brelvik::portfolio::parts
