#include "frame/builders.hpp"

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "account/etoro_adapter.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/workspace.hpp"
#include "portfolio/portfolio.hpp"
#include "portfolio/portfolio_page.hpp"
#include "portfolio/portfolio_run.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::serve {

std::optional<std::filesystem::path> _etoro_statement() {
    try {
        // A workbook the import register lists is a mapped import, not the eToro statement.
        return accounts::etoro_statement();
    } catch (...) {
        return std::nullopt;
    }
}

bool _has_account() {
    try {
        return !accounts::files().empty() || _etoro_statement().has_value();
    } catch (...) {
        return false;
    }
}

namespace {

[[noreturn]] void not_in_this_build(const std::string& page, const std::string& missing) {
    throw NotImplementedError(fmt::format("The {} page cannot be built yet: {} not part of this build.", page, missing));
}

// Loading the account comes first for the pages computed from it, so that no statement reads
// as the empty state rather than as a failure. Accounts that could not be read are named, so
// an empty state never hides a file that went missing.
Ledger require_account() {
    accounts::Loaded loaded = accounts::load_all();
    if (!loaded.ledger) {
        std::string message = "no statement is loaded: upload one on the Accounts page";
        for (const std::string& why : loaded.left_out) message += "\n" + why;
        throw NoStatement(message);
    }
    return std::move(*loaded.ledger);
}

}  // namespace

Built _portfolio_inner(sqlite::Connection& connection, Ledger& ledger, const fxrates::Table& rates) {
    // Live quotes and their histories come from the live-prices module once it exists; until
    // then the page reports every holding at cost.
    portfolio::Options options;
    Json data = portfolio::gather(connection, rates, ledger, options);
    try {
        portfolio::write_summary(data);
    } catch (...) {
        // The overview reads it; the portfolio page itself does not need it.
    }
    return Built{std::move(data), portfolio_page::render};
}

Built _portfolio() {
    Ledger ledger = require_account();
    return quiet([&] {
        fxrates::Table rates = accountdb::default_rates();
        std::filesystem::path db = workspace::DEFAULT().path("portfolio.sqlite");
        accountdb::build(db, ledger, "INDIVIDUAL", rates, "FIFO");
        sqlite::Connection connection = taxengine::open_db(db);
        return _portfolio_inner(connection, ledger, rates);
    });
}

std::map<std::string, Builder> BUILDERS() {
    return {
        {"portfolio", [](PageCache&) { return _portfolio(); }},
        {"overview",
         [](PageCache& cache) {
             // The overview reads the summary the portfolio build writes; build that first.
             if (!std::filesystem::exists(workspace::DEFAULT().path("summary.json")) && _has_account()) {
                 try {
                     cache.get("portfolio");
                 } catch (...) {
                 }
             }
             not_in_this_build("overview", "the daily overview is");
             return Built{};
         }},
        {"markets", [](PageCache&) { not_in_this_build("markets", "the market mood feeds are"); return Built{}; }},
        {"economy", [](PageCache&) { not_in_this_build("economy", "the economy feeds are"); return Built{}; }},
        {"atlas", [](PageCache&) { not_in_this_build("atlas", "the world atlas is"); return Built{}; }},
        {"policy", [](PageCache&) { not_in_this_build("policy", "the policy watch is"); return Built{}; }},
        {"tax",
         [](PageCache&) {
             require_account();
             not_in_this_build("tax", "the tax working papers are");
             return Built{};
         }},
    };
}

}  // namespace brelvik::serve
