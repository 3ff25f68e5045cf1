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

// Repopulates `db` (portfolio.sqlite) from `ledger` with the options' entity and parcel method,
// then gathers the figures over it with the same rates. The page server's portfolio build and
// the console command both take this one road.
Json build_figures(const Ledger& ledger, const fxrates::Table& rates, const Options& options,
                   const std::filesystem::path& db);

// Live quotes, their reasons and age, and the sparklines for the ledger's open holdings, into
// `options`. Prices add to the figures and never condition them: any failure here leaves the
// holdings at cost. `verbose` lets the live-prices module log its steps to the console.
void add_live_prices(const Ledger& ledger, Options& options, bool refresh, bool verbose);

}  // namespace brelvik::portfolio
