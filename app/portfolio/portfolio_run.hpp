#pragma once
// The road from a loaded account to the statement of account: the tax database is filled from
// the same Ledger first (the capital-gains figures read it), then the figures are gathered.
// The page server's portfolio build and the `portfolio` console command both take it.
#include <filesystem>

#include "account/ledger.hpp"
#include "core/json.hpp"
#include "portfolio/portfolio.hpp"
#include "feeds/fxrates.hpp"

namespace brelvik::portfolio {

// Ensures `db` (portfolio.sqlite) holds `ledger` with the options' entity and parcel method
// (accountdb::ensure), then gathers the figures over it with the same rates. The page server's portfolio build,
// the console command and the analysis report all take this one road.
Figures build_figures(const Ledger& ledger, const fxrates::Table& rates, const Options& options,
                      const std::filesystem::path& db);

// How add_live_prices fetches.
struct PriceFetch {
    bool refresh = false;     // ask Yahoo Finance even for quotes younger than 15 minutes
    bool verbose = false;     // the live-prices module logs its steps to the console
    bool sparklines = true;   // also the six months of closes the portfolio page draws
};

// Live quotes, their reasons and age, and the sparklines for the ledger's open holdings, into
// `options`. Prices add to the figures and never condition them: any failure here leaves the
// holdings at cost.
void add_live_prices(const Ledger& ledger, Options& options, const PriceFetch& how = {});

}  // namespace brelvik::portfolio
