#pragma once
// Which habits made or lost money: the closed positions grouped by habit (own trades against
// copied ones, leverage, how long they were held, names returned to), each group's net result
// beside the others'. These are outcomes, not proof of cause; every sentence states groups and
// counts and draws no conclusion.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/json.hpp"

namespace brelvik::behaviour {

struct Band {
    double low;   // days held, included
    double high;  // days held, excluded
    std::string_view label;
};

// The one-year boundary is a band edge of its own because the capital-gains discount turns on it.
inline constexpr std::array<Band, 6> BANDS = {{
    {0, 1, "same day"},
    {1, 7, "under a week"},
    {7, 30, "a week to a month"},
    {30, 90, "one to three months"},
    {90, 365, "three months to a year"},
    {365, 10000, "over a year"},
}};

// The band a holding period falls in; nothing outside every band (negative, or 10,000 days on).
const Band* band_of(double days);

// The behaviour record:
//   groups   ["Your own trades", "Copied from others"]
//   leverage ["No leverage", "Leveraged"]
//   holds    the bands that have positions, in band order, each labelled as its band
//   repeats  ["Names you returned to", "Names you traded once"]
//   closed   how many round trips; undated how many of them have no readable holding period
//            (they are in every group but the holding bands and the median)
//   median_days  median days held, 1 dp; null without a dated round trip
//   currency (upper-case code), generated (local time, ISO)
// Each group: {label, n, staked, net, per_trade (2 dp), win_rate (% with profit above 0, 1 dp),
// return_pct (net ÷ staked × 100, 2 dp)}. An empty group has n 0, staked, net and per_trade 0,
// and null win rate and return; a group that staked nothing has a null return.
Json gather(const Ledger& ledger);
// The owner's account through the import register; NoStatement when none loads.
Json gather();

// The groups, each with `placing`: where its `key` value sits among the groups that have one,
// when there are at least two such values; else "".
Json placed(const Json& groups, std::string_view key = "return_pct");

// The groups of a section a reader is shown: those with positions. When only one remains of the
// own/copied or leverage pair it is labelled for what it is ("All your own trades", "All
// leveraged"), so a section never shows an empty row beside a full one.
Json shown(const Json& groups);

// The sentences the record supports, in order; each names groups and counts, none judges.
std::vector<std::string> observations(const Json& record);

// The `behaviour` console command.
void install_command(CLI::App& root);

}  // namespace brelvik::behaviour
