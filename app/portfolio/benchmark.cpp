/*
 * Compares the account's actual result with what index funds would have returned had the same AUD
 * deposits and withdrawals bought and sold their units on the same dates. deposits_of turns the
 * funding record into dated AUD deposits and withdrawals. fetch_history gets each fund's daily
 * closes, from a cache file in the workspace when it is young enough and covers the dates,
 * otherwise from the market-data download, which it then writes back to the cache. simulate
 * replays the deposits against one fund in AUD through the rate table, and xirr gives the
 * money-weighted yearly rate for both sides. run joins these into one record of per-fund results
 * and refusal reasons, which the console command prints beside the account's own value.
 */
#include "portfolio/benchmark.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "portfolio/live_prices.hpp"
#include "feeds/market_data.hpp"
#include "portfolio/portfolio.hpp"
#include "tax/accountdb.hpp"

namespace fs = std::filesystem;

namespace brelvik::benchmark {

namespace {

// Upper bound on bisection halvings in xirr; the loop usually stops earlier on tolerance, and this
// cap ends it when floating-point precision stops the interval from narrowing.
constexpr int MAX_STEPS = 200;
// The whole history call; the page build waits on it.
constexpr double FETCH_DEADLINE = 30.0;

}  // namespace

// Finds the yearly rate r at which the sum of amount / (1 + r)^years is zero, searching only
// between low and high. It needs at least two flows, all finite, with at least one of each sign
// and every date readable; otherwise it returns nullopt. Example: -1000 on day 0 and +1100 on day
// 365 give years 0 and 1, so -1000 + 1100 / (1 + r) = 0 and r = 0.10.
std::optional<double> xirr(std::vector<DatedFlow> flows, double low, double high, double tolerance) {
    if (flows.size() < 2) return std::nullopt;
    bool in = false, out = false;
    for (const DatedFlow& f : flows) {
        if (!std::isfinite(f.amount)) return std::nullopt;
        in = in || f.amount > 0;
        out = out || f.amount < 0;
    }
    // Flows of one sign only have a present value that never reaches zero, so no rate exists.
    if (!in || !out) return std::nullopt;

    // Years are measured from days.front(), so the earliest flow must come first. ISO date strings
    // sort as dates, and the amount tie-break fixes the order of same-day flows.
    std::sort(flows.begin(), flows.end(), [](const DatedFlow& a, const DatedFlow& b) {
        return a.date != b.date ? a.date < b.date : a.amount < b.amount;
    });
    std::vector<Date> days;
    days.reserve(flows.size());
    for (const DatedFlow& f : flows) {
        auto d = dates::parse_iso_prefix(f.date);
        if (!d) return std::nullopt;
        days.push_back(*d);
    }
    // Years since the first flow, counted in days over a 365-day year, as spreadsheets count them.
    std::vector<double> years(flows.size());
    for (std::size_t i = 0; i < flows.size(); ++i)
        years[i] = static_cast<double>(dates::days_between(days.front(), days[i])) / 365.0;

    // A rate at or below -1 makes pow return NaN or infinity for fractional years; the NaN check
    // below catches that at the bracket ends.
    auto npv = [&](double rate) {
        double total = 0.0;
        for (std::size_t i = 0; i < flows.size(); ++i) total += flows[i].amount / std::pow(1.0 + rate, years[i]);
        return total;
    };

    // Bisection rather than Newton: deposits followed by one terminal value are the usual input,
    // and a plausible wrong root is worse than a slower right one.
    double at_low = npv(low);
    double at_high = npv(high);
    // Bisection needs a sign change between the ends. Same-signed values mean either no root in
    // the range or an even number of roots, so nothing is returned rather than a guess.
    if (std::isnan(at_low) || std::isnan(at_high) || at_low * at_high > 0) return std::nullopt;
    for (int step = 0; step < MAX_STEPS; ++step) {
        double mid = (low + high) / 2.0;
        double at_mid = npv(mid);
        // The one tolerance stops the search on either test: a present value near zero in currency
        // units, or a rate interval narrower than it.
        if (std::abs(at_mid) < tolerance || high - low < tolerance) return mid;
        // The root lies on the side where the sign changes. at_low is kept current because every
        // later test is made against it; at_high is never needed again.
        if (at_low * at_mid < 0) {
            high = mid;
        } else {
            low = mid;
            at_low = at_mid;
        }
    }
    // After MAX_STEPS the midpoint of the last interval is the answer.
    return (low + high) / 2.0;
}

// ---- Funds and their closes ------------------------------------------------------------------

FundInfo fund(std::string_view ticker) {
    // A ticker outside BENCHMARKS is still accepted: the ticker serves as its own name and short
    // label, and its currency comes from live_prices.
    for (const Fund& f : BENCHMARKS)
        if (f.ticker == ticker)
            return {std::string(f.ticker), std::string(f.name), std::string(f.quote_ccy), std::string(f.short_label)};
    std::string t(ticker);
    return {t, t, live_prices::currency_of(t), t};
}

// Map keys iterate in ascending order, and ISO keys ascend as dates, so dates_ comes out sorted.
// Unreadable dates and closes that are non-finite, zero or negative are dropped; !(close > 0) also
// rejects NaN.
Series::Series(const std::map<std::string, double>& closes, std::string currency) : currency_(std::move(currency)) {
    for (const auto& [iso, close] : closes) {
        auto day = dates::parse_iso(iso);
        if (!day || !std::isfinite(close) || !(close > 0)) continue;
        dates_.push_back(*day);
        values_.push_back(close);
    }
}

// Pairs values only up to the shorter vector. A date not strictly after the last kept one is
// dropped rather than reordered, which keeps dates_ in the sorted order that asof's binary search
// relies on.
Series::Series(std::vector<Date> dates, std::vector<double> values, std::string currency) : currency_(std::move(currency)) {
    for (std::size_t i = 0; i < dates.size() && i < values.size(); ++i) {
        if (!std::isfinite(values[i]) || !(values[i] > 0)) continue;
        if (!dates_.empty() && !(dates_.back() < dates[i])) continue;  // ascending, each date once
        dates_.push_back(dates[i]);
        values_.push_back(values[i]);
    }
}

// upper_bound finds the first close after the day, so the element before it is the last close on
// or before that day. Example: closes on Monday and Wednesday, asked for Tuesday, give Monday's. A
// day before the first close gives nullopt.
std::optional<double> Series::asof(const Date& day) const {
    auto after = std::upper_bound(dates_.begin(), dates_.end(), day);
    if (after == dates_.begin()) return std::nullopt;
    return values_[static_cast<std::size_t>(after - dates_.begin()) - 1];
}

std::optional<std::pair<Date, double>> Series::last() const {
    if (dates_.empty()) return std::nullopt;
    return std::make_pair(dates_.back(), values_.back());
}

// Funding rows become deposits and out_rows become withdrawals. Amounts are made positive so that
// only the withdrawal flag carries direction; a missing AUD amount stays empty for run to count as
// unconverted.
std::vector<Deposit> deposits_of(const Json& funding) {
    std::vector<Deposit> out;
    auto add = [&](std::string_view key, bool withdrawal) {
        for (const Json& row : datamap::list(funding, key)) {
            Deposit d;
            d.date = datamap::str(row, "date");
            d.aud = datamap::num(row, "aud");
            if (d.aud) d.aud = std::abs(*d.aud);
            d.withdrawal = withdrawal;
            out.push_back(std::move(d));
        }
    };
    add("rows", false);
    add("out_rows", true);
    // The stable sort keeps the rows-before-out_rows order among entries with the same date
    // string.
    std::stable_sort(out.begin(), out.end(), [](const Deposit& a, const Deposit& b) { return a.date < b.date; });
    return out;
}

namespace {

// A quote currency as the code the rate tables hold ("GBp" counts in hundredths of GBP); a
// quote that names none is in US dollars.
using Quote = live_prices::Major;

Quote quote_of(std::string_view ccy) {
    Quote q = live_prices::major_of(ccy);
    if (q.code.empty()) q.code = "USD";
    return q;
}

// The result is AUD per quoted unit. An AUD quote still divides by per_major, and another
// currency's rate is divided the same way: with per_major 100 and a rate of 1.9, one quoted unit
// is worth 0.019 AUD. A missing or non-positive rate gives nullopt.
std::optional<double> aud_per_quote(const fxrates::Table& rates, const Quote& q, const Date& day) {
    if (q.code == "AUD") return 1.0 / q.per_major;
    auto rate = rates.rate(q.code, day);
    if (!rate || !(*rate > 0)) return std::nullopt;
    return *rate / q.per_major;
}

// Wall-clock seconds, the same unit as the cache's fetched_at, so the two can be compared
// directly.
double now_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

fs::path cache_path() { return workspace::DEFAULT().path(CACHE_FILE); }

// The cache is read and written as a plain JSON object: an order-keeping one checks every key
// against all before it, which over twenty years of daily closes is most of the time spent.
using CacheJson = nlohmann::json;

// The cached series when the file is young enough, starts early enough and holds every ticker.
std::optional<std::map<std::string, Series>> from_cache(const std::vector<std::string>& tickers, const Date& start) {
    // Any read or parse failure just means the cache is not used and history is fetched again.
    CacheJson file;
    try {
        file = CacheJson::parse(read_file(cache_path()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!file.is_object()) return std::nullopt;
    auto fetched = file.find("fetched_at");
    double now = now_epoch();
    if (fetched == file.end() || !fetched->is_number()) return std::nullopt;
    double at = fetched->get<double>();
    // Rejects a file older than CACHE_LIFETIME, and one stamped more than a minute in the future,
    // as happens when the clock has moved back.
    if (at < now - CACHE_LIFETIME || at > now + 60.0) return std::nullopt;
    auto begun = file.find("start");
    auto from = begun != file.end() && begun->is_string() ? dates::parse_iso(begun->get<std::string>()) : std::nullopt;
    if (!from || start < *from) return std::nullopt;  // fetched for later deposits than these
    auto series = file.find("series");
    auto currency = file.find("currency");
    if (series == file.end() || !series->is_object()) return std::nullopt;
    std::map<std::string, Series> out;
    for (const std::string& t : tickers) {
        auto closes = series->find(t);
        // A ticker missing from the file rejects the whole cache. A ticker present but with no
        // usable closes is left out of the result, and fetch_history's size check then refuses the
        // shorter map.
        if (closes == series->end() || !closes->is_object()) return std::nullopt;
        std::vector<Date> days;
        std::vector<double> values;
        days.reserve(closes->size());
        values.reserve(closes->size());
        for (auto it = closes->begin(); it != closes->end(); ++it) {  // keys come sorted: ISO dates ascend
            auto day = dates::parse_iso(it.key());
            if (!day || !it->is_number()) continue;
            days.push_back(*day);
            values.push_back(it->get<double>());
        }
        std::string ccy;
        if (currency != file.end() && currency->is_object()) {
            auto c = currency->find(t);
            if (c != currency->end() && c->is_string()) ccy = c->get<std::string>();
        }
        // This constructor drops non-positive closes and out-of-order dates, just as it does for
        // fresh history.
        Series s(std::move(days), std::move(values), ccy);
        if (s.size() > 0) out.emplace(t, std::move(s));
    }
    return out;
}

// Stores the fetch time, the requested start and, per ticker, its closes keyed by ISO date and its
// currency. Only tickers that came back usable are written, so a later call that asks for a
// missing one will not be served from this file.
void to_cache(const std::map<std::string, Series>& series, const Date& start) {
    CacheJson all = CacheJson::object(), currency = CacheJson::object();
    for (const auto& [t, s] : series) {
        CacheJson closes = CacheJson::object();
        for (std::size_t i = 0; i < s.size(); ++i) closes[dates::iso(s.dates()[i])] = s.values()[i];
        all[t] = std::move(closes);
        currency[t] = s.currency();
    }
    CacheJson file = {{"fetched_at", now_epoch()}, {"start", dates::iso(start)}, {"series", std::move(all)},
                      {"currency", std::move(currency)}};
    try {
        write_file_atomic(cache_path(), file.dump());
    } catch (const std::exception&) {
        // The next call fetches again; nothing else depends on the cache.
    }
}

// A caller may pass an empty Log; progress lines are then dropped.
void tell(const Log& log, const std::string& line) {
    if (log) log(line);
}

}  // namespace

// The cache is used only without refresh and only when it has every asked ticker. A fresh fetch
// requests adjusted closes under FETCH_DEADLINE. It throws only when nothing at all is usable; a
// single missing ticker is logged and left out of the map for run to report.
std::map<std::string, Series> fetch_history(const std::vector<std::string>& tickers, const Date& start, bool refresh,
                                            const Log& log) {
    if (!refresh) {
        if (auto cached = from_cache(tickers, start); cached && cached->size() == tickers.size()) {
            tell(log, fmt::format("  Using cached history for {} benchmarks.", cached->size()));
            return *cached;
        }
    }
    auto began = std::chrono::steady_clock::now();
    tell(log, fmt::format("  Fetching {} benchmark histories from {}...", tickers.size(), dates::iso(start)));
    market_data::Request request;
    request.tickers = tickers;
    request.start = start;
    request.adjusted = true;
    request.deadline = FETCH_DEADLINE;
    market_data::Closes closes = market_data::download(request);
    // No ticker came back, so the first recorded failure is named, cut at its first " / ".
    if (closes.tickers().empty()) {
        std::string why;
        if (!closes.failed.empty()) {
            // The first route's answer says it; what the fallback route adds is noise to the owner.
            std::string reason = closes.failed.begin()->second;
            why = fmt::format(" ({}: {})", closes.failed.begin()->first, reason.substr(0, reason.find(" / ")));
        }
        throw BenchmarkError("Yahoo returned no benchmark history at all" + why + ".");
    }
    std::map<std::string, Series> out;
    for (const std::string& t : tickers) {
        const yahoo_chart::Series* raw = closes.series(t);
        Series s = raw ? Series(raw->dates, raw->closes, raw->currency) : Series();
        if (s.size() == 0) {
            tell(log, fmt::format("    no history for {}", t));
            continue;
        }
        tell(log, fmt::format("    {}: {} daily closes", t, s.size()));
        out.emplace(t, std::move(s));
    }
    if (out.empty()) throw BenchmarkError("Yahoo returned history, but none of it was usable.");
    // The cache is written only after a successful fetch and holds exactly the series returned
    // here.
    to_cache(out, start);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    tell(log, fmt::format("  Done in {:.1f}s.", seconds));
    return out;
}

// ---- The counterfactual ----------------------------------------------------------------------

std::optional<Json> simulate(const std::vector<Deposit>& deposits, const Series& series, std::string_view quote_ccy,
                             const fxrates::Table& rates, std::optional<Date> today) {
    // Replays the deposits as unit purchases at the day's close converted to AUD, and withdrawals
    // as unit sales. What is left is valued at the last close and today's rate, and the whole is
    // returned with its XIRR. It gives nullopt when no deposit could be priced, or when the last
    // close or today's rate is missing.
    if (series.size() == 0) return std::nullopt;
    const Date now = today.value_or(dates::today());
    const Quote q = quote_of(quote_ccy);
    std::vector<const Deposit*> order;
    for (const Deposit& d : deposits) order.push_back(&d);
    // Money in before money out on one day, so a same-day withdrawal finds what was bought.
    std::stable_sort(order.begin(), order.end(), [](const Deposit* a, const Deposit* b) {
        // Ties are detected on the first ten characters, the day, even when times follow.
        // Different days order by the full string; on the same day a deposit sorts before a
        // withdrawal.
        return a->date.substr(0, 10) != b->date.substr(0, 10) ? a->date < b->date : !a->withdrawal && b->withdrawal;
    });

    double units = 0.0, invested = 0.0, withdrawn = 0.0;
    int skipped = 0;
    std::vector<DatedFlow> flows;
    for (const Deposit* d : order) {
        auto day = dates::parse_iso_prefix(d->date);
        // Entries with an unreadable date or without a positive finite amount are passed over
        // silently; run has already counted them.
        if (!day || !d->aud || !std::isfinite(*d->aud) || !(*d->aud > 0)) continue;
        auto close = series.asof(*day);
        auto rate = aud_per_quote(rates, q, *day);
        if (!close || !rate) {
            // Only unpriced deposits count as skipped. An unpriced withdrawal is dropped without
            // being counted.
            if (!d->withdrawal) ++skipped;
            continue;
        }
        double price = *close * *rate;
        if (!d->withdrawal) {
            units += *d->aud / price;
            invested += *d->aud;
            flows.push_back({dates::iso(*day), -*d->aud});
        } else if (units > 0) {
            // The fund cannot pay out more than it holds.
            double held = units * price;
            double sold = std::min(*d->aud, held);
            // Selling the whole holding sets units to exactly zero so no floating residue stays.
            // Example: 10 units at 50 hold 500; a withdrawal of 200 leaves 6 units, and one of 800
            // sells 500 and leaves 0.
            units = sold >= held ? 0.0 : units - sold / price;
            withdrawn += sold;
            flows.push_back({dates::iso(*day), sold});
        }
    }
    if (flows.empty() || invested <= 0) return std::nullopt;
    auto last = series.last();
    auto rate_now = aud_per_quote(rates, q, now);
    if (!last || !rate_now) return std::nullopt;
    // The last close may be older than today, but the rate is today's, matching how the account
    // itself is valued.
    double final_aud = units * last->second * *rate_now;
    flows.push_back({dates::iso(now), final_aud});
    double gain = final_aud + withdrawn - invested;
    auto rate = xirr(flows);
    return Json{{"units", units},
                {"invested_aud", invested},
                {"withdrawn_aud", withdrawn},
                {"final_aud", final_aud},
                {"gain_aud", gain},
                {"gain_pct", gain / invested * 100.0},
                {"xirr", rate ? Json(*rate) : Json(nullptr)},
                {"skipped", skipped},
                {"last_date", dates::iso(last->first)},
                {"quote_ccy", std::string(quote_ccy)}};
}

// Builds the record the page and the console read. ok stays false until at least one fund is
// valued, and error explains why not. With no tickers asked, every fund in BENCHMARKS is tried.
Json run(const std::vector<Deposit>& deposits, double actual_aud, const fxrates::Table& rates,
         const std::vector<std::string>& asked, bool refresh, const Log& log, std::optional<Date> today) {
    const Date now = today.value_or(dates::today());
    std::vector<std::string> tickers = asked;
    if (tickers.empty())
        for (const Fund& f : BENCHMARKS) tickers.emplace_back(f.ticker);

    std::vector<Deposit> kept;
    int unconverted = 0, n_in = 0, n_out = 0;
    double invested = 0.0, withdrawn = 0.0;
    std::optional<Date> first;
    std::vector<DatedFlow> flows;
    for (const Deposit& d : deposits) {
        auto day = dates::parse_iso_prefix(d.date);
        if (!day) continue;
        // A deposit with no AUD amount is counted as unconverted and kept out of both the
        // account's and the funds' flows, so the two sides stay comparable.
        if (!d.aud || !std::isfinite(*d.aud)) {
            ++unconverted;  // no rate for its date: left out of both sides, and said so
            continue;
        }
        // A zero or negative amount is dropped without being counted.
        if (!(*d.aud > 0)) continue;
        kept.push_back(d);
        if (d.withdrawal) {
            ++n_out;
            withdrawn += *d.aud;
            flows.push_back({dates::iso(*day), *d.aud});
        } else {
            ++n_in;
            invested += *d.aud;
            if (!first || *day < *first) first = *day;
            flows.push_back({dates::iso(*day), -*d.aud});
        }
    }
    if (n_in == 0) return Json{{"ok", false}, {"error", "No dated AUD deposits to work from."}};

    // The account's current AUD value closes its flows as if it were all paid out today, mirroring
    // the funds' final value.
    flows.push_back({dates::iso(now), actual_aud});
    double gain = actual_aud + withdrawn - invested;
    auto actual_rate = xirr(flows);
    // A 365.25-day year for the reported span, while xirr counts 365-day years.
    double years = static_cast<double>(dates::days_between(*first, now)) / 365.25;
    Json record = {{"ok", false},
                   {"n_deposits", n_in},
                   {"invested_aud", invested},
                   {"n_withdrawals", n_out},
                   {"withdrawn_aud", withdrawn},
                   {"unconverted", unconverted},
                   {"first_deposit", dates::iso(*first)},
                   {"years", years},
                   {"actual", {{"final_aud", actual_aud},
                               {"gain_aud", gain},
                               {"gain_pct", gain / invested * 100.0},
                               {"xirr", actual_rate ? Json(*actual_rate) : Json(nullptr)}}},
                   {"benchmarks", Json::object()},
                   {"refused", Json::object()}};

    std::map<std::string, Series> history;
    try {
        // History starts a week before the first deposit so that asof finds a close for a deposit
        // dated on a day with no trading.
        history = fetch_history(tickers, dates::add_days(*first, -7), refresh, log);
    } catch (const Error& e) {
        record["error"] = e.what();
        return record;
    }
    Json& funds = record["benchmarks"];
    Json& refused = record["refused"];
    for (const std::string& t : tickers) {
        auto it = history.find(t);
        if (it == history.end()) {
            refused[t] = fmt::format("Yahoo Finance had no history for {}.", t);
            continue;
        }
        FundInfo info = fund(t);
        // The currency reported with the history takes precedence over the one configured for the
        // fund.
        std::string ccy = it->second.currency().empty() ? info.quote_ccy : it->second.currency();
        Quote q = quote_of(ccy);
        // A rate table with no points at all for that currency cannot convert any date, so the
        // fund is refused before it is simulated.
        if (q.code != "AUD" && rates.points(q.code) == 0) {
            refused[t] = fmt::format("{} is quoted in {}, and the exchange-rate files hold no {}/AUD rate, so it cannot "
                                     "be compared in Australian dollars.",
                                     t, q.code, q.code);
            continue;
        }
        auto result = simulate(kept, it->second, ccy, rates, now);
        if (!result) {
            refused[t] = fmt::format("{} could not be valued over these dates.", t);
            continue;
        }
        Json& r = *result;
        r["name"] = info.name;
        r["short"] = info.short_label;
        // Positive means the account is ahead of the fund by that many AUD; vs_actual_pp gives the
        // same comparison in percentage points of yearly rate.
        r["vs_actual_aud"] = actual_aud - r["final_aud"].get<double>();
        auto fund_rate = datamap::num(r, "xirr");
        r["vs_actual_pp"] = actual_rate && fund_rate ? Json((*actual_rate - *fund_rate) * 100.0) : Json(nullptr);
        funds[t] = std::move(r);
    }
    if (funds.empty()) {
        // One ticker asked (the page's extra fund): its own reason says more than the summary.
        record["error"] = refused.size() == 1 ? refused.begin().value().get<std::string>()
                                              : std::string("No benchmark could be valued over this date range.");
        return record;
    }
    record["ok"] = true;
    return record;
}

// ---- The console command ---------------------------------------------------------------------

namespace {

std::string rate_text(const Json& v) {
    auto r = datamap::num(v);
    return r ? fmt::format("{:+.2f}%", *r * 100.0) : "n/a";
}

// Returns 1 whenever no comparison is printed: no account, no deposits, no rate for today, or run
// reporting ok false.
int command(bool refresh, const std::string& fx) {
    // An --fx file replaces the default rate files for the whole run.
    fxrates::Table rates = fx.empty() ? fxrates::default_rates() : fxrates::usd_file(fx);
    std::optional<Ledger> loaded = accounts::load_saying_left_out();
    if (!loaded) {
        say("No account loaded. Upload a statement first.");
        return 1;
    }
    Ledger& ledger = *loaded;
    std::vector<Deposit> deposits = deposits_of(portfolio::funding(ledger, rates));
    if (std::none_of(deposits.begin(), deposits.end(), [](const Deposit& d) { return !d.withdrawal; })) {
        say("This export carries no deposits, so there is nothing to compare a benchmark against.");
        return 1;
    }
    std::string currency = ledger.account_currency();
    // Without today's rate for the account currency the account cannot be valued in AUD, so no
    // comparison is made.
    auto rate_today = fxrates::aud_rate(rates, currency, dates::iso(dates::today()));
    if (!rate_today) {
        say("  Benchmark unavailable: the exchange-rate files hold no {}/AUD rate for today "
            "(brelvik fxrates --update fills them in).",
            currency);
        return 1;
    }
    // The account's equity, converted at today's rate, is the actual side of the comparison.
    double actual = portfolio::equity_of(ledger) * *rate_today;
    // Asks for every configured fund and sends run's progress lines straight to the console.
    Json r = run(deposits, actual, rates, {}, refresh, [](const std::string& line) { say("{}", line); });
    if (r.value("ok", false) != true) {
        say("  Benchmark unavailable: {}", datamap::str(r, "error"));
        return 1;
    }
    std::string rule(74, '-');
    say("{}", rule);
    say("BENCHMARK COUNTERFACTUAL (AUD)");
    say("  A${} across {} deposits since {}", grouped(r["invested_aud"].get<double>(), 2), r["n_deposits"].get<int>(),
        datamap::str(r, "first_deposit"));
    say("  {:<34} {:>13} {:>12} {:>10}", "", "value now", "gain", "per year");
    const Json& a = r["actual"];
    say("  {:<34} {:>13.2f} {:>12.2f} {:>10}", "Your account (open positions at cost)", a["final_aud"].get<double>(),
        a["gain_aud"].get<double>(), rate_text(a["xirr"]));
    // Funds print in the key order of the benchmarks object, followed by every refusal reason.
    for (const auto& [ticker, f] : r["benchmarks"].items())
        say("  {:<34} {:>13.2f} {:>12.2f} {:>10}", truncate_utf8(datamap::str(f, "name"), 34), f["final_aud"].get<double>(),
            f["gain_aud"].get<double>(), rate_text(f["xirr"]));
    for (const auto& [ticker, why] : r["refused"].items()) say("  Left out: {}", why.get<std::string>());
    if (r["unconverted"].get<int>() > 0)
        say("  {} deposits or withdrawals have no AUD amount (no exchange rate for their date) and are left out of "
            "both sides.",
            r["unconverted"].get<int>());
    say("{}", rule);
    say("'Per year' is money-weighted (XIRR) on identical cash flows,");
    say("so the timing of the deposits is neutralised on both sides.");
    say("Index figures reinvest dividends and pay no fees or withholding,");
    say("which flatters them slightly. Not advice.");
    return 0;
}

}  // namespace

void install_command(CLI::App& root) {
    // The option values live in shared_ptrs because the parser writes them after install_command
    // returns and the command callback reads them then.
    auto refresh = std::make_shared<bool>(false);
    auto fx = std::make_shared<std::string>();
    CLI::App& cmd = add_command(root, "benchmark", "Compare the account with index funds bought on the same dates",
                                [refresh, fx] { return command(*refresh, *fx); });
    cmd.add_flag("--refresh", *refresh, "ignore the cached fund history");
    cmd.add_option("--fx", *fx, "AUD per USD rate CSV (default: the data folder's rate files)");
}

}  // namespace brelvik::benchmark
