#pragma once
// The road from a loaded account to the statement of account: the tax database is filled from
// the same Ledger first (the capital-gains figures read it), then the figures are gathered.
// The page server's portfolio build and the `portfolio` console command both take it.
#include <filesystem>

#include "account/etoro_adapter.hpp"
#include "account/ledger.hpp"
#include "core/json.hpp"
#include "portfolio/portfolio.hpp"
#include "tax/accountdb.hpp"

namespace brelvik::portfolio {

// Repopulates `db` (portfolio.sqlite) from `ledger` with the options' entity and parcel method,
// then gathers the figures over it. `sheets` only when the account includes an eToro workbook.
Json build_figures(Ledger& ledger, const accountdb::RateSource& rates, const etoro_adapter::Sheets* sheets,
                   const Options& options, const std::filesystem::path& db);

}  // namespace brelvik::portfolio
