#pragma once
// What builds each cached page: a builder takes nothing and returns the page's data and its
// renderer, or raises NoStatement / WrongJurisdiction, which the server shows as pages of
// their own rather than as faults.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "account/ledger.hpp"
#include "core/sqlite.hpp"
#include "frame/page_cache.hpp"
#include "tax/accountdb.hpp"

namespace brelvik::serve {

// The registry for the seven pages.
std::map<std::string, Builder> BUILDERS();

// The eToro workbook in the data folder, unless the import register lists it as a mapped file.
std::optional<std::filesystem::path> _etoro_statement();

// The portfolio page: the owner's account, the tax database filled from it, the figures over both.
Built _portfolio();
Built _portfolio_inner(sqlite::Connection& connection, Ledger& ledger, const fxrates::Table& rates);

// Whether an account is loaded: a registered import or a statement workbook.
bool _has_account();

}  // namespace brelvik::serve
