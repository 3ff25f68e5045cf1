#pragma once
// The overview: what the owner needs to know today, read from what the other modules already
// wrote (summary.json, the market-mood, economy and policy caches, the watch). It fetches and
// recomputes nothing, so it opens at once and never disagrees with the page it links to; a source
// that is missing or unreadable reads as empty and only its own section is left out.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/json.hpp"
#include "markets/economy.hpp"
#include "markets/policy.hpp"
#include "markets/watch.hpp"

namespace brelvik::overview {

struct Benchmark {
    std::string name;
    std::optional<double> xirr;  // a fraction
    std::optional<double> gap;   // the account's value less the fund's, Australian dollars
};

// summary.json as the portfolio build writes it. The money figures are Australian dollars
// whatever the account's currency: deposits at the bank's own amount or their day's rate, the
// account at today's rate.
struct Summary {
    std::string generated_iso;
    std::optional<double> bank_aud, equity_aud, aud_gain, aud_gain_pct;
    std::optional<double> xirr;  // a fraction
    int n_open = 0;
    int threshold_n = 0;
    double threshold_saving = 0;
    std::optional<Benchmark> best_benchmark;
    std::optional<std::string> currency;  // the account's own, upper-case ISO; absent in older files
    std::optional<int> n_withdrawals;     // absent in older files
    std::optional<double> withdrawn_aud;
};

struct Collected {
    std::optional<Summary> summary;
    watch::Result watch;  // `ok` false when the watch failed
    Json mood;            // the market-mood record; null when there is no cache
    std::optional<double> mood_at;  // each cache's stamp, seconds since 1970
    std::optional<economy::Record> econ;
    std::optional<double> econ_at;
    std::optional<policy::Record> policy;
    std::optional<double> policy_at;
    std::string generated_iso;  // local "YYYY-MM-DD HH:MM"
    bool newcomer = false;      // no account is loaded: the page offers the ways in
};

struct Observation {
    std::string kind;    // "extreme", "diverge", "exposure", "note", ...
    std::string text;    // HTML, as the synthesis wrote it
    std::string source;  // "Market" or "Economy"
    std::string link;    // the page it comes from
};

// summary.json read into its record; nothing when it is missing or is not a JSON object.
std::optional<Summary> read_summary();

// Every source read now; never throws.
Collected collect();

// The market and economy observations of the cached records, through each page's own synthesis,
// ranked extreme, diverge, exposure, note, then any other kind; equal ranks keep their order
// (the market's before the economy's). A synthesis that fails gives nothing.
std::vector<Observation> observations(const Collected& collected);
// The ranking alone: a stable sort by kind.
std::vector<Observation> ranked(std::vector<Observation> found);

// The record as the page cache keeps it, and back.
Json to_json(const Collected& collected);
Collected collected_from(const Json& j);

// The page the `overview` command writes. Its renderer sits in a layer above this module, so the
// program hands it in (main.cpp).
using Renderer = std::function<std::string(const Collected& collected)>;
void install_command(CLI::App& root, Renderer render);

}  // namespace brelvik::overview
