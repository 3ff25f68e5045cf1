// The two returns: money-weighted (what the owner's dollars did, timing included) and how it
// compares with the time-weighted one the value history gives.
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "portfolio/benchmark.hpp"
#include "portfolio/portfolio.hpp"
#include "portfolio/portfolio_parts.hpp"

namespace brelvik::portfolio {

namespace parts {

// Deposits become negative flows and withdrawals positive ones, and today's equity is the last
// positive flow. Only finite, positive Australian-dollar amounts on readable dates are used. The
// reasons are checked in order, so an account with no usable deposit reports that, even when rates
// are also missing. Withdrawals and equity are added only after every check passes.
MoneyWeighted money_weighted(const Funding& fund, std::optional<double> equity_aud, int unknown_in, int unknown_out,
                             const std::string& today, const std::string& currency) {
    std::vector<benchmark::DatedFlow> flows;
    for (const DepositRow& row : fund.rows) {
        auto aud = finite(row.aud);
        if (aud && *aud > 0 && dates::parse_iso_prefix(row.date)) flows.push_back({row.date, -*aud});
    }
    MoneyWeighted out;
    if (flows.empty()) {
        out.why = "The money-weighted return needs at least one dated deposit, and this account shows none.";
    } else if (!equity_aud) {
        out.why = fmt::format("The money-weighted return needs the account's value in Australian dollars, and the "
                              "exchange-rate files hold no {}/AUD rate for today.",
                              currency);
    } else if (unknown_in > 0 || unknown_out > 0) {
        // The wording follows the combined count: a total of 1 reads "1 of them has no … rate for
        // its date", and any other total uses "have" and "their".
        out.why = fmt::format("The money-weighted return needs every deposit and withdrawal in Australian dollars, "
                              "and {} of them {} no {}/AUD rate for {} date.",
                              unknown_in + unknown_out, unknown_in + unknown_out == 1 ? "has" : "have", currency,
                              unknown_in + unknown_out == 1 ? "its" : "their");
    } else {
        for (const WithdrawalRow& row : fund.out_rows) {
            auto aud = finite(row.aud);
            if (aud && *aud > 0 && dates::parse_iso_prefix(row.date)) flows.push_back({row.date, *aud});
        }
        flows.push_back({today, *equity_aud});
        // When benchmark::xirr gives no rate, the reason below is stored instead of a number.
        out.xirr = benchmark::xirr(flows);
        if (!out.xirr)
            out.why = "No annual rate between -99.99% and 1,000% balances these deposits against the account's "
                      "value, so the money-weighted return is not shown.";
    }
    return out;
}

}  // namespace parts

namespace {

using parts::number_at;


}  // namespace

Json twr_sentences(const Json& figures) {
    if (!figures.is_object()) return nullptr;
    auto xirr = number_at(figures, "xirr");
    auto twr = figures.find("twr");
    if (!xirr || twr == figures.end()) return nullptr;
    auto annual = number_at(*twr, "annual_pct");
    if (!annual) return nullptr;
    double xirr_pct = *xirr * 100.0;
    double gap = xirr_pct - *annual;
    std::string verdict;
    // A gap under 0.05 points either way counts as neutral.
    if (std::abs(gap) < 0.05)
        verdict = "Your deposits were timed neutrally — your money did what the assets did.";
    else if (gap > 0)
        verdict = fmt::format("Your money did {} points a year better than the assets themselves — the deposits "
                              "landed at better-than-average times.",
                              fixed(std::abs(gap), 1));
    else
        verdict = fmt::format("Your money did {} points a year worse than the assets themselves — the deposits "
                              "landed at worse-than-average times.",
                              fixed(std::abs(gap), 1));
    return Json{{"xirr_pct", xirr_pct},
                {"twr_annual", *annual},
                {"twr_cum", or_null(number_at(*twr, "cumulative_pct"))},
                {"gap", gap},
                {"verdict", verdict}};
}

// Puts a Figures value into the same JSON shape so that both overloads share one set of rules. A
// missing xirr becomes null, which number_at treats as absent.
Json twr_sentences(const Figures& figures) {
    Json given = Json{{"xirr", figures.xirr ? Json(*figures.xirr) : Json(nullptr)}};
    if (figures.twr) given["twr"] = *figures.twr;
    return twr_sentences(given);
}

}  // namespace brelvik::portfolio
