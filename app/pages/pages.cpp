#include "pages/pages.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/paths.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "frame/http_server.hpp"
#include "markets/economy.hpp"
#include "markets/markets.hpp"
#include "markets/overview.hpp"
#include "markets/policy.hpp"
#include "pages/accounts_page.hpp"
#include "pages/bench_route.hpp"
#include "pages/download_routes.hpp"
#include "pages/economy_page.hpp"
#include "pages/imports.hpp"
#include "pages/markets_page.hpp"
#include "pages/overview_page.hpp"
#include "pages/policy_page.hpp"
#include "pages/portfolio_page.hpp"
#include "pages/record_routes.hpp"
#include "pages/request_pages.hpp"
#include "pages/sample_account.hpp"
#include "pages/settings_page.hpp"
#include "pages/sources_page.hpp"
#include "pages/tax_page.hpp"
#include "pages/ukpack_page.hpp"
#include "pages/watch_routes.hpp"
#include "portfolio/portfolio.hpp"
#include "portfolio/portfolio_run.hpp"
#include "present/upcoming.hpp"
#include "tax/accountdb.hpp"
#include "tax/extracts.hpp"
#include "tax/jurisdiction.hpp"
#include "tax/tax.hpp"
#include "tax/taxengine.hpp"
#include "tax/ukpack.hpp"
#include "tax/working_papers.hpp"

