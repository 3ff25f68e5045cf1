#pragma once
// The road from a loaded account to the statement of account: the tax database is filled from
// the same Ledger first (the capital-gains figures read it), then the figures are gathered.
// The page server's portfolio build and the `portfolio` console command both take it.
#include <filesystem>

#include "account/ledger.hpp"
#include "core/json.hpp"
#include "portfolio/portfolio.hpp"
#include "markets/fxrates.hpp"

namespace brelvik::portfolio {

// Repopulates `db` (portfolio.sqlite) from `ledger` with the options' entity and parcel method,
// then gathers the figures over it with the same rates. The page server's portfolio build and
// the console command both take this one road.
Json build_figures(Ledger& ledger, const fxrates::Table& rates, const Options& options,
                   const std::filesystem::path& db);

}  // namespace brelvik::portfolio
