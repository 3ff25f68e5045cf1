#pragma once
// The statement of account's figures: the positions table every later analysis shares, the
// funding record, the two scope blocks, income and fees, the capital-gains working, and the one
// record of figures (portfolio_figures) the portfolio page and summary.json are made from.
//
// Money stays in the account's own currency (the keys named `usd` are that currency: US dollars
// for an eToro account, Australian dollars for a mapped AUD account) and is converted to
// Australian dollars only where a rate for that currency and date exists. A rate that cannot be
// read makes the figure absent, with a sentence saying why; nothing is converted at a made-up rate.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "feeds/fxrates.hpp"
#include "portfolio/portfolio_figures.hpp"

namespace brelvik::portfolio {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> STREAM_LABEL = {{
    {"SHARES", "Shares & ETFs"},
    {"CRYPTO", "Crypto"},
    {"CFD", "CFDs"},
}};
std::string_view stream_label(std::string_view stream);

inline constexpr int THRESHOLD_WINDOW_DAYS = 60;

// One position, closed or open: both views of the page are this table with another filter.
struct PositionRow {
    std::string symbol;  // at most 24 characters
    std::string stream;
    std::string src;     // whom it was copied from, or "Your own trades"
    std::string open_dt;
    std::string close_dt;  // empty while open
    double units = 0.0;
    double cost = 0.0;
    double profit = 0.0;  // 0.0 while open
    std::string state;    // "closed" or "open"
    std::string fy_open;  // "FY2026", empty when the date is empty
    std::string fy_close;
};
using Positions = std::vector<PositionRow>;

// Closed rows from the round trips, then open rows from the open lots; rows whose opening date
// cannot be read are dropped. Knows nothing of brokers.
Positions build_positions(const Ledger& ledger);

// The round trips whose opening and closing dates are both present and whose days held is a number.
std::vector<RoundTrip> trips_of(const Ledger& ledger);

// The account's equity in its own currency: a broker statement's closing balance where it states
// one, else the last sample of the equity curve (open positions at cost), 0 for an empty account.
double equity_of(const Ledger& ledger);

// The funding record: the keys of the statement of account's funding table, with each external
// deposit's Australian dollars taken from the bank amount when the bank currency is AUD and
// otherwise converted at its own date's rate (`aud` null in its row when no rate exists, counted
// in `aud_unknown_n`). Withdrawals are flows too: `out_n`, `out_usd` (positive, account currency),
// `out_aud` (at their own dates' rates; null when any cannot be converted) and `out_rows`
// {`date`, `aud`, `usd`}. Internal moves (wallet transfers) are in neither.
Json funding(const Ledger& ledger, const fxrates::Table& rates);

// The open holdings as symbol -> stream, the form the live-prices module asks for.
std::map<std::string, std::string> open_streams(const Ledger& ledger);

// Live quotes (US dollars, as the live-prices module gives them) in the account's currency:
// each quote gains `price`, the account-currency price of one unit of the account's symbol
// (its unit multiplier applied). Empty when `per_usd` (account currency per US dollar) is
// unknown: no holding is valued at a made-up rate.
Json account_prices(const Json& quotes, std::optional<double> per_usd);

// `units` of `symbol` at its quote's account-currency `price`; nothing without a usable one.
std::optional<double> value_of(double units, const std::string& symbol, const Json& quotes);

// One scope block; `prices` empty means unpriced, `sparks` symbol -> closes.
Scope scope_block(const std::vector<PositionRow>& rows, std::string_view label, std::optional<double> aud_rate_today,
                 const Json& prices = Json::object(),
                  const std::map<std::string, std::vector<double>>& sparks = {});

// What gather needs besides the account, the database and the rates.
struct Options {
    std::string entity = "INDIVIDUAL";
    std::string method = "FIFO";
    Json prices = Json::object();  // live quotes in US dollars, symbol -> quote
    std::map<std::string, std::string> unpriced_why;  // symbol -> why it has no quote
    std::optional<double> price_age;  // minutes since the oldest quote was fetched
    std::map<std::string, std::vector<double>> sparks;
    bool benchmarks = true;
    bool refresh_bench = false;
    std::optional<std::string> today;      // ISO; the owner's today when not given
    std::optional<std::string> generated;  // "14 Dec 2025, 13:05"; now when not given
};

// The figures, from the account alone: what a broker's statement states (`ledger.stated`:
// its closing balance, profit line, dividends with withholding, charges under its own labels)
// is used where the account carries it, the log's own rows elsewhere. Beyond the statement of
// account's figures (their keys in the figures map, which `to_json` writes):
//   account      {`broker` display name or "", `currency` upper-case ISO code, `workbook` bool:
//                whether a broker's statement stated anything}
//   net_in_aud   bank_aud minus the withdrawals' Australian dollars
//   aud_why      why the Australian-dollar figures are absent, when they are
//   xirr_why     why the money-weighted return is absent, when it is
//   prices       the live quotes with their account-currency `price` (see account_prices)
//   prices_why   why no holding could be valued although quotes came, when that is so
//   unpriced_why symbol -> why that current holding has no price
//   unmatched    the parts of sales beyond the units bought, which have no cost base: {`symbol`,
//                `date`, `fy`, `sold`, `units`, `proceeds_aud`, `why`}; each `cgt` year names
//                their symbols in `incomplete`
// `rate_today`, `equity_aud`, `bank_aud`, `aud_gain`, `aud_gain_pct`, `fx_effect` are null when a
// rate they need cannot be read.
Figures gather(sqlite::Connection& db, const fxrates::Table& rates, const Ledger& ledger, const Options& options = {});

// {xirr_pct, twr_annual, twr_cum, gap, verdict}, or null when the figures lack either return.
Json twr_sentences(const Json& figures);
Json twr_sentences(const Figures& figures);

// Writes summary.json into the data folder.
void write_summary(const Json& figures);

// The page the `portfolio` command writes, from the figures map.
using Renderer = std::function<std::string(const Json& figures)>;
// The `portfolio` console command. The page's renderer sits in a layer above this module, so the
// program hands it in (main.cpp).
void install_command(CLI::App& root, Renderer render);

}  // namespace brelvik::portfolio
