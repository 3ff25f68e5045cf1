// Sub-command dispatch only: each module installs its own console command.
#include <CLI/CLI.hpp>

#include "account/accounts.hpp"
#include "account/brokers.hpp"
#include "account/consolidate.hpp"
#include "account/etoro_adapter.hpp"
#include "account/ledger.hpp"
#include "account/tabular.hpp"
#include "core/command.hpp"
#include "core/account_data.hpp"
#include "core/workspace.hpp"
#include "frame/desktop.hpp"
#include "frame/serve.hpp"
#include "feeds/citations_verify.hpp"
#include "feeds/fxrates.hpp"
#include "portfolio/live_prices.hpp"
#include "markets/annotations.hpp"
#include "markets/economy.hpp"
#include "markets/macro.hpp"
#include "markets/markets.hpp"
#include "markets/releases.hpp"
#include "markets/overview.hpp"
#include "markets/policy.hpp"
#include "markets/watch.hpp"
#include "pages/economy_page.hpp"
#include "pages/overview_page.hpp"
#include "pages/policy_page.hpp"
#include "pages/markets_page.hpp"
#include "pages/pages.hpp"
#include "pages/portfolio_page.hpp"
#include "pages/sample_account.hpp"
#include "pages/support.hpp"
#include "pages/tax_page.hpp"
#include "portfolio/behaviour.hpp"
#include "portfolio/benchmark.hpp"
#include "portfolio/costs.hpp"
#include "portfolio/history.hpp"
#include "portfolio/portfolio.hpp"
#include "present/glossary.hpp"
#include "present/levels.hpp"
#include "present/pwa.hpp"
#include "present/sources.hpp"
#include "present/upcoming.hpp"
#include "present/voice.hpp"
#include "tax/accountdb.hpp"
#include "tax/amit_adjustments.hpp"
#include "tax/analysis_report.hpp"
#include "tax/corporate_actions.hpp"
#include "tax/etoro_import_console.hpp"
#include "tax/franking.hpp"
#include "tax/journal.hpp"
#include "tax/jurisdiction.hpp"
#include "tax/tax.hpp"
#include "tax/tax_basis.hpp"
#include "tax/ukpack.hpp"
#include "tax/uktax.hpp"
#include "tax/taxengine.hpp"
#include "tax/transfer_answers.hpp"

// With no subcommand, the desktop launcher runs. It is given the same BUILDERS() and EXTENSIONS()
// as the serve command, so both ways of starting the program show the same pages.
int main(int argc, char** argv) {
    CLI::App app{"Brelvik - portfolio analysis, tax reports and markets", "brelvik"};
    // Zero or one subcommand is allowed. Naming two is a parse error, which CLI11_PARSE reports
    // before main returns.
    app.require_subcommand(0, 1);
    // Plain `brelvik` is the desktop launcher; this is its preferred port.
    int launcher_port = brelvik::desktop::PORT;
    // The option sits on the top-level app and is used only when no subcommand runs. The Range
    // check refuses 0 and anything above 65535 while parsing.
    app.add_option("--port", launcher_port, "Port the desktop launcher prefers")->check(CLI::Range(1, 65535));

    brelvik::workspace::install_command(app);
    brelvik::account_data::install_command(app);
    brelvik::ledger::install_command(app);
    brelvik::brokers::install_command(app);
    brelvik::etoro_adapter::install_command(app);
    brelvik::tabular::install_command(app);
    brelvik::accounts::install_command(app);
    brelvik::consolidate::install_command(app);
    brelvik::etoro_import::install_command(app);
    // serve is given the table of page builders and the extensions it serves alongside them.
    brelvik::serve::install_command(app, brelvik::pages::BUILDERS(), brelvik::pages::EXTENSIONS());
    brelvik::voice::install_command(app);
    brelvik::upcoming::install_command(app);
    brelvik::glossary::install_command(app);
    brelvik::sources::install_command(app);
    brelvik::citations::install_command(app);
    brelvik::pwa::install_command(app);
    brelvik::levels::install_command(app);
    brelvik::taxengine::install_command(app);
    brelvik::fxrates::install_command(app);
    brelvik::live_prices::install_command(app);
    // These modules receive their page renderer here instead of naming a pages module themselves.
    // For policy and overview, a lambda adapts the renderer to each module's own record type.
    brelvik::markets::install_command(app, brelvik::markets::page);
    brelvik::economy::install_command(app, brelvik::economy_page::page);
    brelvik::macro::install_command(app);
    brelvik::annotations::install_command(app);
    brelvik::releases::install_command(app);
    brelvik::policy::install_command(app, [](const brelvik::policy::Record& r) { return brelvik::policy_page::page(r); });
    brelvik::accountdb::install_command(app);
    brelvik::corporate_actions::install_command(app);
    brelvik::amit_adjustments::install_command(app);
    brelvik::franking::install_command(app);
    brelvik::tax_basis::install_command(app);
    brelvik::jurisdiction::install_command(app);
    brelvik::journal::install_command(app);
    brelvik::watch::install_command(app);
    brelvik::overview::install_command(app, [](const brelvik::overview::Collected& c) { return brelvik::overview_page::page(c); });
    brelvik::tax::install_command(app, brelvik::tax_page::page);
    brelvik::uktax::install_command(app);
    brelvik::ukpack::install_command(app);
    brelvik::analysis_report::install_command(app);
    brelvik::transfer_answers::install_command(app);
    brelvik::portfolio::install_command(app, brelvik::portfolio_page::render);
    brelvik::benchmark::install_command(app);
    brelvik::costs::install_command(app);
    brelvik::behaviour::install_command(app);
    brelvik::history::install_command(app);
    brelvik::support::install_command(app);
    brelvik::sample_account::install_command(app);

    // On --help, a version request or a parse error, this returns from main with CLI11's exit
    // code. Any callback a chosen subcommand set has already run by the time parsing returns.
    CLI11_PARSE(app, argc, argv);
    if (app.get_subcommands().empty())
        brelvik::desktop::run(brelvik::pages::BUILDERS(), brelvik::pages::EXTENSIONS(), launcher_port);
    // The exit code comes from command_status, both after a subcommand and after the desktop
    // launcher returns.
    return brelvik::command_status();
}
