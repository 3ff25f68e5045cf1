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
#include "portfolio/live_prices.hpp"
#include "portfolio/benchmark.hpp"
#include "portfolio/history.hpp"
#include "tax/taxdb.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::portfolio {

namespace fs = std::filesystem;

namespace {

constexpr double RECONCILE_TOLERANCE = 0.02;

bool dated_trip(const RoundTrip& t) { return !t.opened.empty() && !t.closed.empty() && std::isfinite(t.days_held()); }

Json opt(const std::optional<double>& x) { return x ? Json(*x) : Json(nullptr); }

std::optional<double> number_at(const Json& map, std::string_view key) {
    if (!map.is_object()) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end() || !it->is_number()) return std::nullopt;
    double x = it->get<double>();
    if (!std::isfinite(x)) return std::nullopt;
    return x;
}

std::string code_of(std::string_view currency) { return upper(trim(currency)); }


int month_index(const Date& d) { return static_cast<int>(d.year()) * 12 + static_cast<int>(static_cast<unsigned>(d.month())) - 1; }

std::string month_label(int index) { return fmt::format("{:04}-{:02}", index / 12, index % 12 + 1); }

int stream_slot(std::string_view stream) {
    for (std::size_t i = 0; i < STREAMS.size(); ++i)
        if (STREAMS[i] == stream) return static_cast<int>(i);
    return -1;
}

// A deposit's or withdrawal's Australian dollars, signed as the row is: the bank amount when the
// bank currency is AUD, else the credited amount at its own date's rate.
std::optional<double> aud_of(const Cash& c, const fxrates::Table& rates, const std::string& currency) {
    if (code_of(c.original_currency) == "AUD" && c.original && std::isfinite(*c.original)) return *c.original;
    if (!std::isfinite(c.amount)) return std::nullopt;
    auto rate = fxrates::aud_rate(rates, currency, c.date);
    if (!rate) return std::nullopt;
    return c.amount * *rate;
}

Json funding_in(const Ledger& ledger, const fxrates::Table& rates, const std::string& currency) {
    std::vector<const Cash*> external, outgoing;
    int internal_n = 0;
    double internal_usd = 0.0;
    for (const Cash& c : ledger.cash) {
        if (c.kind == "DEPOSIT") {
            if (c.internal) {
                ++internal_n;
                internal_usd += c.amount;
            } else {
                external.push_back(&c);
            }
        } else if (c.kind == "WITHDRAWAL" && !c.internal) {
            outgoing.push_back(&c);
        }
    }
    auto by_date = [](const Cash* a, const Cash* b) { return a->date < b->date; };
    std::stable_sort(external.begin(), external.end(), by_date);
    std::stable_sort(outgoing.begin(), outgoing.end(), by_date);

    double aud = 0.0, usd = 0.0;
    int unknown = 0, non_aud = 0;
    Json sources = Json::object();
    Json rows = Json::array();
    for (const Cash* c : external) {
        auto bank = aud_of(*c, rates, currency);
        if (bank) aud += *bank;
        else ++unknown;
        usd += c->amount;
        if (code_of(c->original_currency) != "AUD") ++non_aud;
        std::string method = c->method.empty() ? "Unspecified" : c->method;
        Json& source = sources[method];
        if (source.is_null()) source = Json{{"size", 0}, {"sum", 0.0}};
        source["size"] = source["size"].get<int>() + 1;
        source["sum"] = source["sum"].get<double>() + c->amount;
        rows.push_back(Json{{"date", c->date}, {"aud", opt(bank)}, {"usd", c->amount}, {"method", method}});
    }

    double out_usd = 0.0, out_aud = 0.0;
    bool out_known = true;
    Json out_rows = Json::array();
    for (const Cash* c : outgoing) {
        auto bank = aud_of(*c, rates, currency);
        if (bank) bank = std::abs(*bank);
        if (bank) out_aud += *bank;
        else out_known = false;
        out_usd += std::abs(c->amount);
        out_rows.push_back(Json{{"date", c->date}, {"aud", opt(bank)}, {"usd", std::abs(c->amount)}});
    }

    // A partial sum of what left the bank would read as the whole of it, so one unknown row
    // makes the total unknown; the rows still show what is known.
    Json aud_total = unknown == 0 ? Json(aud) : Json(nullptr);
    Json rate = unknown != 0 ? Json(nullptr) : Json(usd == 0.0 ? 0.0 : aud / usd);
    auto n = static_cast<int>(external.size());
    return Json{{"aud", aud_total},
                {"usd", usd},
                {"n", n},
                {"external_n", n},
                {"sources", std::move(sources)},
                {"internal_usd", internal_usd},
                {"internal_n", internal_n},
                {"non_aud_n", non_aud},
                {"rate", rate},
                {"rows", std::move(rows)},
                {"aud_unknown_n", unknown},
                {"out_n", static_cast<int>(outgoing.size())},
                {"out_usd", out_usd},
                {"out_aud", out_known ? Json(out_aud) : Json(nullptr)},
                {"out_rows", std::move(out_rows)}};
}

