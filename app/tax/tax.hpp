#pragma once
// The accountant pack: everything an Australian tax agent needs for one financial year, gathered
// from the tax database the latest build populated and, for the streams that never enter the
// parcel engine (CFDs, dividends and withholding, fees), from the account itself. It never
// re-derives a gain: the pack and the portfolio page read the same rows, so they cannot disagree.
// pages/tax_page renders the gathered record; tax/working_papers writes the same record as a PDF.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/dates.hpp"
#include "core/json.hpp"
#include "feeds/fxrates.hpp"

namespace brelvik::tax {

struct Options {
    std::string entity = "INDIVIDUAL";
    std::optional<std::string> today;  // ISO; the owner's today when not given
    // Live quotes in US dollars as the live-prices module gives them; empty leaves the
    // unrealised schedule saying why.
    Json prices = Json::object();
    std::string source;  // the statement's file name, when the account came from one
};

// The gathered record: fys, years (fy -> {cgt, disposals, cfd_n, cfd_profit, div_n, div_net,
// div_wht, fees, fee_total}; disposals is a table of columns, each a list with one value per
// parcel disposed of: symbol, disposal_date, acquired_date, quantity, proceeds, cost_base,
// gross_gain, days_held, discount_eligible, method, in date order), parcels, both, basis, franking, amit, amit_missing, amit_excess,
// amit_total, transfers (the unanswered transfers out, as transfer_answers::pending gives them),
// entity, discount, stated_pnl, computed_pnl, reconciles, n_positions, n_cfd,
// median_days, prices (symbol -> US dollars per unit), fx (AUD per USD today, null when the
// rate files hold none) with fx_why, unrealised, generated, generated_iso, source, broker,
// currency. ValueError saying what to do when the database does not exist.
Json gather(const Ledger& ledger, const std::filesystem::path& db, const fxrates::Table& rates, const Options& options = {});

// Every open parcel valued at today's price and rate, in three buckets that are never netted:
// gains past the twelve-month line, gains short of it, losses. {ok false, why} when it cannot be
// built; otherwise rows, totals, discount, asof, unpriced, n_parcels.
Json unrealised_schedule(const Json& parcels, const Json& prices, std::optional<double> aud_per_usd,
                         std::string_view entity, const Date& today);

// The financial year the pack reports on: the last of `years` that has ended by `today`, or the
// last of them when none has; "" when there are none.
std::string latest_complete_fy(const std::vector<std::string>& years, const Date& today);

// The page the `tax` command writes: `year` of the gathered record, linking the working papers
// `pdfs` names (year -> file name in the reports folder).
using Renderer = std::function<std::string(const Json& gathered, std::string_view year, const Json& pdfs)>;
// The `tax` console command. The page's renderer sits in a layer above this module, so the
// program hands it in (main.cpp).
void install_command(CLI::App& root, Renderer render);

}  // namespace brelvik::tax
