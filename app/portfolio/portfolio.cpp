/*
 * Builds the portfolio report's figures and a short summary of them from the trade ledger, the
 * exchange-rate table, the tax database, live quotes and the history and journal files on disk.
 * gather runs the steps in a fixed order. It reads the account currency and today's AUD rate
 * first, because rate_today and the per-USD factor feed every Australian-dollar figure, the priced
 * positions, the tax-threshold savings and the benchmark that follow. The helpers in the unnamed
 * namespaces each fill one part of Figures, and most of them return nulls or error objects rather
 * than throwing, so one missing input leaves a gap instead of stopping the build. write_summary
 * reads the figures back as Json and writes a smaller summary.json, filling null for any key that
 * is absent.
 */
#include "portfolio/portfolio.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <set>
#include <tuple>
#include <variant>

#include <fmt/format.h>

#include "account/brokers.hpp"
#include "core/csv.hpp"
#include "core/dates.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "feeds/fxrates.hpp"
#include "markets/annotations.hpp"
#include "markets/markets.hpp"
#include "portfolio/live_prices.hpp"
#include "portfolio/benchmark.hpp"
#include "portfolio/portfolio_parts.hpp"
#include "portfolio/history.hpp"
#include "tax/journal.hpp"
#include "tax/taxdb.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::portfolio {

namespace fs = std::filesystem;

namespace {

// Computed and stated profit reconcile when they differ by less than two cents; 1234.56 against
// 1234.575 differs by 0.015 and reconciles.
constexpr double RECONCILE_TOLERANCE = 0.02;

using parts::dated_trip;
using parts::finite;
using parts::number_at;


}  // namespace