// ---- income and fees ------------------------------------------------------------------------

struct Income {
    double div_total = 0.0;
    double wht_total = 0.0;
    bool wht_known = false;
    double fee_total = 0.0;
    Json fee_breakdown = Json::array();
    std::map<std::string, double> div_by_fy;
    std::map<std::string, double> fee_by_fy;
    std::set<std::string> fys;
    std::optional<Date> last_overnight;
};

// Adds the ledger's dividend rows; withholding is then unknown, since the log carries net amounts.
void dividends_from_ledger(const Ledger& ledger, Income& in) {
    in.wht_known = false;
    for (const Cash& c : ledger.cash) {
        if (c.kind != "DIVIDEND") continue;
        in.div_total += c.amount;
        if (auto when = dates::parse_iso_prefix(c.date)) {
            std::string fy = dates::au_financial_year(*when);
            in.fys.insert(fy);
            in.div_by_fy[fy] += c.amount;
        }
    }
}

std::string fy_label(std::string_view date) {
    auto day = dates::parse_iso_prefix(date);
    return day ? dates::au_financial_year(*day) : std::string();
}

// Income and charges as the broker's statement itemises them: dividends with their withholding
// (the log's own dividend rows when it itemises none), its charges under its own labels, and a
// year for every year it shows activity in.
Income income_from_statement(const Stated& stated, const Ledger& ledger) {
    Income in;
    in.wht_known = true;
    if (!stated.dividends) {
        dividends_from_ledger(ledger, in);
    } else {
        for (const StatedDividend& d : *stated.dividends) {
            in.div_total += d.net;
            in.wht_total += d.withheld;
            std::string fy = fy_label(d.date);
            if (fy.empty()) continue;
            in.fys.insert(fy);
            in.div_by_fy[fy] += d.net;
        }
    }
    for (const std::string& day : stated.activity_days)
        if (std::string fy = fy_label(day); !fy.empty()) in.fys.insert(fy);
    std::vector<std::optional<double>> by_label(stated.charge_labels.size());
    std::string last_financing;
    for (const StatedCharge& c : stated.charges) {
        in.fee_total += c.amount;
        auto slot = std::find(stated.charge_labels.begin(), stated.charge_labels.end(), c.label);
        if (slot != stated.charge_labels.end()) {
            auto& sum = by_label[static_cast<std::size_t>(slot - stated.charge_labels.begin())];
            sum = sum.value_or(0.0) + c.amount;
        }
        std::string fy = fy_label(c.date);
        if (!fy.empty()) in.fee_by_fy[fy] += c.amount;
        if (c.financing && !fy.empty() && c.date > last_financing) last_financing = c.date;
    }
    if (!last_financing.empty()) in.last_overnight = dates::parse_iso_prefix(last_financing);
    for (std::size_t i = 0; i < stated.charge_labels.size(); ++i)
        if (by_label[i])
            in.fee_breakdown.push_back(Json{{"name", stated.charge_labels[i]}, {"amount", round2(*by_label[i])}});
    return in;
}

Income income_from_ledger(const Ledger& ledger) {
    Income in;
    dividends_from_ledger(ledger, in);
    for (const Cash& c : ledger.cash) {
        if (c.kind != "FEE") continue;
        in.fee_total += c.amount;
        auto when = dates::parse_iso_prefix(c.date);
        if (!when) continue;
        std::string fy = dates::au_financial_year(*when);
        in.fys.insert(fy);
        in.fee_by_fy[fy] += c.amount;
    }
    for (const auto& [category, tally] : ledger.fees_by_category())
        in.fee_breakdown.push_back(Json{{"name", category}, {"amount", round2(-tally.total)}});
    return in;
}

}  // namespace

