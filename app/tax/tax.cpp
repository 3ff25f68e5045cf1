/*
 * Gathers the accountant pack and provides the `tax` console command that writes it. `gather`
 * refuses when portfolio.sqlite is absent; otherwise it reads the disposal years, each year's
 * capital-gains summary and disposals, the open parcels, the unanswered transfers and the
 * hand-entered tables from that database. It takes the CFD counts, the profit reconciliation and
 * the median holding period from the ledger's round trips, and values the open parcels with live
 * US-dollar prices and today's AUD/USD rate. `run` loads the account and rebuilds the database
 * with accountdb::build before calling `gather`. It then picks the year, writes one PDF per chosen
 * year and writes the HTML page through the renderer it was handed.
 */
#include "tax/tax.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "account/income.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "frame/browser.hpp"
#include "portfolio/live_prices.hpp"
#include "portfolio/portfolio.hpp"
#include "portfolio/portfolio_run.hpp"
#include "tax/accountdb.hpp"
#include "tax/amit_adjustments.hpp"
#include "tax/franking.hpp"
#include "tax/tax_basis.hpp"
#include "tax/tax_pack.hpp"
#include "tax/taxdb.hpp"
#include "tax/taxengine.hpp"
#include "tax/transfer_answers.hpp"
#include "tax/working_papers.hpp"

namespace fs = std::filesystem;