namespace brelvik::pages {

using serve::Built;
using serve::PageCache;

std::optional<std::filesystem::path> _etoro_statement() {
    try {
        // A workbook the import register lists is a mapped import, not the eToro statement.
        return accounts::etoro_statement();
    } catch (...) {
        log_fault("Reading the import register", std::current_exception());
        return std::nullopt;
    }
}

bool _has_account() {
    try {
        return !accounts::files().empty() || _etoro_statement().has_value();
    } catch (...) {
        log_fault("Reading the import register", std::current_exception());
        return false;
    }
}

namespace {

[[noreturn]] void not_in_this_build(const std::string& page, const std::string& missing) {
    throw NotImplementedError(fmt::format("The {} page cannot be built yet: {} not part of this build.", page, missing));
}

// The overview reads what the other builders leave behind and builds nothing itself, except that
// an account whose summary.json is not written yet has its portfolio built first, which writes it.
Built overview(PageCache& cache) {
    const bool account = _has_account();
    std::error_code ec;
    if (account && !std::filesystem::exists(workspace::DEFAULT().path("summary.json"), ec)) {
        try {
            cache.get("portfolio");
        } catch (...) {
            // The overview then says there is nothing to show yet; the portfolio page says why.
            log_fault("Building the portfolio for the overview", std::current_exception());
        }
    }
    overview::Collected collected = overview::collect();
    collected.newcomer = !account;
    return Built{overview::to_json(collected),
                 [](const Json& data) { return overview_page::page(overview::collected_from(data)); }};
}

// Whether any pack is addressed to the owner comes before everything else, the account
// included: a filer elsewhere is told so whether or not a statement is loaded. Australia's and
// the United Kingdom's packs are built; a filer another pack is addressed to gets the page that
// says what it will hold rather than another country's papers.
const upcoming::Planned OTHER_PACKS{
    "tax", "Your Tax Position", 22,
    "Working papers for filers in New Zealand, the United States and Canada.",
    {"Each year's gains under your own country's rules, parcel by parcel",
     "What to bring to your accountant, as pages and a PDF"},
    "The tax engines of those countries and their working papers.",
    "Your cost base per parcel is already on the Portfolio page."};

// The United Kingdom pack reads the account alone: its pools come from the trades, not from the
// Australian parcel database the portfolio build fills.
Built uk_tax() {
    Ledger ledger = accounts::require();
    return quiet([&] {
        Json g = ukpack::gather(ledger, fxrates::default_rates());
        try {
            // The working papers as a file, rewritten only when their figures changed.
            ukpack::ensure(g, paths::REPORTS());
        } catch (...) {
            // The page stands without its file and says so; the failure is in the log.
            log_fault("Writing the UK working papers", std::current_exception());
        }
        return Built{std::move(g), [](const Json& data) {
                         std::error_code ec;
                         bool ready = datamap::yes(data, "ok") &&
                                      std::filesystem::exists(paths::REPORTS() / ukpack::file_name(data), ec);
                         return ukpack::page(data, ready);
                     }};
    });
}

// The live quotes the pack values the open parcels with: those the portfolio page values the
// holdings with, which are none when the account's own currency has no rate for today.
Json pack_prices(const Ledger& ledger, const fxrates::Table& rates) {
    portfolio::Options live;
    portfolio::add_live_prices(ledger, live, {.sparklines = false});
    std::string currency = ledger.account_currency();
    std::optional<double> per_usd = 1.0;
    if (currency != "USD") {
        const std::string today = dates::iso(dates::today());
        auto aud_per_usd = fxrates::aud_rate(rates, "USD", today);
        auto rate_today = fxrates::aud_rate(rates, currency, today);
        per_usd = aud_per_usd && rate_today ? std::optional<double>(*aud_per_usd / *rate_today) : std::nullopt;
    }
    return portfolio::account_prices(live.prices, per_usd);
}

Built tax(PageCache&) {
    if (!jurisdiction::tax_applies()) throw WrongJurisdiction(jurisdiction::why_not(), jurisdiction::chosen());
    if (jurisdiction::key() == "GB") return uk_tax();
    if (jurisdiction::key() != "AU")
        return Built{Json{{"planned", true}}, [](const Json&) { return upcoming::planned_page(OTHER_PACKS); }};
    Ledger ledger = accounts::require();
    return quiet([&] {
        const fxrates::Table rates = fxrates::default_rates();
        tax::Options options;
        // The same rows and the same quotes the portfolio page reads (the quotes from the
        // 15-minute cache it filled), so the two pages cannot disagree.
        std::filesystem::path db = accountdb::ensure(ledger, rates, options.entity);
        options.prices = pack_prices(ledger, rates);
        if (auto workbook = workspace::DEFAULT().statement()) options.source = workbook->filename().string();
        tax::Pack pack = tax::gather(ledger, db, rates, options);
        try {
            // The page links these spreadsheets; they are written with the page so the links lead somewhere.
            sqlite::Connection connection = taxengine::open_db(db);
            extracts::export_csv(connection, paths::REPORTS());
        } catch (...) {
            log_fault("Writing the tax page's CSV extracts", std::current_exception());
        }
        std::string year = tax::latest_complete_fy(pack.fys, dates::today());
        pack.year = year;
        if (year.empty())
            return Built{tax::to_json(pack), [](const Json& data) { return tax_page::no_disposals_page(tax::from_json(data)); }};
        // The year's working papers as a file, rewritten only when its figures changed.
        working_papers::ensure(pack, year, paths::REPORTS());
        return Built{tax::to_json(pack), [](const Json& data) {
                         const tax::Pack kept = tax::from_json(data);
                         return tax_page::page(kept, kept.year.value_or(""), working_papers::existing(kept, paths::REPORTS()));
                     }};
    });
}

}  // namespace

Built _portfolio_inner(const Ledger& ledger, const fxrates::Table& rates) {
    portfolio::Options options;
    portfolio::add_live_prices(ledger, options);
    Json data = portfolio::build_figures(ledger, rates, options, workspace::DEFAULT().path("portfolio.sqlite"));
    try {
        portfolio::write_summary(data);
    } catch (...) {
        // The overview reads it; the portfolio page itself does not need it.
        log_fault("Writing summary.json", std::current_exception());
    }
    return Built{std::move(data), portfolio_page::render};
}

namespace {

// The weights by area read the open parcels, so the tax database is brought up to date from the
// account first (the one call that makes it). An account that cannot be loaded or populated
// leaves the page without weights, as before it ever was. The account's currency, when it has one.
std::optional<std::string> ensure_parcels(std::string_view page) {
    if (!_has_account()) return std::nullopt;
    try {
        Ledger ledger = accounts::require();
        quiet([&] { accountdb::ensure(ledger, fxrates::default_rates()); });
        return ledger.account_currency();
    } catch (...) {
        log_fault(fmt::format("Filling the tax database for the {} page", page), std::current_exception());
    }
    return std::nullopt;
}

}  // namespace

Built _portfolio() {
    bench_route::Build build = bench_route::begin();
    Ledger ledger = accounts::require();
    Built built = quiet([&] { return _portfolio_inner(ledger, fxrates::default_rates()); });
    // /api/bench states its fund's difference from this same value.
    bench_route::keep(build, bench_route::compared_value(built.data));
    return built;
}

serve::Registry BUILDERS() {
    return {
        {"portfolio", [](PageCache&) { return _portfolio(); }, 900},
        {"overview", overview, 300},
        {"markets",
         [](PageCache&) {
             ensure_parcels("markets");
             // The owner's weights are added after the shared cache is written, so it never holds them.
             return quiet([] {
                 markets::Local local = markets::local_holdings();
                 markets::RunOptions options;
                 options.log = [](const std::string&) {};
                 if (!local.holdings.empty()) options.holdings = local.holdings;
                 options.streams = local.streams;
                 return Built{markets::run(options), markets::page};
             });
         },
         1800},
        {"economy",
         [](PageCache&) {
             return quiet([] {
                 economy::RunOptions options;
                 options.log = [](const std::string&) {};
                 return Built{economy::to_json(economy::run(options)),
                              [](const Json& data) { return economy_page::page(economy::record_from(data)); }};
             });
         },
         900},
        {"atlas", [](PageCache&) -> Built { not_in_this_build("atlas", "the world atlas is"); }, 900},
        {"policy",
         [](PageCache&) {
             // The owner's weights and currency word the linkage; the shared cache never holds them.
             std::optional<std::string> currency = ensure_parcels("policy");
             return quiet([&] {
                 markets::Local local = markets::local_holdings();
                 policy::RunOptions options;
                 options.log = [](const std::string&) {};
                 options.exposure = policy::exposure_from(markets::exposure(local.holdings, local.streams));
                 options.account_currency = currency;
                 return Built{policy::to_json(policy::run(options)),
                              [](const Json& data) { return policy_page::page(policy::record_from(data)); }};
             });
         },
         3600},
        {"tax", tax, 3600},
    };
}

serve::Extension tax_route() {
    return [](serve::PageServer& server) {
        auto page = [&server](const http::Request& req, http::Response& res) {
            // Another year is the same cached record rendered for that year; a year the record
            // does not hold, or a record not built yet, gets the page as built.
            auto fy = http::query_value(req.query, "fy");
            if (fy && server.cache().answers_at_once("tax")) {
                std::shared_ptr<const serve::Entry> entry;
                try {
                    entry = server.cache().get("tax");
                } catch (...) {
                    entry = nullptr;
                }
                std::optional<tax::Pack> kept;
                if (entry) kept = tax::from_json(entry->data);
                if (kept && tax_page::has_year(*kept, *fy)) {
                    try {
                        working_papers::ensure(*kept, *fy, paths::REPORTS());
                    } catch (...) {
                        // The page stands without its file; the failure is in the log.
                        log_fault("Writing the working papers for " + *fy, std::current_exception());
                    }
                    res.set_header("X-Brelvik-Age", std::to_string(static_cast<long long>(
                                                        std::max(0.0, server.cache().now() - entry->at))));
                    res.set_header("Cache-Control", "no-cache");
                    return serve::html(res, 200, tax_page::page(*kept, *fy, working_papers::existing(*kept, paths::REPORTS())));
                }
            }
            server.render("tax", req, res);
        };
        // A first visit may wait on the build; a built or refused page answers at once.
        // Another year may write its working papers first, which is no work for the event loop.
        auto waits = [&server](const http::Request& req) {
            return !server.cache().answers_at_once("tax") || http::query_value(req.query, "fy").has_value();
        };
        for (const char* path : {"/tax", "/tax.html"}) server.http().get(path, page, waits);
    };
}

std::vector<serve::Extension> EXTENSIONS() {
    return {imports::routes(),       record_routes::routes(), bench_route::routes(), request_pages::routes(),
            accounts_page::routes(), settings_page::routes(), sample_account::routes(), tax_route(),
            watch_routes::routes(), download_routes::routes(), sources_page::routes()};
}

}  // namespace brelvik::pages