namespace {

Json div_months(const Ledger& ledger) {
    std::array<double, 12> total{};
    std::array<int, 12> n{};
    std::array<std::set<int>, 12> years;
    for (const Cash& c : ledger.cash) {
        if (c.kind != "DIVIDEND") continue;
        auto when = dates::parse_iso_prefix(c.date);
        if (!when) continue;
        auto m = static_cast<unsigned>(when->month()) - 1;
        total[m] = round2(total[m] + c.amount);
        ++n[m];
        years[m].insert(static_cast<int>(when->year()));
    }
    Json out = Json::array();
    for (unsigned m = 0; m < 12; ++m)
        out.push_back(Json{{"m", m + 1}, {"total", total[m]}, {"n", n[m]}, {"years", years[m].size()}});
    return out;
}

// ---- tax database ---------------------------------------------------------------------------

int open_parcels(sqlite::Connection& db) { return taxdb::count_open_parcels(db); }

Json cgt_years(sqlite::Connection& db, const std::string& entity) {
    Json out = Json::array();
    for (const auto& fy : taxengine::disposal_years(db))
        out.push_back(taxengine::to_json(taxengine::cgt_summary(db, fy, entity)));
    return out;
}

// The parts of sales the tax database could not match to a purchase, each with its sentence.
Json unmatched_rows(sqlite::Connection& db) {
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

struct Threshold {
    Json listed = Json::array();
    double saving = 0.0;
    int hidden = 0;
};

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
        if (s.cost >= taxengine::MATERIALITY) kept.emplace_back(symbol, s);
        else ++out.hidden;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second.cost > b.second.cost; });
    double rate = taxengine::discount_rate(entity);
    for (const auto& [symbol, s] : kept) {
        std::optional<double> mkt, gain, saving;
        auto value = value_of(s.units, symbol, prices);
        if (value && rate_today) {
            mkt = round2(*value * *rate_today);
            gain = round2(*mkt - s.cost);
            saving = *gain > 0 ? round2(*gain * rate) : 0.0;
            out.saving += *saving;
        }
        out.listed.push_back(Json{{"symbol", symbol}, {"cost", s.cost}, {"n", s.n}, {"units", s.units},
                                  {"days", s.days}, {"mkt", opt(mkt)}, {"gain", opt(gain)}, {"saving", opt(saving)}});
    }
    out.saving = round2(out.saving);
    return out;
}

// ---- returns --------------------------------------------------------------------------------

constexpr std::string_view RATES_ADVICE = "update the exchange rates (brelvik fxrates --update) to fill them in";