namespace brelvik::tax {
namespace {

using datamap::num;
using datamap::str;

// The computed and stated closed profit reconcile when they differ by strictly less than this. For
// example, 1000.015 against 1000.00 reconciles, while a difference of exactly 0.02 does not.
constexpr double RECONCILE_TOLERANCE = 0.02;

// Every year's disposal rows, joined to their parcels, as a table of columns.
std::map<std::string, Disposals> disposals_by_year(sqlite::Connection& db) {
    // Keyed by financial year, so the map iterates in year-string order. Within a year, every
    // column vector gets one entry per row, which keeps the columns aligned by index in the order
    // taxdb::disposals returns them.
    std::map<std::string, Disposals> out;
    // The loop binds a mutable reference into the returned temporary vector, which lives for the
    // whole loop. That lets the strings be moved out rather than copied.
    for (taxdb::Disposal& d : taxdb::disposals(db)) {
        Disposals& t = out[d.financial_year];
        t.symbol.push_back(std::move(d.symbol));
        t.disposal_date.push_back(std::move(d.disposal_date));
        t.acquired_date.push_back(std::move(d.acquired_date));
        t.quantity.push_back(d.quantity);
        t.proceeds.push_back(d.proceeds);
        t.cost_base.push_back(d.cost_base);
        t.gross_gain.push_back(d.gross_gain);
        t.days_held.push_back(static_cast<std::int64_t>(d.days_held));
        t.discount_eligible.push_back(d.discount_eligible);
        t.method.push_back(std::move(d.method));
    }
    return out;
}

Json open_parcels(sqlite::Connection& db) {
    Json out = Json::array();
    for (const taxdb::OpenParcel& p : taxdb::open_parcels(db))
        out.push_back(Json{{"symbol", p.symbol}, {"acquired_date", p.acquired_date}, {"quantity_left", p.quantity_left},
                           {"cost_base_per_unit", p.cost_base_per_unit},
                           {"cost_base", p.quantity_left * p.cost_base_per_unit}});
    return out;
}

// True when sqlite_master lists a table with this exact name; the first step yields a row only
// when one exists.
bool has_table(sqlite::Connection& db, std::string_view name) {
    auto q = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    q.bind_all(name);
    return q.step();
}

// The hand-entered tables, each read for what it holds; a table not made yet is empty.
void hand_entered(sqlite::Connection& db, const Ledger& ledger, const Date& today, Pack& g) {
    // Keyed by year, each basis also carries the sentence tax_basis::describe builds from it,
    // which is empty when the stored basis is not a known one.
    for (const auto& [fy, row] : tax_basis::read(db))
        g.basis[fy] = Json{{"basis", row.basis}, {"decided_on", row.decided_on}, {"source", row.source},
                           {"note", row.note}, {"described", tax_basis::describe(row)}};

    // The franking summary is given the ledger and today; its amounts are rounded to cents per
    // year.
    for (const auto& [fy, y] : franking::summary(franking::read(db), &ledger, today))
        g.franking[fy] = Json{{"cash", round2(y.cash)}, {"credit", round2(y.credit)},
                              {"grossed_up", round2(y.grossed_up)}, {"n", y.n}, {"exempt", y.exempt}};

    // The AMIT amounts are summed unrounded and rounded once at the end, so per-row rounding does
    // not accumulate into the total.
    double total = 0.0;
    for (const amit_adjustments::Row& r : amit_adjustments::read(db)) {
        g.amit.push_back(Json{{"symbol", r.symbol}, {"financial_year", r.financial_year},
                              {"amount_aud", r.amount_aud}, {"source", r.source}, {"note", r.note}});
        total += r.amount_aud;
    }
    g.amit_total = round2(total);
    // The symbol-year pairs that amit_adjustments::unrecorded reports as still needing an
    // adjustment as of `today`.
    for (const amit_adjustments::Missing& m : amit_adjustments::unrecorded(db, today))
        g.amit_missing.push_back(Json{{"symbol", m.symbol}, {"financial_year", m.financial_year}});
    // The excess table is read directly and skipped when it has not been made, which leaves
    // amit_excess empty. Rows come ordered by year, then symbol.
    if (has_table(db, "amit_excess")) {
        auto q = db.prepare("SELECT symbol, financial_year, capital_gain FROM amit_excess ORDER BY financial_year, symbol");
        while (q.step())
            g.amit_excess.push_back(Json{{"symbol", q.text(0)}, {"financial_year", q.text(1)}, {"capital_gain", q.real(2)}});
    }
}

// A local-time stamp to the minute, used for the pack's generated_iso.
std::string now_iso_minutes() { return dates::now_local("%Y-%m-%d %H:%M"); }

}  // namespace

// A year named FYn counts as ended from July of calendar year n. On 2026-03-10, last_ended is
// "FY2025", so {FY2024, FY2025, FY2026} gives FY2025; on 2026-08-01 it gives FY2026. When every
// year is later than last_ended, the last of them is returned. The labels are compared as strings,
// which relies on the same "FY" prefix and four-digit years.
std::string latest_complete_fy(const std::vector<std::string>& years, const Date& today) {
    if (years.empty()) return "";
    int year = static_cast<int>(today.year());
    int ended = static_cast<unsigned>(today.month()) >= 7 ? year : year - 1;
    std::string last_ended = fmt::format("FY{}", ended);
    std::vector<std::string> sorted = years;
    std::sort(sorted.begin(), sorted.end());
    std::string chosen;
    for (const std::string& fy : sorted)
        if (fy <= last_ended) chosen = fy;
    return chosen.empty() ? sorted.back() : chosen;
}

// The refusals are checked in order: no parcels, then no prices, then no rate. Only then are
// parcels grouped by symbol.
Json unrealised_schedule(const Json& parcels, const Json& prices, std::optional<double> aud_per_usd,
                         std::string_view entity, const Date& today) {
    if (!parcels.is_array() || parcels.empty()) return Json{{"ok", false}, {"why", "No open parcels."}};
    if (!prices.is_object() || prices.empty())
        return Json{{"ok", false}, {"why", "No live prices reached this build, so the open position cannot be valued today."}};
    if (!aud_per_usd)
        return Json{{"ok", false},
                    {"why", "The exchange-rate files hold no AUD/USD rate for today, so the open position cannot be "
                            "valued in Australian dollars; update the exchange rates (brelvik fxrates --update)."}};
    // Per-symbol aggregates. Gains and losses are split parcel by parcel, so a symbol's losing
    // parcel never offsets its gaining one.
    struct Row {
        int parcels = 0;
        double units = 0, cost = 0, mkt = 0, gain_disc = 0, gain_no = 0, loss = 0;
    };
    std::map<std::string, Row> rows;
    std::set<std::string> unpriced;
    int n = 0;
    for (const Json& p : parcels) {
        std::string symbol = str(p, "symbol");
        auto price = num(prices, symbol);
        // A missing, zero, negative or NaN price (the negated comparison also catches NaN) marks
        // the symbol unpriced. Since the price is per symbol, every parcel of that symbol is left
        // out.
        if (!price || !(*price > 0)) {
            unpriced.insert(symbol);
            continue;
        }
        double units = num(p, "quantity_left").value_or(0.0), cost = num(p, "cost_base").value_or(0.0);
        // Value in AUD is units × USD price × AUD per USD. For example, 10 units at 50 USD with a
        // rate of 1.5 gives 750; against a cost of 600, that is a gain of 150.
        double value = units * *price * *aud_per_usd, gain = value - cost;
        auto acquired = dates::parse_iso_prefix(str(p, "acquired_date"));
        // An acquired date that does not parse makes the parcel ineligible for the discount.
        bool eligible = acquired && taxengine::discount_eligible(*acquired, today);
        Row& r = rows[symbol];
        ++r.parcels;
        ++n;
        r.units += units;
        r.cost += cost;
        r.mkt += value;
        // A loss is kept as a positive amount. A gain of exactly zero falls into a gain bucket,
        // not the loss bucket.
        if (gain < 0) r.loss += -gain;
        else if (eligible) r.gain_disc += gain;
        else r.gain_no += gain;
    }
    // The set makes the unpriced list sorted and free of duplicates.
    Json unpriced_list(std::vector<std::string>(unpriced.begin(), unpriced.end()));
    if (rows.empty())
        return Json{{"ok", false},
                    {"why", "None of the open parcels could be priced today: " + join({unpriced.begin(), unpriced.end()}, ", ") + "."},
                    {"unpriced", unpriced_list}};
    // Largest market value first. The stable sort keeps the map's alphabetical order among symbols
    // with equal value.
    std::vector<std::pair<std::string, Row>> sorted(rows.begin(), rows.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.mkt > b.second.mkt; });
    double discount = taxengine::discount_rate(entity);
    Json out_rows = Json::array();
    double t_cost = 0, t_mkt = 0, t_disc = 0, t_no = 0, t_loss = 0;
    for (const auto& [symbol, r] : sorted) {
        Json row = {{"symbol", symbol}, {"parcels", r.parcels}, {"units", r.units}, {"cost", round2(r.cost)},
                    {"mkt", round2(r.mkt)}, {"gain_disc", round2(r.gain_disc)}, {"gain_no", round2(r.gain_no)},
                    {"loss", round2(r.loss)}};
        // The totals add the rounded row figures, so they match the rows as displayed.
        t_cost += row["cost"].get<double>();
        t_mkt += row["mkt"].get<double>();
        t_disc += row["gain_disc"].get<double>();
        t_no += row["gain_no"].get<double>();
        t_loss += row["loss"].get<double>();
        out_rows.push_back(std::move(row));
    }
    // after_discount applies the entity's discount only to the eligible gains: 1000 of such gains
    // at a rate of 0.5 gives 500. n_parcels counts only the parcels that were priced.
    return Json{{"ok", true},
                {"rows", std::move(out_rows)},
                {"totals",
                 {{"cost", round2(t_cost)}, {"mkt", round2(t_mkt)}, {"gain_disc", round2(t_disc)}, {"gain_no", round2(t_no)},
                  {"loss", round2(t_loss)}, {"after_discount", round2(t_disc * (1.0 - discount))}}},
                {"discount", discount},
                {"asof", dates::iso(today)},
                {"unpriced", unpriced_list},
                {"n_parcels", n}};
}

