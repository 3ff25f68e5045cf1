#include "tax/etoro_import_console.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "account/accounts.hpp"
#include "account/etoro_import.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/workspace.hpp"
#include "feeds/fxrates.hpp"
#include "tax/accountdb.hpp"
#include "tax/taxengine.hpp"

namespace fs = std::filesystem;

namespace brelvik::etoro_import {

namespace {

struct Options {
    std::string path;
    std::string fx;
    std::string method = "FIFO";
    std::string entity = "INDIVIDUAL";
    std::string db;
};

int run(const Options& o) {
    auto statement = accounts::find_workbook(o.path.empty() ? std::nullopt : std::optional<fs::path>(o.path));
    if (!statement) return 1;
    fxrates::Table table;
    if (!o.fx.empty()) {
        table = fxrates::usd_file(o.fx);
    } else {
        auto usd = workspace::DEFAULT().path(fxrates::USD_FILE);
        if (fs::exists(usd)) {
            table = fxrates::Table(std::nullopt, usd);
            say("Using {} for exchange rates.", usd.filename().string());
        }
    }
    bool loaded = table.points("USD") > 0;
    if (!loaded) {
        say("!! No --fx supplied. Using a flat placeholder rate of 1.5 AUD/USD.");
        say("!! Every AUD figure below is INDICATIVE ONLY and must not be filed.");
    }
    auto [sheets, built] = read(*statement, table);
    accountdb::Instruments instruments;
    int non_cfd = 0;
    for (const auto& [symbol, i] : built.instruments) {
        if (i.stream == "CFD") continue;
        instruments[symbol] = {i.name, i.stream};
        ++non_cfd;
    }
    heading("IMPORT");
    say("  positions read      {}", built.stats.open + built.stats.closed);
    say("  shares / ETFs       {}", built.stats.shares);
    say("  crypto              {}", built.stats.crypto);
    say("  CFDs (excluded)     {}", built.stats.cfd);
    say("  transactions built  {}", built.txns.size());
    say("  instruments         {}", non_cfd);
    accountdb::Stats stats;
    if (loaded) accountdb::count_substitutes(stats, built.txns, table);
    if (auto note = accountdb::substitute_note(stats)) say("  !! {}", *note);

    fs::path db = o.db.empty() ? workspace::DEFAULT().path("portfolio.sqlite") : fs::path(o.db);
    auto counts = accountdb::populate_and_rebuild(db, built.txns, instruments, o.method, o.entity);
    say("  parcels {}, disposals {} ({})", counts.parcels, counts.disposals, o.method);

    account_overview(*sheets, table);
    realised_by_stream(*sheets);
    dividend_income(*sheets);
    fees_and_adjustments(*sheets);
    performance_by_source(*sheets);
    say("");
    say("Everything below is shares, ETFs and crypto only, in AUD, with parcels chosen by {}.", o.method);
    say("CFDs are excluded and reported separately.");
    {
        auto conn = taxengine::open_db(db);
        taxengine::report(conn, o.entity);
    }
    cfd_stream(*sheets);
    data_quality(*sheets, table);
    say("");
    say("Database: {}", db.string());
    say("Not tax advice. Have an accountant check this before filing.");
    return 0;
}

}  // namespace

void install_command(CLI::App& root) {
    static Options o;
    auto& cmd = add_command(root, "etoro_import", "Import an eToro statement into portfolio.sqlite and report on it",
                            [] { return run(o); });
    cmd.add_option("workbook", o.path, "The statement workbook (found in the usual folders when omitted)");
    cmd.add_option("--fx", o.fx, "AUD per USD rate CSV (date,rate)");
    cmd.add_option("--method", o.method, "Parcel method")
        ->check(CLI::IsMember({"FIFO", "LIFO", "MIN_GAIN", "MAX_GAIN"}));
    cmd.add_option("--entity", o.entity, "Entity type")->check(CLI::IsMember({"INDIVIDUAL", "TRUST", "SMSF", "COMPANY"}));
    cmd.add_option("--db", o.db, "Database path (default the data folder's portfolio.sqlite)");
}

}  // namespace brelvik::etoro_import