std::string plural(int n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The index counterfactual, on the deposits and withdrawals the money-weighted return uses.
// Absent without a dated deposit in Australian dollars. The account's side is its equity at
// today's rate, with the open positions' unrealised result added when live prices valued them.
Json bench_of(const Json& fund, std::optional<double> equity_aud, const Json& now, std::optional<double> rate_today,
              const fxrates::Table& rates, const Options& options, const std::string& today, const std::string& currency) {
    std::vector<benchmark::Deposit> deposits = benchmark::deposits_of(fund);
    bool dated = std::any_of(deposits.begin(), deposits.end(), [](const benchmark::Deposit& d) {
        return !d.withdrawal && d.aud && *d.aud > 0 && dates::parse_iso_prefix(d.date);
    });
    if (!dated) return nullptr;
    if (!equity_aud)
        return Json{{"ok", false},
                    {"error", fmt::format("the account's value in Australian dollars needs today's {}/AUD rate; {}",
                                          currency, RATES_ADVICE)}};
    double actual = *equity_aud;
    auto unreal = number_at(now, "unreal");
    bool valued = unreal && rate_today;
    if (valued) actual += *unreal * *rate_today;
    try {
        Json r = benchmark::run(deposits, actual, rates, {}, options.refresh_bench, {}, dates::parse_iso(today));
        if (r.contains("actual")) {
            r["actual"]["basis"] = valued ? "valued" : "cost";
            r["actual"]["unpriced"] = valued ? datamap::list(now, "unpriced").size() : 0;
        }
        return r;
    } catch (const Error& e) {
        return Json{{"ok", false}, {"error", fmt::format("{}: {}", e.kind(), e.what())}};
    } catch (const std::exception& e) {
        return Json{{"ok", false}, {"error", fmt::format("Error: {}", e.what())}};
    }
}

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

std::string_view stream_label(std::string_view stream) {
    for (const auto& [key, label] : STREAM_LABEL)
        if (key == stream) return label;
    return stream;
}

Positions build_positions(const Ledger& ledger) {
    Positions out;
    const auto& trips = ledger.round_trips();
    std::vector<Holding> lots = ledger.open_lots();
    out.reserve(trips.size() + lots.size());
    auto source = [](const std::string& copied) { return copied.empty() ? std::string("Your own trades") : copied; };
    for (const RoundTrip& t : trips) {
        std::string fy_open = fy_label(t.opened);
        if (fy_open.empty()) continue;
        out.push_back(PositionRow{truncate_utf8(t.symbol, 24), t.stream, source(t.copied_from), t.opened, t.closed,
                                  t.quantity, t.staked(), t.profit, "closed", std::move(fy_open),
                                  fy_label(t.closed)});
    }
    for (Holding& h : lots) {
        std::string fy_open = fy_label(h.opened);
        if (fy_open.empty()) continue;
        out.push_back(PositionRow{truncate_utf8(h.symbol, 24), std::move(h.stream), source(h.copied_from),
                                  std::move(h.opened), "", h.quantity, h.cost, 0.0, "open", std::move(fy_open), ""});
    }
    return out;
}

std::vector<RoundTrip> trips_of(const Ledger& ledger) {
    std::vector<RoundTrip> out;
    for (const RoundTrip& t : ledger.round_trips())
        if (dated_trip(t)) out.push_back(t);
    return out;
}

double equity_of(const Ledger& ledger) {
    // A statement's own closing balance is the account's equity; a trade log's is its last sample.
    if (ledger.stated && ledger.closing_balance && std::isfinite(*ledger.closing_balance)) return *ledger.closing_balance;
    std::vector<Sample> curve = ledger.equity_curve();
    return curve.empty() ? 0.0 : curve.back().equity;
}

Json funding(const Ledger& ledger, const fxrates::Table& rates) {
    return funding_in(ledger, rates, ledger.account_currency());
}

std::map<std::string, std::string> open_streams(const Ledger& ledger) {
    std::map<std::string, std::string> out;
    for (const PositionRow& r : build_positions(ledger))
        if (r.state == "open") out.emplace(r.symbol, r.stream);
    return out;
}

Json account_prices(const Json& quotes, std::optional<double> per_usd) {
    Json out = Json::object();
    if (!quotes.is_object() || !per_usd || !(std::isfinite(*per_usd) && *per_usd > 0)) return out;
    for (const auto& [symbol, q] : quotes.items()) {
        auto usd = live_prices::value(1.0, symbol, quotes);
        if (!usd) continue;
        Json quote = q;
        quote["price"] = *usd * *per_usd;
        out[symbol] = std::move(quote);
    }
    return out;
}

std::optional<double> value_of(double units, const std::string& symbol, const Json& quotes) {
    if (!quotes.is_object() || !std::isfinite(units)) return std::nullopt;
    auto it = quotes.find(symbol);
    if (it == quotes.end()) return std::nullopt;
    auto price = number_at(*it, "price");
    if (!price || !(*price > 0)) return std::nullopt;
    double value = units * *price;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

Json scope_block(const std::vector<PositionRow>& rows, std::string_view label, std::optional<double> aud_rate_today,
                 const Json& prices, const std::map<std::string, std::vector<double>>& sparks) {
    struct Group {
        int n = 0;
        double units = 0.0;
        double cost = 0.0;
        double profit = 0.0;
    };
    std::map<std::string, Group> by_symbol, by_source;
    std::array<Group, STREAMS.size()> by_stream{};
    std::map<std::pair<std::string, int>, double> fy_cost;
    std::array<std::map<int, double>, STREAMS.size()> month_cost;
    std::set<std::string> fys;
    double cost = 0.0, profit = 0.0;
    int closed = 0, open = 0;
    for (const PositionRow& r : rows) {
        cost += r.cost;
        profit += r.profit;
        (r.state == "closed" ? closed : open) += 1;
        for (Group* g : {&by_symbol[r.symbol], &by_source[r.src]}) {
            ++g->n;
            g->units += r.units;
            g->cost += r.cost;
            g->profit += r.profit;
        }
        if (!r.fy_open.empty()) fys.insert(r.fy_open);
        int slot = stream_slot(r.stream);
        if (slot < 0) continue;
        Group& s = by_stream[static_cast<std::size_t>(slot)];
        ++s.n;
        s.cost += r.cost;
        s.profit += r.profit;
        if (!r.fy_open.empty()) fy_cost[{r.fy_open, slot}] += r.cost;
        if (auto day = dates::parse_iso_prefix(r.open_dt)) month_cost[static_cast<std::size_t>(slot)][month_index(*day)] += r.cost;
    }

    std::vector<std::pair<std::string, Group>> symbols(by_symbol.begin(), by_symbol.end());
    std::stable_sort(symbols.begin(), symbols.end(), [](const auto& a, const auto& b) { return a.second.cost > b.second.cost; });
    bool priced = prices.is_object() && !prices.empty();
    double market = 0.0, priced_cost = 0.0;
    Json unpriced = Json::array();
    Json out_rows = Json::array();
    for (const auto& [symbol, g] : symbols) {
        std::optional<double> value = priced ? value_of(g.units, symbol, prices) : std::nullopt;
        if (priced && !value) unpriced.push_back(symbol);
        if (value) {
            market += *value;
            priced_cost += g.cost;
        }
        Json day_pct = nullptr;
        if (priced) {
            auto quote = prices.find(symbol);
            if (quote != prices.end()) day_pct = opt(number_at(*quote, "day_pct"));
        }
        auto spark = sparks.find(symbol);
        Json mkt = nullptr, unreal = nullptr, unreal_pct = nullptr;
        if (value) {
            double v = *value;
            mkt = round2(v);
            unreal = round2(v - g.cost);
            unreal_pct = g.cost == 0.0 ? 0.0 : round_to((v - g.cost) / g.cost * 100.0, 1);
        }
        out_rows.push_back(Json{
            {"symbol", symbol},
            {"n", g.n},
            {"units", g.units},
            {"cost", round2(g.cost)},
            {"profit", round2(g.profit)},
            {"pct", cost == 0.0 ? 0.0 : round_to(g.cost / cost * 100.0, 1)},
            {"mkt", std::move(mkt)},
            {"unreal", std::move(unreal)},
            {"unreal_pct", std::move(unreal_pct)},
            {"day_pct", std::move(day_pct)},
            {"spark", spark == sparks.end() ? Json(nullptr) : Json(spark->second)},
        });
    }
    bool has_market = priced && market != 0.0;

    Json streams = Json::object(), by_fy = Json::object();
    for (std::size_t s = 0; s < STREAMS.size(); ++s) {
        const Group& g = by_stream[s];
        streams[std::string(STREAMS[s])] = Json{{"n", g.n}, {"cost", round2(g.cost)}, {"profit", round2(g.profit)}};
        Json per_year = Json::array();
        for (const auto& fy : fys) {
            auto it = fy_cost.find({fy, static_cast<int>(s)});
            per_year.push_back(round2(it == fy_cost.end() ? 0.0 : it->second));
        }
        by_fy[std::string(STREAMS[s])] = std::move(per_year);
    }

    // Each stream runs from its first month of openings to its last; the streams share one axis,
    // and a month outside every stream's run has no point.
    std::set<int> months;
    for (const auto& m : month_cost)
        if (!m.empty())
            for (int i = m.begin()->first; i <= m.rbegin()->first; ++i) months.insert(i);
    Json labels = Json::array();
    for (int m : months) labels.push_back(month_label(m));
    Json cum = Json::object();
    for (std::size_t s = 0; s < STREAMS.size(); ++s) {
        if (month_cost[s].empty()) continue;
        Json series = Json::array();
        double running = 0.0;
        for (int m : months) {
            auto it = month_cost[s].find(m);
            if (it != month_cost[s].end()) running += it->second;
            series.push_back(round2(running));
        }
        cum[std::string(STREAMS[s])] = std::move(series);
    }

    std::vector<std::pair<std::string, Group>> sources(by_source.begin(), by_source.end());
    std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.second.cost > b.second.cost; });
    Json source_rows = Json::array();
    for (const auto& [name, g] : sources)
        source_rows.push_back(Json{{"name", name}, {"n", g.n}, {"cost", round2(g.cost)}, {"profit", round2(g.profit)}});

    Json largest = out_rows.empty() ? Json(nullptr) : out_rows.front();
    Json fy_list = Json::array();
    for (const auto& fy : fys) fy_list.push_back(fy);
    return Json{
        {"label", label},
        {"n", rows.size()},
        {"cost", round2(cost)},
        {"profit", round2(profit)},
        {"closed", closed},
        {"open", open},
        {"mkt", has_market ? Json(round2(market)) : Json(nullptr)},
        {"priced_cost", round2(priced_cost)},
        {"unreal", has_market ? Json(round2(market - priced_cost)) : Json(nullptr)},
        {"unreal_pct", priced && priced_cost != 0.0 ? Json(round_to((market - priced_cost) / priced_cost * 100.0, 1))
                                                     : Json(nullptr)},
        {"unpriced", std::move(unpriced)},
        {"assets", by_symbol.size()},
        {"aud_cost", aud_rate_today ? Json(round2(cost * *aud_rate_today)) : Json(nullptr)},
        {"largest", std::move(largest)},
        {"rows", std::move(out_rows)},
        {"by_stream", std::move(streams)},
        {"fys", std::move(fy_list)},
        {"by_fy", std::move(by_fy)},
        {"cum_labels", std::move(labels)},
        {"cum", std::move(cum)},
        {"sources", std::move(source_rows)},
    };
}

