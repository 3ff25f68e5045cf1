#pragma once
// The account's value week by week, rebuilt from its dated activity, and the time-weighted
// return over it. Two curves: realised equity (everything settled, open positions at cost: from
// the activity alone, and it must reconcile with the broker's closing balance to the cent) and
// value (realised equity plus the unrealised result of what was open that day at historical
// closes; contracts for difference stay at cost until they close).
//
// history.json is written by the `history` console command only; pages read whatever file is
// there, and without one the sections drawn from it are absent.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/json.hpp"
#include "portfolio/benchmark.hpp"

namespace brelvik::history {

inline constexpr std::string_view FILE_NAME = "history.json";
inline constexpr std::string_view PRICES_FILE = "history_prices.json";
inline constexpr int STEP_DAYS = 7;
// Fewer closes than this for a symbol is no history for it.
inline constexpr std::size_t MIN_CLOSES = 5;

// Account symbol -> its daily closes in the listing's major currency, split-adjusted.
using ClosesMap = std::map<std::string, benchmark::Series>;

// The close of the latest date on or before `day`, or nothing.
std::optional<double> price_on(const ClosesMap& closes, const std::string& symbol, const Date& day);

// The history.json object: {series, drawdown, stated_equity, final_realised, reconciles, gap,
// opening, generated_iso, step_days}. ValueError "this account has no dated activity to draw"
// for an account without any. With no closes map the value curve is realised equity.
Json build(const Ledger& ledger, const std::optional<ClosesMap>& closes = std::nullopt, int step_days = STEP_DAYS);

// The time-weighted return over the series' values with `flows` (ISO date, signed amount)
// taken out of every sub-period's growth: {cumulative_pct, annual_pct (null unless growth is
// above 0), days, periods}; nothing with fewer than two values, no sub-period with a base above
// 0, or no days between the first and last.
std::optional<Json> twr(const Json& series, const std::vector<Flow>& flows);

// Daily closes for every symbol ever held (symbol -> stream) from `start`, from
// history_prices.json when it covers every symbol, else fetched in one call through the
// market-data client and cached. Empty when nothing can be fetched.
ClosesMap fetch_history_prices(const std::map<std::string, std::string>& symbols, const Date& start, bool refresh,
                               const benchmark::Log& log = {});

// history.json as the data folder holds it, or nothing when it is absent or unreadable.
std::optional<Json> read();

// The `history` console command.
void install_command(CLI::App& root);

}  // namespace brelvik::history
