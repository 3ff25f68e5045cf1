/*
 * Runs the portfolio command: it parses options into CommandArgs, loads the account and a rate
 * table, and can fetch live prices and price history into Options. It then builds the figures
 * through the account database and renders the page, writes a summary and, when asked, CSV
 * extracts, before opening the page. The rate table comes from the --fx file when one is given,
 * else from the default rate files. Failed price or history fetches leave a page on cost alone,
 * and a failed summary write is only reported.
 */
#include "portfolio/portfolio_run.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "account/accounts.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "frame/browser.hpp"
#include "portfolio/live_prices.hpp"
#include "tax/accountdb.hpp"
#include "tax/extracts.hpp"
#include "tax/taxengine.hpp"

namespace fs = std::filesystem;

namespace brelvik::portfolio {

// accountdb::ensure runs first with the ledger, rates, entity and method. Only then does gather
// read through a fresh connection to the same file.
Figures build_figures(const Ledger& ledger, const fxrates::Table& rates, const Options& options, const fs::path& db) {
    accountdb::ensure(ledger, rates, options.entity, options.method, db);
    sqlite::Connection connection = taxengine::open_db(db);
    return gather(connection, rates, ledger, options);
}

// Any failure leaves the page on cost. If the open streams cannot be built, nothing is fetched. A
// failed quote fetch leaves prices as an empty object, and a failed history fetch clears the
// sparklines. price_age is set only when some quote came back.
void add_live_prices(const Ledger& ledger, Options& options, const PriceFetch& fetch) {
    std::map<std::string, std::string> streams;
    try {
        streams = open_streams(ledger);
    } catch (const std::exception&) {
        return;
    }
    if (streams.empty()) return;
    live_prices::FetchOptions how;
    how.refresh = fetch.refresh;
    how.verbose = fetch.verbose;
    how.home = std::string(live_prices::home_suffix(ledger.currency));
    try {
        live_prices::Priced priced = live_prices::fetch(streams, how);
        options.prices = std::move(priced.quotes);
        options.unpriced_why = std::move(priced.missing);
        std::vector<std::string> symbols;
        for (const auto& [symbol, stream] : streams) symbols.push_back(symbol);
        if (!options.prices.empty()) options.price_age = live_prices::cache_age_minutes(symbols);
    } catch (const std::exception& e) {
        options.prices = Json::object();
        if (fetch.verbose) say("  Price fetch failed ({}). Continuing on cost base.", e.what());
    }
    if (!fetch.sparklines) return;
    try {
        options.sparks = live_prices::history(streams, how);
    } catch (const std::exception& e) {
        options.sparks.clear();
        if (fetch.verbose) say("  History unavailable ({}). Sparklines skipped.", kind_of(e));
    }
}

namespace {

// FIFO and INDIVIDUAL apply when --method or --entity is not given. The option checks limit both
// to taxengine's lists.
struct CommandArgs {
    std::string workbook;
    std::string fx;
    std::string method = "FIFO";
    std::string entity = "INDIVIDUAL";
    std::string out;
    bool no_open = false;
    bool no_prices = false;
    bool refresh = false;
    bool no_benchmark = false;
    bool csv = false;
};

// The account the command reports on: the workbook named on the command line, else the owner's
// account as the import register loads it (the statement workbook, mapped imports, or both).
std::optional<Ledger> read_account(const CommandArgs& args) {
    if (!args.workbook.empty()) {
        // The statement's own rows are dated with the --fx file when one is given.
        std::optional<fxrates::Table> table;
        if (!args.fx.empty()) table = fxrates::usd_file(args.fx);
        return accounts::load_file(fs::path(args.workbook), table);
    }
    return accounts::load_saying_left_out();
}

int run(const CommandArgs& args, const Renderer& render) {
    // read_account calls usd_file again for a named workbook, so the --fx file is read for the
    // rows' dates as well as for this table.
    fxrates::Table rates = args.fx.empty() ? fxrates::default_rates() : fxrates::usd_file(args.fx);

    say("Reading statement...");
    std::optional<Ledger> account = read_account(args);
    if (!account) {
        say("No account is loaded. Upload a statement on the Accounts page, or give the workbook's path.");
        return 1;
    }

    Options options;
    options.method = args.method;
    options.entity = args.entity;
    options.refresh_bench = args.refresh;
    options.benchmarks = !args.no_benchmark;

    say("Building tax parcels...");
    if (!args.no_prices) {
        say("Fetching live prices...");
        add_live_prices(*account, options, {.refresh = args.refresh, .verbose = true});
    }
    fs::path db = workspace::DEFAULT().path("portfolio.sqlite");
    if (options.benchmarks) say("Running the index counterfactual...");
    Json figures = build_figures(*account, rates, options, db);
    // A bench object without ok set makes the run say why the benchmark is missing.
    if (const Json& bench = datamap::at(figures, "bench"); bench.is_object() && !datamap::yes(bench, "ok"))
        say("  Benchmark unavailable ({}). The page says so in its place.", datamap::str(bench, "error"));
    const Json& unmatched = figures["unmatched"];
    // Each unmatched row is printed with its reason, and the shortfall advice is printed once when
    // there is any.
    for (const Json& row : unmatched) say("  !! {}", row["why"].get<std::string>());
    if (!unmatched.empty()) say("  {}", taxengine::SHORTFALL_ADVICE);

    say("Rendering dashboard...");
    fs::path page = args.out.empty() ? paths::REPORTS() / "portfolio.html" : fs::path(args.out);
    // The page is written before the summary, so a failed summary leaves the page in place.
    write_file_atomic(page, render(figures));
    try {
        write_summary(figures);
    } catch (const std::exception& e) {
        say("  Could not write summary.json ({}).", e.what());
    }
    if (args.csv) {
        // A new connection is opened for the extracts, because the one in build_figures ended when
        // that function returned.
        sqlite::Connection connection = taxengine::open_db(db);
        auto [disposals, parcels] = extracts::export_csv(connection, paths::REPORTS());
        say("  Wrote {}", disposals.filename().string());
        say("  Wrote {}", parcels.filename().string());
    }
    say("  Done: {}", page.string());
    if (!args.no_open) {
        // Opening the page is announced only when open_local_file reports success.
        if (open_local_file(page)) say("  Opening in your browser.");
    }
    return 0;
}

}  // namespace

void install_command(CLI::App& root, Renderer render) {
    // args is shared with the callback, so the values CLI fills in while parsing are what run
    // reads when the command executes.
    auto args = std::make_shared<CommandArgs>();
    CLI::App& cmd = add_command(root, "portfolio", "Write the statement of account for the loaded account",
                                [args, render] { return run(*args, render); });
    cmd.add_option("workbook", args->workbook, "eToro statement workbook (default: the loaded account)");
    cmd.add_option("--fx", args->fx, "AUD per USD rate CSV (default: the data folder's rate files)");
    cmd.add_option("--method", args->method, "parcel method")
        ->check(CLI::IsMember(std::vector<std::string>(taxengine::METHODS.begin(), taxengine::METHODS.end())));
    cmd.add_option("--entity", args->entity, "entity type")
        ->check(CLI::IsMember(std::vector<std::string>(taxengine::ENTITY_TYPES.begin(), taxengine::ENTITY_TYPES.end())));
    cmd.add_option("--out", args->out, "page file (default: portfolio.html in the reports folder)");
    cmd.add_flag("--no-open", args->no_open, "do not open the page in the browser");
    cmd.add_flag("--no-prices", args->no_prices, "skip the live price fetch");
    cmd.add_flag("--refresh", args->refresh, "ignore the price and benchmark caches");
    cmd.add_flag("--no-benchmark", args->no_benchmark, "skip the index comparison");
    cmd.add_flag("--csv", args->csv, "also write disposals_cgt.csv and parcels_open.csv into the reports folder");
}

}  // namespace brelvik::portfolio
