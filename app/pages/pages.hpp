#pragma once
// The pages the server caches: their names, in the order of every loop over all pages, their
// lifetimes, and what builds each. A builder takes nothing of the request and returns the page's
// data and renderer, or raises a state (NoStatement, WrongJurisdiction, NotImplementedError;
// core/errors) that the server answers with a page of its own rather than as a fault.
#include <filesystem>
#include <optional>
#include <vector>

#include "account/ledger.hpp"
#include "frame/page_cache.hpp"
#include "frame/serve.hpp"
#include "feeds/fxrates.hpp"

namespace brelvik::pages {

// portfolio, overview, markets, economy, atlas, policy, tax: the registry the server is built from.
serve::Registry BUILDERS();

// The routes above the frame: the import flow, the hand-entered records, the pages rendered on
// every request.
std::vector<serve::Extension> EXTENSIONS();

// GET /tax and /tax.html. The tax page is planned, yet whether it is addressed to the owner at
// all is the jurisdiction gate's to say first, so its builder answers it (the planned page, or
// the not-applicable page) rather than the planned-first rule of the page route.
serve::Extension tax_route();

// The eToro workbook in the data folder, unless the import register lists it as a mapped file.
std::optional<std::filesystem::path> _etoro_statement();

// Whether an account is loaded: a registered import or a statement workbook.
bool _has_account();

// The portfolio page: the owner's account, then _portfolio_inner with the data folder's rates.
serve::Built _portfolio();
// The tax database filled from `ledger`, the figures over both (portfolio::build_figures, as the
// `portfolio` command takes them), summary.json for the overview, and the page's renderer.
serve::Built _portfolio_inner(const Ledger& ledger, const fxrates::Table& rates);

}  // namespace brelvik::pages