Pack gather(const Ledger& ledger, const fs::path& db_path, const fxrates::Table& rates, const Options& options) {
    std::error_code ec;
    if (!fs::exists(db_path, ec))
        throw ValueError("portfolio.sqlite not found. Open the portfolio page once first - it builds the tax parcels "
                         "this pack reports on.");
    // An options.today that does not parse falls back to the real today without complaint.
    const Date today = options.today ? dates::parse_iso(*options.today).value_or(dates::today()) : dates::today();
    sqlite::Connection db = taxengine::open_db(db_path);

    Pack g;
    // The years come sorted as strings; they decide which years get an entry in g.years.
    std::vector<std::string> fys = taxengine::disposal_years(db);
    std::sort(fys.begin(), fys.end());
    g.fys = fys;

    // Round trips: the CFD stream and the reconciliation come from the account, not the parcels.
    std::map<std::string, std::pair<int, double>> cfd;
    // Days held per round trip, truncated toward zero. Only trips that have both dates and a
    // finite holding period are counted.
    std::vector<double> held;
    double computed = 0.0;
    int n_cfd = 0;
    const std::vector<RoundTrip>& trips = ledger.round_trips();
    for (const RoundTrip& t : trips) {
        computed += t.profit;
        if (!t.opened.empty() && !t.closed.empty() && std::isfinite(t.days_held())) held.push_back(std::trunc(t.days_held()));
        if (t.stream != "CFD") continue;
        ++n_cfd;
        // A CFD trip whose close date yields no financial year still counts in n_cfd but in no
        // year's figures.
        if (std::string fy = dates::au_financial_year(t.closed.day()); !fy.empty()) {
            ++cfd[fy].first;
            cfd[fy].second += t.profit;
        }
    }
    std::sort(held.begin(), held.end());
    double median = 0.0;
    if (!held.empty())
        median = held.size() % 2 ? held[held.size() / 2] : (held[held.size() / 2 - 1] + held[held.size() / 2]) / 2.0;

    const std::map<std::string, YearIncome> income = income_by_year(ledger);
    std::map<std::string, Disposals> disposals = disposals_by_year(db);
    for (const std::string& fy : fys) {
        // Only disposal years get an entry, so CFD profit or income in a year without disposals
        // does not appear in g.years.
        Year& year = g.years[fy];
        year.cgt = taxengine::cgt_summary(db, fy, options.entity);
        // operator[] yields an empty Disposals for a year with no rows, and the data is moved
        // since each year is visited once.
        year.disposals = std::move(disposals[fy]);
        auto c = cfd.find(fy);
        year.cfd_n = c == cfd.end() ? 0 : c->second.first;
        year.cfd_profit = round2(c == cfd.end() ? 0.0 : c->second.second);
        auto found = income.find(fy);
        // A year absent from the income map reads as a default YearIncome.
        const YearIncome in = found == income.end() ? YearIncome{} : found->second;
        year.div_n = in.div_n;
        year.div_net = in.div_net;
        // A year without dividends withheld nothing; one with them withheld what the statement says,
        // or an unknown amount when only the log's net rows are there.
        year.div_wht = in.div_n == 0 ? std::optional<double>(0.0) : in.div_wht;
        for (const auto& [kind, amount] : in.fees) year.fees.push_back(Charge{kind, amount});
        year.fee_total = in.fee_total;
        g.both[fy] = taxengine::to_json(taxengine::both_ways(db, fy, options.entity));
    }
    g.parcels = open_parcels(db);
    // Transfers out the owner has not answered: what the figures assume, and what either answer
    // would change, so none of them is silently a disposal for nothing.
    g.transfers = transfer_answers::to_json(transfer_answers::pending(db));
    hand_entered(db, ledger, today, g);

    g.entity = options.entity;
    g.discount = taxengine::discount_rate(options.entity);
    // reconciles is set only when the statement states a closed profit; otherwise it is left as it
    // was.
    g.stated_pnl = ledger.stated ? ledger.stated->closed_profit : std::nullopt;
    g.computed_pnl = round2(computed);
    if (g.stated_pnl) g.reconciles = std::abs(computed - *g.stated_pnl) < RECONCILE_TOLERANCE;
    g.n_positions = trips.size();
    g.n_cfd = n_cfd;
    g.median_days = median;

    // Prices in US dollars per unit of the account's symbol; the rate is today's, never a stand-in.
    Json prices = Json::object();
    // Each symbol's quote becomes the value of one unit through live_prices::value. Symbols for
    // which that yields nothing are dropped and later show as unpriced.
    if (options.prices.is_object())
        for (const auto& [symbol, q] : options.prices.items())
            if (auto usd = live_prices::value(1.0, symbol, options.prices)) prices[symbol] = *usd;
    g.prices = prices;
    // The rate is looked up for today's date only. When it is missing, g.fx stays empty and fx_why
    // explains, and the unrealised schedule refuses on the same ground.
    g.fx = fxrates::aud_rate(rates, "USD", dates::iso(today));
    if (!g.fx)
        g.fx_why = "The exchange-rate files hold no AUD/USD rate for today; update the exchange rates "
                   "(brelvik fxrates --update).";
    g.unrealised = unrealised_schedule(g.parcels, prices, g.fx, options.entity, today);

    g.generated = dates::long_date(today);
    g.generated_iso = now_iso_minutes();
    // The source is, in order of preference, the statement's file name, then the broker, then the
    // words "imported account".
    g.source = !options.source.empty() ? options.source : !ledger.broker.empty() ? ledger.broker : "imported account";
    g.broker = ledger.broker.empty() ? "imported" : ledger.broker;
    g.currency = ledger.account_currency();
    return g;
}