Json gather(sqlite::Connection& db, const fxrates::Table& rates, const Ledger& ledger, const Options& options) {
    const std::optional<Stated>& stated = ledger.stated;
    const std::string currency = ledger.account_currency();
    const std::string today = options.today ? *options.today : dates::iso(dates::today());

    Json f = Json::object();
    if (options.generated) {
        f["generated"] = *options.generated;
    } else {
        f["generated"] = dates::now_local("%d %b %Y, %H:%M");
    }
    f["method"] = options.method;
    f["entity"] = options.entity;
    std::string broker = ledger.broker.empty() ? std::string() : brokers::display_name(ledger.broker);
    f["account"] = Json{{"broker", broker}, {"currency", currency}, {"workbook", stated.has_value()}};
    int points = currency == "AUD" ? 0 : rates.points(currency);
    f["fx_points"] = points;
    f["fx_loaded"] = currency == "AUD" || points > 0;
    std::optional<double> rate_today = fxrates::aud_rate(rates, currency, today);
    f["rate_today"] = opt(rate_today);

    // Quotes come in US dollars; another account's holdings are valued through today's rates.
    std::optional<double> per_usd = 1.0;
    if (currency != "USD") {
        auto aud_per_usd = fxrates::aud_rate(rates, "USD", today);
        per_usd = aud_per_usd && rate_today ? std::optional<double>(*aud_per_usd / *rate_today) : std::nullopt;
    }
    const Json prices = account_prices(options.prices, per_usd);
    bool quoted = options.prices.is_object() && !options.prices.empty();
    f["prices_why"] = nullptr;
    if (quoted && prices.empty())
        f["prices_why"] = fmt::format("Live prices came in US dollars, but the exchange-rate files hold no USD/{} rate "
                                      "for today, so the holdings are shown at cost; {}.",
                                      currency, RATES_ADVICE);
    else if (!quoted && !options.unpriced_why.empty())
        f["prices_why"] = "No live price reached this build from Yahoo Finance (no internet connection, or the "
                          "service refused for a while), so every holding is shown at cost; the next build tries again.";

    double equity = equity_of(ledger);
    double opening = stated ? ledger.opening_balance.value_or(0.0) : 0.0;
    // A merged account carries no statement's profit line: it covered that statement's account only.
    std::optional<double> stated_pnl = stated ? stated->closed_profit : std::nullopt;
    f["equity"] = equity;
    f["opening"] = opening;
    f["stated_pnl"] = opt(stated_pnl);

    Json fund = funding_in(ledger, rates, currency);
    f["funding"] = fund;
    std::optional<double> equity_aud;
    if (rate_today) equity_aud = equity * *rate_today;
    std::optional<double> bank_aud = number_at(fund, "aud");
    std::optional<double> out_aud = number_at(fund, "out_aud");
    std::optional<double> net_in_aud;
    if (bank_aud && out_aud) net_in_aud = *bank_aud - *out_aud;
    std::optional<double> aud_gain, aud_gain_pct;
    if (equity_aud && net_in_aud) aud_gain = *equity_aud - *net_in_aud;
    if (aud_gain && *net_in_aud >= 0) aud_gain_pct = *net_in_aud == 0.0 ? 0.0 : *aud_gain / *net_in_aud * 100.0;
    double usd_in = fund["usd"].get<double>() + opening - fund["out_usd"].get<double>();
    double usd_gain = equity - usd_in;
    std::optional<double> usd_gain_pct;
    if (usd_in >= 0) usd_gain_pct = usd_in == 0.0 ? 0.0 : usd_gain / usd_in * 100.0;
    std::optional<double> fx_effect;
    if (aud_gain && rate_today) fx_effect = *aud_gain - usd_gain * *rate_today;

    int unknown_in = fund["aud_unknown_n"].get<int>();
    int unknown_out = 0;
    for (const auto& row : fund["out_rows"])
        if (row["aud"].is_null()) ++unknown_out;
    std::optional<std::string> aud_why;
    auto undated_rates = [&](int n, std::string_view one, std::string_view many, std::string_view what) {
        return fmt::format("{} {} no {}/AUD rate for {} date, so the Australian dollars {} are unknown; {}.",
                           plural(n, one, many), n == 1 ? "has" : "have", currency, n == 1 ? "its" : "their", what,
                           RATES_ADVICE);
    };
    if (!rate_today)
        aud_why = fmt::format("The exchange-rate files hold no {}/AUD rate for today, so the Australian-dollar "
                              "figures are left out; {}.",
                              currency, RATES_ADVICE);
    else if (unknown_in > 0)
        aud_why = undated_rates(unknown_in, "deposit", "deposits", "that left the bank");
    else if (unknown_out > 0)
        aud_why = undated_rates(unknown_out, "withdrawal", "withdrawals", "taken out");

    f["equity_aud"] = opt(equity_aud);
    f["bank_aud"] = opt(bank_aud);
    f["net_in_aud"] = opt(net_in_aud);
    f["aud_gain"] = opt(aud_gain);
    f["aud_gain_pct"] = opt(aud_gain_pct);
    f["usd_in"] = usd_in;
    f["usd_gain"] = usd_gain;
    f["usd_gain_pct"] = opt(usd_gain_pct);
    f["fx_effect"] = opt(fx_effect);
    f["aud_why"] = aud_why ? Json(*aud_why) : Json(nullptr);

    // Money-weighted: what left the bank on its dates, what came back on its dates, and the
    // account at today's rate, all in Australian dollars.
    std::vector<benchmark::DatedFlow> flows;
    for (const auto& row : fund["rows"]) {
        auto aud = number_at(row, "aud");
        if (aud && *aud > 0 && dates::parse_iso_prefix(row["date"].get<std::string>())) flows.push_back({row["date"].get<std::string>(), -*aud});
    }
    std::optional<double> xirr;
    std::optional<std::string> xirr_why;
    if (flows.empty()) {
        xirr_why = "The money-weighted return needs at least one dated deposit, and this account shows none.";
    } else if (!equity_aud) {
        xirr_why = fmt::format("The money-weighted return needs the account's value in Australian dollars, and the "
                               "exchange-rate files hold no {}/AUD rate for today.",
                               currency);
    } else if (unknown_in > 0 || unknown_out > 0) {
        xirr_why = fmt::format("The money-weighted return needs every deposit and withdrawal in Australian dollars, "
                               "and {} of them {} no {}/AUD rate for {} date.",
                               unknown_in + unknown_out, unknown_in + unknown_out == 1 ? "has" : "have", currency,
                               unknown_in + unknown_out == 1 ? "its" : "their");
    } else {
        for (const auto& row : fund["out_rows"]) {
            auto aud = number_at(row, "aud");
            if (aud && *aud > 0 && dates::parse_iso_prefix(row["date"].get<std::string>()))
                flows.push_back({row["date"].get<std::string>(), *aud});
        }
        flows.push_back({today, *equity_aud});
        xirr = benchmark::xirr(flows);
        if (!xirr)
            xirr_why = "No annual rate between -99.99% and 1,000% balances these deposits against the account's "
                       "value, so the money-weighted return is not shown.";
    }
    f["xirr"] = opt(xirr);
    f["xirr_why"] = xirr_why ? Json(*xirr_why) : Json(nullptr);

    Positions positions = build_positions(ledger);
    Positions open_rows;
    std::map<std::tuple<std::string, std::string, std::string>, std::pair<double, double>> recs;
    double computed_pnl = 0.0;
    for (const PositionRow& r : positions) {
        computed_pnl += r.profit;
        if (r.state != "open") continue;
        open_rows.push_back(r);
        auto& rec = recs[{r.stream, r.src, r.symbol}];
        rec.first += r.units;
        rec.second += r.cost;
    }
    Json open_recs = Json::array();
    for (const auto& [key, rec] : recs)
        open_recs.push_back(Json{{"st", stream_label(std::get<0>(key))}, {"src", std::get<1>(key)},
                                 {"sym", std::get<2>(key)}, {"u", rec.first}, {"c", round2(rec.second)}});
    f["open_recs"] = std::move(open_recs);
    f["now"] = scope_block(open_rows, "Current positions", rate_today, prices, options.sparks);
    f["all"] = scope_block(positions, "Full history", rate_today);
    f["prices"] = prices;
    f["price_age"] = prices.empty() ? Json(nullptr) : opt(options.price_age);
    Json unpriced_why = Json::object();
    for (const Json& symbol : f["now"]["unpriced"]) {
        auto why = options.unpriced_why.find(symbol.get<std::string>());
        unpriced_why[symbol.get<std::string>()] =
            why != options.unpriced_why.end() ? why->second : "no live price reached this build";
    }
    f["unpriced_why"] = std::move(unpriced_why);
    // The value history is whatever history.json the `history` command last wrote.
    if (auto h = history::read()) {
        if (auto t = history::twr(datamap::at(*h, "series"), ledger.dated_flows())) f["twr"] = std::move(*t);
        f["hist"] = std::move(*h);
    }
    if (options.benchmarks) {
        Json bench = bench_of(fund, equity_aud, f["now"], rate_today, rates, options, today, currency);
        if (!bench.is_null()) f["bench"] = std::move(bench);
    }
    f["computed_pnl"] = computed_pnl;
    f["reconciles"] = stated_pnl ? Json(std::abs(computed_pnl - *stated_pnl) < RECONCILE_TOLERANCE) : Json(nullptr);

    std::vector<double> held;
    for (const RoundTrip& t : ledger.round_trips())
        if (dated_trip(t)) held.push_back(std::trunc(t.days_held()));
    std::sort(held.begin(), held.end());
    double median = 0.0;
    if (!held.empty()) {
        std::size_t mid = held.size() / 2;
        median = held.size() % 2 ? held[mid] : (held[mid - 1] + held[mid]) / 2.0;
    }
    f["held_median"] = median;

    Income in = stated ? income_from_statement(*stated, ledger) : income_from_ledger(ledger);
    Json fys = Json::array(), div_by_fy = Json::object(), fee_by_fy = Json::object();
    for (const auto& fy : in.fys) {
        fys.push_back(fy);
        auto d = in.div_by_fy.find(fy);
        auto e = in.fee_by_fy.find(fy);
        div_by_fy[fy] = d == in.div_by_fy.end() ? 0.0 : d->second;
        fee_by_fy[fy] = e == in.fee_by_fy.end() ? 0.0 : e->second;
    }
    f["div_total"] = in.div_total;
    f["wht_total"] = in.wht_total;
    f["wht_known"] = in.wht_known;
    f["fee_total"] = in.fee_total;
    f["fee_breakdown"] = std::move(in.fee_breakdown);
    f["inc_fys"] = std::move(fys);
    f["div_by_fy"] = std::move(div_by_fy);
    f["fee_by_fy"] = std::move(fee_by_fy);
    f["last_overnight"] = in.last_overnight ? Json(dates::short_date(*in.last_overnight)) : Json(nullptr);

    f["n_parcels"] = open_parcels(db);
    f["cgt"] = cgt_years(db, options.entity);
    f["unmatched"] = unmatched_rows(db);
    Threshold near = threshold(db, prices, rate_today, options.entity);
    f["threshold"] = std::move(near.listed);
    f["threshold_saving"] = near.saving;
    f["threshold_hidden"] = near.hidden;
    f["div_months"] = div_months(ledger);
    if (auto look = lookthrough()) f["look"] = std::move(*look);
    return f;
}

