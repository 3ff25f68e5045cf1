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
#include "tax/tax_pack.hpp"

namespace brelvik::tax {

struct Options {
    std::string entity = "INDIVIDUAL";
    std::optional<std::string> today;  // ISO; the owner's today when not given
    // Live quotes in US dollars as the live-prices module gives them; empty leaves the
    // unrealised schedule saying why.
    Json prices = Json::object();
    std::string source;  // the statement's file name, when the account came from one
};

// The gathered record (tax/tax_pack): the years with disposals, each with its capital-gains
// summary, its disposals parcel by parcel, its CFD stream, dividends, withholding and fees; the
// open parcels and their unrealised schedule at today's prices (US dollars per unit) and AUD/USD
// rate (nullopt, with fx_why, when the rate files hold none); the recorded bases, franking and
// AMIT adjustments; the unanswered transfers out; the reconciliation of the computed profit to the
// statement's; and what the pages say about the account. ValueError saying what to do when the
// database does not exist.
Pack gather(const Ledger& ledger, const std::filesystem::path& db, const fxrates::Table& rates, const Options& options = {});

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
using Renderer = std::function<std::string(const Pack& gathered, std::string_view year, const Json& pdfs)>;
// The `tax` console command. The page's renderer sits in a layer above this module, so the
// program hands it in (main.cpp).
void install_command(CLI::App& root, Renderer render);

}  // namespace brelvik::tax
