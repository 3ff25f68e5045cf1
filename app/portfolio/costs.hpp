#pragma once
// What the account paid that was not part of a trade's price, over its whole life, beside the
// money paid in and what an index fund charges. A losing trade is a result, not a fee, and is
// never counted here; nor is a deposit.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/json.hpp"

namespace brelvik::costs {

// What each charge is, shown beside its category; a category without an entry shows none.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> NOTES = {{
    {"Overnight financing", "Charged nightly on leveraged positions, per position."},
    {"Currency conversion on deposits", "Taken when AUD was converted to USD, before the deposit was credited."},
    {"Spread", "The gap between buy and sell price at the moment of trading."},
    {"Spread on positions", "Charged per position at open and close."},
    {"Market spread", "The market's own bid-ask cost, separate from the broker's."},
    {"Stamp duty", "UK stamp duty reserve tax on a purchase."},
    {"Brokerage", "Commission charged on each trade, at both the buy and the sell."},
    {"Platform fee", "A periodic charge for holding the account, whether or not you traded."},
}};

// A low-cost index fund's management fee, % a year, given for scale.
inline constexpr double INDEX_MER = 0.07;

std::string_view note_of(std::string_view category);

// `amount` after its label (money_label in core/numbers), thousands separated, `dp` decimals; a
// negative amount carries the true minus sign before the label ("−US$1,234").
std::string money(double amount, std::string_view currency, int dp = 2);

// The costs record:
//   lines          one per fee category, largest total first: {key, label, note, n, total (2 dp),
//                  first, last ("Mar 2024", "" when none of its rows is dated)}; uncategorised
//                  fees are "Fee"; a rebate counts by its size, as the ledger's fee total does
//   total          Σ line totals, 2 dp
//   paid_in        what the funding record counts as paid in: external deposits, 0 when none
//   paid_in_n      how many deposits that is
//   withdrawn      external withdrawals, positive; withdrawn_n how many
//   n_fees         how many charges
//   years          first to last dated cash row of any kind, days ÷ 365.25, 2 dp; 0 when none
//   pct_of_paid_in total ÷ paid_in × 100, 2 dp; null when nothing was paid in
//   per_year_pct   that ÷ years, 2 dp; null when either is absent or the span is 0
//   index_mer, currency (upper-case code), generated (local time, ISO)
Json gather(const Ledger& ledger);
// The owner's account through the import register; NoStatement when none loads.
Json gather();

// The record's lines, each with `share` (its total ÷ the record's total × 100, 1 dp; null when
// the total is 0) and `placing` (where its total sits among the categories, when there are two
// or more; else "").
Json placed(const Json& record);

// The sentences the record supports, in order; each describes or compares, none judges.
std::vector<std::string> observations(const Json& record);

// The `costs` console command.
void install_command(CLI::App& root);

}  // namespace brelvik::costs