Json twr_sentences(const Json& figures) {
    if (!figures.is_object()) return nullptr;
    auto xirr = number_at(figures, "xirr");
    auto twr = figures.find("twr");
    if (!xirr || twr == figures.end()) return nullptr;
    auto annual = number_at(*twr, "annual_pct");
    if (!annual) return nullptr;
    double xirr_pct = *xirr * 100.0;
    double gap = xirr_pct - *annual;
    std::string verdict;
    if (std::abs(gap) < 0.05)
        verdict = "Your deposits were timed neutrally — your money did what the assets did.";
    else if (gap > 0)
        verdict = fmt::format("Your money did {} points a year better than the assets themselves — the deposits "
                              "landed at better-than-average times.",
                              fixed(std::abs(gap), 1));
    else
        verdict = fmt::format("Your money did {} points a year worse than the assets themselves — the deposits "
                              "landed at worse-than-average times.",
                              fixed(std::abs(gap), 1));
    return Json{{"xirr_pct", xirr_pct},
                {"twr_annual", *annual},
                {"twr_cum", opt(number_at(*twr, "cumulative_pct"))},
                {"gap", gap},
                {"verdict", verdict}};
}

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
    };
    fs::path file = workspace::DEFAULT().path("summary.json");
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    write_file_atomic(file,
                      summary.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace brelvik::portfolio