namespace {

// Pools dividends by calendar month across all years and always returns twelve entries, months 1
// to 12, with zeros for months that had none. Undated dividends are skipped. years counts the
// distinct years that paid in each month.
std::vector<MonthIncome> div_months(const Ledger& ledger) {
    std::array<double, 12> total{};
    std::array<int, 12> n{};
    std::array<std::set<int>, 12> years;
    for (const Cash& c : ledger.cash) {
        if (c.kind != "DIVIDEND") continue;
        const auto& when = c.date.day();
        if (!when) continue;
        // month() runs 1 to 12, so March becomes index 2.
        auto m = static_cast<unsigned>(when->month()) - 1;
        // Rounding after each addition keeps every running total at whole cents.
        total[m] = round2(total[m] + c.amount);
        ++n[m];
        years[m].insert(static_cast<int>(when->year()));
    }
    std::vector<MonthIncome> out;
    for (unsigned m = 0; m < 12; ++m)
        out.push_back(MonthIncome{static_cast<int>(m + 1), total[m], n[m], years[m].size()});
    return out;
}

// ---- tax database ---------------------------------------------------------------------------

int open_parcels(sqlite::Connection& db) {
    return taxdb::count_open_parcels(db);
}

// One CGT summary per financial year that has disposals, in the order disposal_years returns them.
Json cgt_years(sqlite::Connection& db, const std::string& entity) {
    Json out = Json::array();
    for (const auto& fy : taxengine::disposal_years(db))
        out.push_back(taxengine::to_json(taxengine::cgt_summary(db, fy, entity)));
    return out;
}

// The parts of sales the tax database could not match to a purchase, each with its sentence.
Json unmatched_rows(sqlite::Connection& db) {
    // Proceeds are rounded to cents. The "why" sentence explains the shortfall for that disposal.
    Json out = Json::array();
    for (const taxengine::Unmatched& u : taxengine::unmatched_disposals(db))
        out.push_back(Json{{"symbol", u.symbol},
                           {"date", u.disposal_date},
                           {"fy", u.financial_year},
                           {"sold", u.sold},
                           {"units", u.quantity},
                           {"proceeds_aud", round2(u.proceeds)},
                           {"why", taxengine::shortfall_sentence(u)}});
    return out;
}

// listed holds one row per material symbol, saving is the total over rows that could be valued,
// and hidden counts symbols left out as immaterial.
struct Threshold {
    Json listed = Json::array();
    double saving = 0.0;
    int hidden = 0;
};

// Groups parcels that reach the CGT discount within THRESHOLD_WINDOW_DAYS by symbol. cost is the
// sum of quantity_left times cost per unit, and days is the soonest eligibility among the symbol's
// parcels.
Threshold threshold(sqlite::Connection& db, const Json& prices, std::optional<double> rate_today,
                    const std::string& entity) {
    struct Near {
        double cost = 0.0;
        double units = 0.0;
        int n = 0;
        int days = 0;
    };
    std::map<std::string, Near> near;
    for (const auto& p : taxengine::parcels_approaching_discount(db, THRESHOLD_WINDOW_DAYS)) {
        // The first parcel seeds days, and later parcels keep the minimum: parcels 30 and 12 days
        // out give 12.
        auto [it, fresh] = near.try_emplace(p.symbol, Near{0.0, 0.0, 0, p.days_until_eligible});
        Near& s = it->second;
        s.cost += p.quantity_left * p.cost_base_per_unit;
        s.units += p.quantity_left;
        ++s.n;
        if (!fresh) s.days = std::min(s.days, p.days_until_eligible);
    }
    std::vector<std::pair<std::string, Near>> kept;
    Threshold out;
    for (auto& [symbol, s] : near) {
        // Symbols whose grouped cost is below MATERIALITY only add to the hidden count.
        if (s.cost >= taxengine::MATERIALITY) kept.emplace_back(symbol, s);
        else ++out.hidden;
    }
    // Largest cost first. The stable sort leaves ties in the map's alphabetical order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second.cost > b.second.cost; });
    double rate = taxengine::discount_rate(entity);
    for (const auto& [symbol, s] : kept) {
        std::optional<double> mkt, gain, saving;
        auto value = value_of(s.units, symbol, prices);
        // A market value needs both a quote and today's rate. Example: value 1000 at rate 1.5
        // gives mkt 1500; with cost 1200 the gain is 300, and at a discount rate of 0.5 the saving
        // is 150. A loss gives a saving of 0, never a negative. Without a quote, mkt, gain and
        // saving stay null and add nothing to the total.
        if (value && rate_today) {
            mkt = round2(*value * *rate_today);
            gain = round2(*mkt - s.cost);
            saving = *gain > 0 ? round2(*gain * rate) : 0.0;
            out.saving += *saving;
        }
        out.listed.push_back(Json{{"symbol", symbol}, {"cost", s.cost}, {"n", s.n}, {"units", s.units},
                                  {"days", s.days}, {"mkt", or_null(mkt)}, {"gain", or_null(gain)}, {"saving", or_null(saving)}});
    }
    // Rounded again because a sum of rounded amounts can still carry floating-point residue.
    out.saving = round2(out.saving);
    return out;
}

// ---- returns --------------------------------------------------------------------------------

constexpr std::string_view RATES_ADVICE = "update the exchange rates (brelvik fxrates --update) to fill them in";

// Gives "1 deposit" or "3 deposits".
std::string plural(int n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The index counterfactual, on the deposits and withdrawals the money-weighted return uses.
// Absent without a dated deposit in Australian dollars. The account's side is its equity at
// today's rate, with the open positions' unrealised result added when live prices valued them.
Json bench_of(const Funding& fund, std::optional<double> equity_aud, const Scope& now, std::optional<double> rate_today,
              const fxrates::Table& rates, const Options& options, const std::string& today, const std::string& currency) {
    // Counts only non-withdrawal deposits with a positive AUD amount and a parseable date. Without
    // one the result is null, and gather then leaves f.bench unset.
    std::vector<benchmark::Deposit> deposits = benchmark::deposits_of(Json(fund));
    bool dated = std::any_of(deposits.begin(), deposits.end(), [](const benchmark::Deposit& d) {
        return !d.withdrawal && d.aud && *d.aud > 0 && dates::parse_iso_prefix(d.date);
    });
    if (!dated) return nullptr;
    // With dated deposits but no AUD equity, this returns an error object instead of null, so the
    // report can say why the comparison is missing.
    if (!equity_aud)
        return Json{{"ok", false},
                    {"error", fmt::format("the account's value in Australian dollars needs today's {}/AUD rate; {}",
                                          currency, RATES_ADVICE)}};
    double actual = *equity_aud;
    auto unreal = finite(now.unreal);
    bool valued = unreal && rate_today;
    // The unrealised result is converted at today's rate. basis records whether it was included,
    // and unpriced is only counted when it was.
    if (valued) actual += *unreal * *rate_today;
    try {
        Json r = benchmark::run(deposits, actual, rates, {}, options.refresh_bench, {}, dates::parse_iso(today));
        if (r.contains("actual")) {
            r["actual"]["basis"] = valued ? "valued" : "cost";
            r["actual"]["unpriced"] = valued ? now.unpriced.size() : 0;
        }
        return r;
    } catch (const Error& e) {
        return Json{{"ok", false}, {"error", fmt::format("{}: {}", e.kind(), e.what())}};
    } catch (const std::exception& e) {
        return Json{{"ok", false}, {"error", fmt::format("Error: {}", e.what())}};
    }
}

// Returns nothing when lookthrough.json is absent, unreadable or not a JSON object. Parsing with
// exceptions off yields a discarded value, which fails the is_object test.
std::optional<Json> lookthrough() {
    try {
        fs::path file = workspace::DEFAULT().path("lookthrough.json");
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return std::nullopt;
        Json parsed = Json::parse(read_file(file), nullptr, false);
        if (parsed.is_object()) return parsed;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}


}  // namespace

namespace {

// The value curve's marks. The banks' records come from the network or a day-old cache, and a
// failure there costs only the policy marks: the falls and the owner's decisions are worked out
// here from what is on disk.
annotations::Annotations annotations_of(const Json& series, const journal::Summary& journal) {
    // When collect throws, the drawdowns and journal marks are still worked out from local data,
    // and only the policy marks are replaced by the failure text.
    std::vector<annotations::ValuePoint> points = annotations::series_from(series);
    std::vector<annotations::JournalDecision> decisions = annotations::recorded_decisions(journal);
    try {
        return annotations::collect(points, decisions);
    } catch (const std::exception& e) {
        annotations::Annotations local;
        local.policy_error = markets::failure_text(e, 110);
        local.drawdowns = annotations::drawdowns(points);
        local.journal = annotations::journal_marks(decisions);
        return local;
    }
}

}  // namespace

Figures gather(sqlite::Connection& db, const fxrates::Table& rates, const Ledger& ledger, const Options& options) {
    const std::optional<Stated>& stated = ledger.stated;
    const std::string currency = ledger.account_currency();
    // options.today, when set, replaces the clock's date for every dated figure below.
    const std::string today = options.today ? *options.today : dates::iso(dates::today());

    Figures f;
    if (options.generated) {
        f.generated = *options.generated;
    } else {
        f.generated = dates::now_local("%d %b %Y, %H:%M");
    }
    f.method = options.method;
    f.entity = options.entity;
    std::string broker = ledger.broker.empty() ? std::string() : brokers::display_name(ledger.broker);
    f.account = AccountFacts{broker, currency, stated.has_value()};
    // An AUD account needs no rates, so it counts as loaded with zero points.
    int points = currency == "AUD" ? 0 : rates.points(currency);
    f.fx_points = points;
    f.fx_loaded = currency == "AUD" || points > 0;
    // fx_ends_early is set when the table's last covered day falls more than STALE_DAYS before
    // today.
    if (auto span = currency == "AUD" ? std::nullopt : rates.covers(currency)) {
        auto day = dates::parse_iso(today);
        if (day && dates::days_between(span->second, *day) > fxrates::STALE_DAYS) f.fx_ends_early = dates::iso(span->second);
    }
    std::optional<double> rate_today = fxrates::aud_rate(rates, currency, today);
    f.rate_today = rate_today;

    // Quotes come in US dollars; another account's holdings are valued through today's rates.
    std::optional<double> per_usd = 1.0;
    // Account currency per USD equals AUD per USD divided by AUD per account unit: 1.5 / 1.9 gives
    // about 0.789 GBP per USD. If either rate is missing, per_usd is empty.
    if (currency != "USD") {
        auto aud_per_usd = fxrates::aud_rate(rates, "USD", today);
        per_usd = aud_per_usd && rate_today ? std::optional<double>(*aud_per_usd / *rate_today) : std::nullopt;
    }
    const Json prices = account_prices(options.prices, per_usd);
    // quoted separates "quotes arrived but none survived conversion" from "no quotes at all". The
    // second message appears only when fetch left reasons in unpriced_why.
    bool quoted = options.prices.is_object() && !options.prices.empty();
    if (quoted && prices.empty())
        f.prices_why = fmt::format("Live prices came in US dollars, but the exchange-rate files hold no USD/{} rate "
                                   "for today, so the holdings are shown at cost; {}.",
                                   currency, RATES_ADVICE);
    else if (!quoted && !options.unpriced_why.empty())
        f.prices_why = "No live price reached this build from Yahoo Finance (no internet connection, or the "
                       "service refused for a while), so every holding is shown at cost; the next build tries again.";

    double equity = equity_of(ledger);
    // The opening balance counts only when a statement was read.
    double opening = stated ? ledger.opening_balance.value_or(0.0) : 0.0;
    // A merged account carries no statement's profit line: it covered that statement's account only.
    std::optional<double> stated_pnl = stated ? stated->closed_profit : std::nullopt;
    f.equity = equity;
    f.opening = opening;
    f.stated_pnl = stated_pnl;

    f.funding = parts::funding_in(ledger, rates, currency);
    const Funding& fund = f.funding;
    std::optional<double> equity_aud;
    if (rate_today) equity_aud = equity * *rate_today;
    std::optional<double> bank_aud = finite(fund.aud);
    std::optional<double> out_aud = finite(fund.out_aud);
    std::optional<double> net_in_aud;
    // Net money in needs the AUD amounts of both deposits and withdrawals.
    if (bank_aud && out_aud) net_in_aud = *bank_aud - *out_aud;
    std::optional<double> aud_gain, aud_gain_pct;
    if (equity_aud && net_in_aud) aud_gain = *equity_aud - *net_in_aud;
    // A percentage is given only for a non-negative net in, and 0 stands in for dividing by zero.
    // Example: equity 12000 against net 10000 gives a gain of 2000, which is 20%.
    if (aud_gain && *net_in_aud >= 0) aud_gain_pct = *net_in_aud == 0.0 ? 0.0 : *aud_gain / *net_in_aud * 100.0;
    double usd_in = fund.usd + opening - fund.out_usd;
    double usd_gain = equity - usd_in;
    std::optional<double> usd_gain_pct;
    if (usd_in >= 0) usd_gain_pct = usd_in == 0.0 ? 0.0 : usd_gain / usd_in * 100.0;
    std::optional<double> fx_effect;
    // The AUD gain minus the account-currency gain at today's rate. Example: aud_gain 2000,
    // usd_gain 1000 and rate 1.5 give 500.
    if (aud_gain && rate_today) fx_effect = *aud_gain - usd_gain * *rate_today;

    int unknown_in = fund.aud_unknown_n;
    int unknown_out = 0;
    for (const WithdrawalRow& row : fund.out_rows)
        if (!row.aud) ++unknown_out;
    std::optional<std::string> aud_why;
    auto undated_rates = [&](int n, std::string_view one, std::string_view many, std::string_view what) {
        return fmt::format("{} {} no {}/AUD rate for {} date, so the Australian dollars {} are unknown; {}.",
                           plural(n, one, many), n == 1 ? "has" : "have", currency, n == 1 ? "its" : "their", what,
                           RATES_ADVICE);
    };
    // Only one reason is kept, in this order of priority: no rate for today, then undated
    // deposits, then undated withdrawals.
    if (!rate_today)
        aud_why = fmt::format("The exchange-rate files hold no {}/AUD rate for today, so the Australian-dollar "
                              "figures are left out; {}.",
                              currency, RATES_ADVICE);
    else if (unknown_in > 0)
        aud_why = undated_rates(unknown_in, "deposit", "deposits", "that left the bank");
    else if (unknown_out > 0)
        aud_why = undated_rates(unknown_out, "withdrawal", "withdrawals", "taken out");

    f.equity_aud = equity_aud;
    f.bank_aud = bank_aud;
    f.net_in_aud = net_in_aud;
    f.aud_gain = aud_gain;
    f.aud_gain_pct = aud_gain_pct;
    f.usd_in = usd_in;
    f.usd_gain = usd_gain;
    f.usd_gain_pct = usd_gain_pct;
    f.fx_effect = fx_effect;
    f.aud_why = aud_why;

    parts::MoneyWeighted returned = parts::money_weighted(fund, equity_aud, unknown_in, unknown_out, today, currency);
    f.xirr = returned.xirr;
    f.xirr_why = returned.why;

    Positions positions = build_positions(ledger);
    Positions open_rows;
    // Open rows are summed by (stream, src, symbol), and the map's ordering sets the order of
    // open_recs.
    std::map<std::tuple<std::string, std::string, std::string>, std::pair<double, double>> recs;
    double computed_pnl = 0.0;
    for (const PositionRow& r : positions) {
        // Profit is summed over every position, open and closed, to compare with the statement's
        // figure.
        computed_pnl += r.profit;
        if (r.state != "open") continue;
        open_rows.push_back(r);
        auto& rec = recs[{r.stream, r.src, r.symbol}];
        rec.first += r.units;
        rec.second += r.cost;
    }
    for (const auto& [key, rec] : recs)
        f.open_recs.push_back(OpenRec{std::string(stream_label(std::get<0>(key))), std::get<1>(key), std::get<2>(key),
                                      rec.first, round2(rec.second)});
    // Only the current scope is valued with prices and sparklines. The full history stays at cost.
    f.now = scope_block(open_rows, "Current positions", rate_today, prices, options.sparks);
    f.all = scope_block(positions, "Full history", rate_today);
    f.prices = prices;
    if (!prices.empty()) f.price_age = options.price_age;
    // Each unpriced symbol gets the reason fetch gave for it, or a generic one.
    for (const std::string& symbol : f.now.unpriced) {
        auto why = options.unpriced_why.find(symbol);
        f.unpriced_why.emplace_back(symbol, why != options.unpriced_why.end() ? why->second
                                                                              : "no live price reached this build");
    }
    // The value history is whatever history.json the `history` command last wrote.
    if (auto h = history::read()) {
        f.twr = history::twr(datamap::at(*h, "series"), ledger.dated_flows());
        f.hist = std::move(*h);
    }
    f.journal = journal::summary();
    // Annotations are built only when a value history was read.
    if (f.hist) f.ann = annotations_of(datamap::at(*f.hist, "series"), f.journal);
    if (options.benchmarks) {
        Json bench = bench_of(fund, equity_aud, f.now, rate_today, rates, options, today, currency);
        if (!bench.is_null()) f.bench = std::move(bench);
    }
    f.computed_pnl = computed_pnl;
    // reconciles stays unset when there is no stated profit to compare against.
    if (stated_pnl) f.reconciles = std::abs(computed_pnl - *stated_pnl) < RECONCILE_TOLERANCE;

    std::vector<double> held;
    for (const RoundTrip& t : ledger.round_trips())
        if (dated_trip(t)) held.push_back(std::trunc(t.days_held()));
    std::sort(held.begin(), held.end());
    double median = 0.0;
    if (!held.empty()) {
        std::size_t mid = held.size() / 2;
        median = held.size() % 2 ? held[mid] : (held[mid - 1] + held[mid]) / 2.0;
    }
    f.held_median = median;

    // A statement's figures take precedence over the ledger's. Years missing from a map are
    // reported as 0.
    parts::Income in = stated ? parts::income_from_statement(*stated, ledger) : parts::income_from_ledger(ledger);
    for (const auto& fy : in.fys) {
        f.inc_fys.push_back(fy);
        auto d = in.div_by_fy.find(fy);
        auto e = in.fee_by_fy.find(fy);
        f.div_by_fy.emplace_back(fy, d == in.div_by_fy.end() ? 0.0 : d->second);
        f.fee_by_fy.emplace_back(fy, e == in.fee_by_fy.end() ? 0.0 : e->second);
    }
    f.div_total = in.div_total;
    f.wht_total = in.wht_total;
    f.wht_known = in.wht_known;
    f.fee_total = in.fee_total;
    f.fee_breakdown = std::move(in.fee_breakdown);
    if (in.last_overnight) f.last_overnight = dates::short_date(*in.last_overnight);

    f.n_parcels = open_parcels(db);
    f.cgt = cgt_years(db, options.entity);
    f.unmatched = unmatched_rows(db);
    // Uses the same converted prices as the positions table, so the savings match the displayed
    // values.
    Threshold near = threshold(db, prices, rate_today, options.entity);
    f.threshold = std::move(near.listed);
    f.threshold_saving = near.saving;
    f.threshold_hidden = near.hidden;
    f.div_months = div_months(ledger);
    f.look = lookthrough();
    return f;
}


// Missing keys and non-object figures become null. The best benchmark is the one with the highest
// final_aud, and ties keep the first seen because the comparison is strict. gap is equity_aud
// minus final_aud, so a negative gap means the index would have ended ahead.
void write_summary(const Json& figures) {
    auto copy = [&](std::string_view key) -> Json {
        if (!figures.is_object()) return nullptr;
        auto it = figures.find(key);
        return it == figures.end() ? Json(nullptr) : *it;
    };
    auto count_of = [](const Json& list) { return list.is_array() || list.is_object() ? list.size() : 0; };
    Json now = copy("now");
    Json best = nullptr;
    Json bench = copy("bench");
    if (bench.is_object() && bench.contains("benchmarks") && bench["benchmarks"].is_object()) {
        std::optional<double> top;
        for (const auto& [ticker, fund] : bench["benchmarks"].items()) {
            auto final_aud = number_at(fund, "final_aud");
            if (!final_aud || (top && *final_aud <= *top)) continue;
            top = final_aud;
            auto equity_aud = number_at(figures, "equity_aud");
            Json name = fund.contains("name") ? fund["name"] : Json(ticker);
            best = Json{{"name", name},
                        {"final_aud", *final_aud},
                        {"xirr", fund.contains("xirr") ? fund["xirr"] : Json(nullptr)},
                        {"gap", equity_aud ? Json(*equity_aud - *final_aud) : Json(nullptr)}};
        }
    }
    Json cgt = Json::array();
    for (const auto& year : copy("cgt")) {
        // Entries that are not objects are skipped. A missing financial_year becomes an empty
        // string and a missing incomplete list becomes an empty array.
        if (!year.is_object()) continue;
        cgt.push_back(Json{{"fy", year.value("financial_year", "")},
                           {"net", year.contains("net_capital_gain") ? year["net_capital_gain"] : Json(nullptr)},
                           {"incomplete", year.value("incomplete", Json::array())}});
    }
    Json saving = copy("threshold_saving");
    Json summary{
        {"generated_iso", dates::now_local("%Y-%m-%d %H:%M")},
        {"bank_aud", copy("bank_aud")},
        {"equity_aud", copy("equity_aud")},
        {"aud_gain", copy("aud_gain")},
        {"aud_gain_pct", copy("aud_gain_pct")},
        {"usd_gain_pct", copy("usd_gain_pct")},
        {"fx_effect", copy("fx_effect")},
        {"xirr", copy("xirr")},
        {"reconciles", copy("reconciles")},
        {"n_open", now.is_object() ? now.value("n", Json(0)) : Json(0)},
        {"n_all", copy("all").is_object() ? copy("all").value("n", Json(0)) : Json(0)},
        {"priced", count_of(copy("prices"))},
        {"unpriced", now.is_object() ? count_of(now.value("unpriced", Json::array())) : 0},
        {"threshold_saving", saving.is_number() ? saving : Json(0.0)},
        {"threshold_n", count_of(copy("threshold"))},
        {"best_benchmark", std::move(best)},
        {"cgt", std::move(cgt)},
        // The account's own currency: the figures above are Australian dollars whatever it is,
        // and the overview words what reaches the account through the exchange rate from it.
        {"currency", copy("account").is_object() ? copy("account").value("currency", Json(nullptr)) : Json(nullptr)},
        // "Paid in from bank" counts deposits alone, so the overview says what has gone back out.
        {"n_withdrawals", copy("funding").is_object() ? copy("funding").value("out_n", Json(nullptr)) : Json(nullptr)},
        {"withdrawn_aud", copy("funding").is_object() ? copy("funding").value("out_aud", Json(nullptr)) : Json(nullptr)},
    };
    // A failure to create the directory is ignored here. The replace error handler substitutes
    // invalid UTF-8 in the dump instead of throwing.
    fs::path file = workspace::DEFAULT().path("summary.json");
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    write_file_atomic(file,
                      summary.dump(-1, ' ', false, Json::error_handler_t::replace));
}


}  // namespace brelvik::portfolio