namespace {

// The parsed options of the `tax` command, with the defaults that apply when a flag is not given.
struct CommandArgs {
    std::string fy;
    std::string entity = "INDIVIDUAL";
    bool all_years = false;
    bool no_open = false;
};

// The order matters: the database is rebuilt from the ledger before `gather`, which reads it and
// would otherwise throw.
int run(const CommandArgs& args, const Renderer& render) {
    say("Reading statement and tax parcels...");
    std::optional<Ledger> loaded = accounts::load_saying_left_out();
    if (!loaded) {
        say("No account is loaded. Upload a statement on the Accounts page first.");
        return 1;
    }
    Ledger& ledger = *loaded;
    fxrates::Table rates = fxrates::default_rates();
    fs::path db = workspace::DEFAULT().path("portfolio.sqlite");
    accountdb::build(db, ledger, args.entity, rates);
    Options options;
    options.entity = args.entity;
    if (auto workbook = workspace::DEFAULT().statement()) options.source = workbook->filename().string();
    portfolio::Options live;
    // Live quotes are fetched without sparklines; only their prices are passed on to `gather`.
    portfolio::add_live_prices(ledger, live, {.sparklines = false});
    options.prices = live.prices;
    const Pack g = gather(ledger, db, rates, options);

    const std::vector<std::string>& years = g.fys;
    if (years.empty()) {
        say("No CGT events found, so there is nothing to report.");
        return 0;
    }
    // An explicit --fy is upper-cased, so "fy2025" matches "FY2025". The default uses the real
    // today, not options.today.
    std::string year = args.fy.empty() ? latest_complete_fy(years, dates::today()) : upper(args.fy);
    if (std::find(years.begin(), years.end(), year) == years.end()) {
        say("{} has no activity. Available: {}", year, join(years, ", "));
        return 1;
    }
    // With --all-years every year gets its PDF, but the page and the printed PDF path still refer
    // to `year`.
    std::vector<std::string> to_write = args.all_years ? years : std::vector<std::string>{year};
    Json pdfs = Json::object();
    fs::path chosen_pdf;
    for (const std::string& fy : to_write) {
        std::string name = working_papers::file_name(fy);
        say("Building {}...", name);
        fs::path written = working_papers::build_pdf(g, fy, paths::REPORTS() / name);
        pdfs[fy] = name;
        if (fy == year) chosen_pdf = written;
    }
    fs::path page = paths::REPORTS() / "tax.html";
    write_file_atomic(page, render(g, year, pdfs));
    say("  Done: {}", page.string());
    say("  PDF:  {}", chosen_pdf.string());
    // The note appears only when the year was chosen by default and is not the newest year with
    // disposals.
    if (args.fy.empty() && year != years.back())
        say("  ({} is still in progress, so {} is reported as the latest complete year.)", years.back(), year);
    // The message is printed only when opening the page succeeded.
    if (!args.no_open && open_local_file(page)) say("  Opening in your browser.");
    return 0;
}

}  // namespace

// The arguments live in a shared_ptr captured by the callback, so the options CLI11 writes into
// outlive this function and are read when the command runs. --entity accepts only the names in
// taxengine::ENTITY_TYPES.
void install_command(CLI::App& root, Renderer render) {
    auto args = std::make_shared<CommandArgs>();
    CLI::App& cmd = add_command(root, "tax", "Write the Australian tax working papers for the loaded account",
                                [args, render] { return run(*args, render); });
    cmd.add_option("--fy", args->fy, "the year to report, for example FY2026 (default: the latest complete year)");
    cmd.add_option("--entity", args->entity, "entity type")
        ->check(CLI::IsMember(std::vector<std::string>(taxengine::ENTITY_TYPES.begin(), taxengine::ENTITY_TYPES.end())));
    cmd.add_flag("--all-years", args->all_years, "write the working papers for every year with disposals");
    cmd.add_flag("--no-open", args->no_open, "do not open the page in the browser");
}

}  // namespace brelvik::tax
