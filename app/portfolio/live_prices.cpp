/*
 * Prices open positions in US dollars from Yahoo Finance closes fetched through the market-data
 * client, keeps those quotes in a workspace cache file, and fetches short sparkline histories.
 * fetch expands each symbol into candidate tickers and serves from the cache when every symbol has
 * a fresh quote from one of its own candidates. Otherwise it downloads every candidate in one
 * batch, retries unpriced symbols one ticker at a time within a time budget, converts each quote
 * currency through one pair, and merges the results into the cache. history follows a similar
 * cache-or-fetch path with its own file and lifetime. value turns units into dollars from a
 * fetched quote, and install_command registers the `live_prices` console command that prints them.
 */
#include "portfolio/live_prices.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "feeds/market_data.hpp"
#include "portfolio/portfolio.hpp"

namespace fs = std::filesystem;

namespace brelvik::live_prices {
namespace {

using datamap::num;
using datamap::str;

// Wall-clock seconds since the Unix epoch, not a steady clock, because these stamps are written to
// files and compared across runs.
double now_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Drops the fraction of a second: an epoch of 0.7 gives "1970-01-01T00:00:00+00:00".
std::string iso_utc(double epoch) {
    std::time_t t = static_cast<std::time_t>(std::floor(epoch));
    std::tm utc{};
    gmtime_r(&t, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Fresh means stamped no longer than `lifetime` ago, and not in the future: a clock moved back
// must not keep an old quote alive.
bool fresh(double stamp, double now, double lifetime) {
    // An age equal to the lifetime already fails: stamp 1000, now 1300, lifetime 300 gives age
    // 300, which is not fresh.
    double age = now - stamp;
    return age >= 0 && age < lifetime;
}

// The file as JSON, or nothing when it is missing or unreadable: a damaged cache is a cache
// with nothing in it, rewritten at the next fetch.
std::optional<Json> read_json(const fs::path& file) {
    // The error_code overload keeps a missing or unreachable path from throwing; JSON that parses
    // but is not an object, such as an array, also counts as no file.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    try {
        Json j = Json::parse(read_file(file));
        if (j.is_object()) return j;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

fs::path cache_path() { return workspace::DEFAULT().path(CACHE_FILE); }

// The cached quotes in either layout: the current one (each quote with its own stamp) or the
// older one (one `fetched_epoch` for a `prices` map).
Json read_quotes() {
    // When the `quotes` member is an object the older `prices` layout is never consulted, and
    // entries that are not objects are dropped in both layouts.
    Json out = Json::object();
    std::optional<Json> file = read_json(cache_path());
    if (!file) return out;
    const Json& quotes = datamap::at(*file, "quotes");
    if (quotes.is_object()) {
        for (const auto& [symbol, q] : quotes.items())
            if (q.is_object()) out[symbol] = q;
        return out;
    }
    const Json& prices = datamap::at(*file, "prices");
    // Without a file-wide stamp the old-layout quotes carry 0, so they read as stamped at the
    // epoch and never pass the freshness test.
    double stamp = num(*file, "fetched_epoch").value_or(0.0);
    if (prices.is_object()) {
        for (const auto& [symbol, q] : prices.items()) {
            if (!q.is_object()) continue;
            Json quote = q;
            quote["cached_epoch"] = stamp;
            out[symbol] = std::move(quote);
        }
    }
    return out;
}

// With no symbol list every quote passes; requested symbols the cache lacks are simply absent from
// the result.
Json limited(const Json& quotes, const std::optional<std::vector<std::string>>& symbols) {
    if (!symbols) return quotes;
    Json out = Json::object();
    for (const std::string& s : *symbols) {
        auto it = quotes.find(s);
        if (it != quotes.end()) out[s] = *it;
    }
    return out;
}

// New quotes merged over what the file holds; quotes past the pruning age leave. A failure to
// write costs only the next fetch.
void store(const Json& quotes, const std::vector<std::string>& unresolved, const std::vector<std::string>& failed) {
    // Read-merge-write: quotes for symbols outside this fetch keep their old stamps, so another
    // account's prices stay until they pass the pruning age.
    double now = now_epoch();
    Json all = read_quotes();
    for (const auto& [symbol, q] : quotes.items()) {
        Json quote = q;
        quote["cached_epoch"] = now;
        all[symbol] = std::move(quote);
    }
    Json kept = Json::object();
    for (const auto& [symbol, q] : all.items())
        if (num(q, "cached_epoch").value_or(0.0) > now - PRUNE_AGE) kept[symbol] = q;
    // The unresolved and failed lists replace the previous ones rather than merging with them.
    Json file = {{"fetched_epoch", now}, {"fetched", iso_utc(now)}, {"quotes", std::move(kept)},
                 {"unresolved", unresolved}, {"failed", failed}};
    try {
        write_file_atomic(cache_path(), file.dump(1));
    } catch (const std::exception&) {
    }
}

// Only the tail is lowered, so "VOD.l" still matches an ending ".L".
bool ends_with_nocase(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && lower(text.substr(text.size() - ending.size())) == lower(ending);
}

// US dollars per unit of the quote currency, and the pair that gives it.
struct Conversion {
    std::string pair;  // "GBPUSD=X"; "" for US dollars
    // Minor units per major unit of the quote currency: with a divisor of 100, a pair close of
    // 1.25 gives 0.0125 dollars per minor unit.
    double divisor = 1.0;
};

// Currencies unknown to major_of pass through upper-cased with a divisor of 1, giving a pair named
// after the code itself.
Conversion conversion(std::string_view currency) {
    if (currency == "USD") return {};
    Major m = major_of(currency);
    return {m.code + "USD=X", m.per_major};
}

// The last two closes of a ticker's answer, judged: the last must be a positive finite number.
struct Closes2 {
    double last = 0.0;
    std::optional<double> previous;
};

// Only the last close is judged here; the previous one is checked when the quote is built, and a
// single close leaves it empty.
std::optional<Closes2> last_two(const market_data::Closes& table, const std::string& ticker) {
    const yahoo_chart::Series* s = table.series(ticker);
    if (!s || s->closes.empty()) return std::nullopt;
    Closes2 out;
    out.last = s->closes.back();
    if (!(std::isfinite(out.last) && out.last > 0)) return std::nullopt;
    if (s->closes.size() >= 2) out.previous = s->closes[s->closes.size() - 2];
    return out;
}

// Six significant digits: a token priced in millionths of a dollar keeps its shape, which six
// decimal places would flatten into steps.
double significant(double x, int digits) {
    if (!std::isfinite(x)) return x;
    // Round-trips through a %g string: 0.00001234567 at six digits becomes 1.23457e-05.
    return std::strtod(fmt::format("{:.{}g}", x, digits).c_str(), nullptr);
}

// A priced ticker's closes in its quote currency, taken from the answer or, failing that, from the
// ticker's ending.
struct Found {
    double last = 0.0;
    std::optional<double> previous;
    std::string currency;
};

std::string joined(const std::vector<std::string>& parts) { return join(parts, ", "); }

// Arguments are evaluated even when verbose is off, since they are built before the call.
template <class... Args>
void log(bool verbose, fmt::format_string<Args...> format, Args&&... args) {
    if (verbose) say(format, std::forward<Args>(args)...);
}

}  // namespace

// Skips blank and # lines; the first comma or tab splits symbol from ticker and the ticker stops
// at the next one, so "ABC, ABC.L ,note" maps ABC to ABC.L, and a later line for the same symbol
// wins.
Overrides parse_overrides(std::string_view text) {
    // A leading UTF-8 byte-order mark would otherwise become part of the first symbol.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Overrides out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        std::size_t cut = line.find_first_of(",\t");
        if (cut == std::string_view::npos) continue;
        std::string_view symbol = trim(line.substr(0, cut));
        std::string_view rest = line.substr(cut + 1);
        std::string_view ticker = trim(rest.substr(0, rest.find_first_of(",\t")));
        if (symbol.empty() || ticker.empty()) continue;
        out[std::string(symbol)] = std::string(ticker);
    }
    return out;
}

// Read afresh on every call, so an edited overrides file takes effect at the next fetch; a missing
// or unreadable file means no overrides.
Overrides load_overrides() {
    fs::path file = workspace::DEFAULT().path(OVERRIDES_FILE);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return {};
    try {
        return parse_overrides(read_file(file));
    } catch (const std::exception&) {
        return {};
    }
}

// The account currency is upper-cased before matching; no match gives an empty suffix, which turns
// off the home-listing candidate.
std::string_view home_suffix(std::string_view account_currency) {
    for (const auto& [code, suffix] : HOME_SUFFIX)
        if (upper(account_currency) == code) return suffix;
    return "";
}

// Priority: an override gives exactly one ticker, then the first alias entry, then crypto as
// symbol-USD, then home listing before bare symbol. With home ".L", stream "STOCK" and symbol
// "ABC" the result is {"ABC.L", "ABC"}; an alias whose candidates are all empty leaves the symbol
// unresolved.
std::vector<std::string> candidates(const std::string& symbol, const Overrides& overrides, std::string_view stream,
                                    std::string_view home) {
    if (symbol.empty()) return {};
    if (auto it = overrides.find(symbol); it != overrides.end()) return {it->second};
    for (const Alias& a : SYMBOL_MAP) {
        if (a.symbol != symbol) continue;
        std::vector<std::string> out;
        for (std::string_view c : a.candidates)
            if (!c.empty()) out.emplace_back(c);
        return out;
    }
    if (stream == "CRYPTO") return {symbol + "-USD"};
    if (!home.empty() && stream != "CFD" && symbol.find('.') == std::string::npos)
        return {symbol + std::string(home), symbol};
    return {symbol};
}

// Only the first candidate, with no fallback to the rest; history uses this, so sparklines never
// try the bare symbol after a home listing.
std::optional<std::string> yahoo_ticker(const std::string& symbol, const Overrides& overrides, std::string_view stream,
                                        std::string_view home) {
    auto all = candidates(symbol, overrides, stream, home);
    if (all.empty()) return std::nullopt;
    return all.front();
}

// Codes are matched exactly against the minor-unit table; anything else is trimmed, upper-cased
// and taken as its own major with factor 1.
Major major_of(std::string_view currency) {
    for (const MinorUnit& m : MINOR_UNITS)
        if (currency == m.code) return {std::string(m.major), m.per_major};
    return {upper(trim(currency)), 1.0};
}

// The first matching ending in table order wins; a ticker matching none is taken as US dollars.
std::string currency_of(std::string_view ticker) {
    for (const auto& [ending, currency] : ENDINGS)
        if (ends_with_nocase(ticker, ending)) return std::string(currency);
    return "USD";
}

double unit_multiplier(std::string_view symbol) {
    for (const auto& [s, m] : MULTIPLIERS)
        if (s == symbol) return m;
    return 1.0;
}

// Keeps only quotes stamped within the lifetime, restricted to the given symbols when a list is
// passed.
Json cached(const std::optional<std::vector<std::string>>& symbols, double lifetime) {
    double now = now_epoch();
    Json out = Json::object();
    const Json quotes = limited(read_quotes(), symbols);
    for (const auto& [symbol, q] : quotes.items())
        if (fresh(num(q, "cached_epoch").value_or(0.0), now, lifetime)) out[symbol] = q;
    return out;
}

// Stamps that are missing, not positive or in the future are ignored; an oldest valid stamp 600
// seconds back gives 10.0.
std::optional<double> cache_age_minutes(const std::optional<std::vector<std::string>>& symbols) {
    double now = now_epoch();
    std::optional<double> oldest;
    const Json quotes = limited(read_quotes(), symbols);
    for (const auto& [symbol, q] : quotes.items()) {
        auto stamp = num(q, "cached_epoch");
        if (!stamp || *stamp <= 0 || *stamp > now) continue;
        if (!oldest || *stamp < *oldest) oldest = *stamp;
    }
    if (!oldest) return std::nullopt;
    return (now - *oldest) / 60.0;
}

Priced fetch(const Streams& streams, const FetchOptions& options) {
    Priced out;
    const bool verbose = options.verbose;
    if (streams.empty()) return out;
    const Overrides overrides = load_overrides();
    std::map<std::string, std::vector<std::string>> tried;
    // Keyed by symbol, so every later step walks symbols in sorted order.
    for (const auto& [symbol, stream] : streams) tried[symbol] = candidates(symbol, overrides, stream, options.home);

    // 1. The cache serves when every symbol has a fresh quote from one of its own tickers, so an
    //    override written since, or another account's listing of the same code, is fetched anew.
    if (!options.refresh) {
        std::vector<std::string> wanted;
        for (const auto& [symbol, stream] : streams) wanted.push_back(symbol);
        // A single symbol without a matching fresh hit sends the whole set to the network, not
        // just that symbol.
        Json hits = cached(wanted);
        bool all = true;
        double oldest = now_epoch();
        for (const auto& [symbol, ts] : tried) {
            auto it = hits.find(symbol);
            // The cached quote's `yahoo` ticker must still be among the symbol's current
            // candidates, so a changed override or home suffix invalidates it.
            if (it == hits.end() || std::find(ts.begin(), ts.end(), str(*it, "yahoo")) == ts.end()) {
                all = false;
                break;
            }
            oldest = std::min(oldest, num(*it, "cached_epoch").value_or(oldest));
        }
        if (all) {
            log(verbose, "  Using cached prices from {} min ago (--refresh to force an update).",
                static_cast<long>((now_epoch() - oldest) / 60.0));
            // Cached quotes keep their `cached_epoch` field, and `missing` stays empty on this
            // path.
            out.quotes = std::move(hits);
            return out;
        }
    }

    // 3-4. Every candidate of every symbol, once.
    std::vector<std::string> unresolved;
    // A set, so a ticker shared by several symbols is requested once.
    std::set<std::string> tickers;
    for (const auto& [symbol, ts] : tried) {
        if (ts.empty()) unresolved.push_back(symbol);
        tickers.insert(ts.begin(), ts.end());
    }
    log(verbose, "  Fetching {} tickers from Yahoo Finance...", tickers.size());
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

    // 5. The batch.
    std::map<std::string, Found> priced;
    std::map<std::string, std::string> failed;  // ticker -> why
    // Records a ticker as priced or failed; a later success erases the earlier failure, so a retry
    // that works clears a batch error.
    auto judge = [&](const market_data::Closes& table, const std::string& ticker) {
        auto closes = last_two(table, ticker);
        if (!closes) {
            auto why = table.failed.find(ticker);
            failed[ticker] = why != table.failed.end() ? why->second : "no usable close";
            return false;
        }
        // The answer's own currency when it names one: a London line may be quoted in US
        // dollars or pounds rather than pence. The ending table is the fallback.
        std::string currency = table.currency(ticker);
        if (currency.empty()) currency = currency_of(ticker);
        priced[ticker] = Found{closes->last, closes->previous, currency};
        failed.erase(ticker);
        return true;
    };
    market_data::Request batch;
    batch.tickers.assign(tickers.begin(), tickers.end());
    // The batch never gets more time than the whole budget.
    batch.deadline = std::min(BATCH_LIMIT, options.budget);
    market_data::Closes table = market_data::download(batch);
    for (const std::string& t : tickers) judge(table, t);
    log(verbose, "  Batch returned {} of {} in {:.1f}s.", priced.size(), tickers.size(), elapsed());

    // 6. Single retries for the symbols the batch left unpriced, inside the budget.
    std::vector<std::string> retry;
    // Only symbols with no priced candidate are retried, and all their candidates go in,
    // deduplicated in first-seen order.
    for (const auto& [symbol, ts] : tried) {
        if (std::any_of(ts.begin(), ts.end(), [&](const std::string& t) { return priced.count(t) > 0; })) continue;
        for (const std::string& t : ts)
            if (std::find(retry.begin(), retry.end(), t) == retry.end()) retry.push_back(t);
    }
    if (!retry.empty()) log(verbose, "  Retrying {} individually...", retry.size());
    for (std::size_t k = 0; k < retry.size(); ++k) {
        // The budget is checked before each retry, but a retry started with 0.3 s left still gets
        // a 1 s deadline.
        double left = options.budget - elapsed();
        if (left <= 0) {
            log(verbose, "  Time budget of {}s reached; stopping with {} priced.", static_cast<long>(options.budget),
                priced.size());
            break;
        }
        market_data::Request one;
        one.tickers = {retry[k]};
        one.deadline = std::min(RETRY_LIMIT, std::max(1.0, left));
        judge(market_data::download(one), retry[k]);
        if ((k + 1) % 10 == 0) log(verbose, "    {}/{}...", k + 1, retry.size());
    }

    // 7. Nothing at all: the cache stays as it was.
    if (priced.empty()) {
        log(verbose, "  No prices were returned at all. The usual causes: no internet connection, a firewall "
                     "blocking Yahoo Finance, or the service refusing this machine for a while.");
        if (!failed.empty()) log(verbose, "  {}: {}", failed.begin()->first, failed.begin()->second);
        for (const auto& [symbol, ts] : tried)
            out.missing[symbol] = ts.empty() ? "no Yahoo Finance ticker is known for it"
                                             : "no price reached this build from Yahoo Finance";
        return out;
    }

    // 8. One pair per quote currency.
    std::map<std::string, double> usd_per;  // quote currency -> US dollars per unit
    // Seeded so US-dollar quotes need no pair download.
    usd_per["USD"] = 1.0;
    std::map<std::string, Conversion> pairs;
    // emplace keeps one entry per currency however many tickers share it.
    for (const auto& [ticker, f] : priced)
        if (f.currency != "USD") pairs.emplace(f.currency, conversion(f.currency));
    if (!pairs.empty()) {
        market_data::Request fx;
        for (const auto& [code, c] : pairs) fx.tickers.push_back(c.pair);
        // The currency download has its own deadline, outside the time budget.
        fx.deadline = RETRY_LIMIT;
        market_data::Closes rates = market_data::download(fx);
        for (const auto& [code, c] : pairs) {
            auto closes = last_two(rates, c.pair);
            if (!closes) {
                log(verbose, "    could not price {}: {}", code, rates.failed.count(c.pair) ? "FetchError" : "NoData");
                continue;
            }
            // A pair that fails leaves its currency out of usd_per, so its symbols are marked
            // missing below.
            usd_per[code] = closes->last / c.divisor;
            log(verbose, "    {} -> USD at {:.6g}", code, usd_per[code]);
        }
    }

    // 9. Each symbol's first priced candidate, in US dollars.
    const std::string asof = iso_utc(now_epoch());
    for (const auto& [symbol, ts] : tried) {
        if (ts.empty()) {
            out.missing[symbol] = "no Yahoo Finance ticker is known for it";
            continue;
        }
        // Candidate order decides: a priced home listing is preferred over a priced bare symbol.
        auto hit = std::find_if(ts.begin(), ts.end(), [&](const std::string& t) { return priced.count(t) > 0; });
        if (hit == ts.end()) {
            out.missing[symbol] = fmt::format("Yahoo Finance gave no usable price for {}", joined(ts));
            continue;
        }
        if (hit != ts.begin()) log(verbose, "  {}: {} had no data, using {} instead.", symbol, ts.front(), *hit);
        const Found& f = priced[*hit];
        auto rate = usd_per.find(f.currency);
        if (rate == usd_per.end()) {
            // The first three characters of the pair are the major currency code.
            std::string code(conversion(f.currency).pair.substr(0, 3));
            out.missing[symbol] = fmt::format("no rate from {} to US dollars could be fetched", code);
            continue;
        }
        // prev_close uses today's rate, while day_pct comes from the native closes: last 110 and
        // previous 100 give 10.
        double usd = f.last * rate->second;
        bool has_previous = f.previous && std::isfinite(*f.previous) && *f.previous > 0;
        out.quotes[symbol] = Json{
            {"yahoo", *hit},
            {"price_native", f.last},
            {"currency", f.currency},
            {"price_usd", usd},
            {"prev_close", has_previous ? Json(*f.previous * rate->second) : Json(nullptr)},
            {"day_pct", has_previous ? Json(round2((f.last - *f.previous) / *f.previous * 100.0)) : Json(nullptr)},
            {"unit_multiplier", unit_multiplier(symbol)},
            {"asof", asof},
        };
    }

    // 10. Merge into the cache. A ticker with a close whose currency had no rate is not "failed".
    std::vector<std::string> failed_list;
    for (const auto& [ticker, why] : failed)
        if (!priced.count(ticker)) failed_list.push_back(ticker);
    // Only quotes that reached US dollars are stored; the cache stamps each with the current time.
    store(out.quotes, unresolved, failed_list);

    // 11.
    log(verbose, "  Priced {} of {} in {:.1f}s.", out.quotes.size(), streams.size(), elapsed());
    // The names of missing symbols are printed only in verbose mode; callers see them in `missing`
    // either way.
    if (verbose && !out.missing.empty()) {
        std::vector<std::string> names;
        for (const auto& [symbol, why] : out.missing) names.push_back(symbol);
        say("  No price for: {}", joined(names));
        say("  Excluded from valuations, not counted as zero.");
        say("  To fix, add lines to ticker_overrides.csv:  ETORO_TICKER,YAHOO_TICKER");
    }
    return out;
}

Sparks history(const Streams& streams, const FetchOptions& options, int points) {
    const bool verbose = options.verbose;
    fs::path file = workspace::DEFAULT().path(HISTORY_FILE);
    if (!options.refresh) {
        // The cache serves only when it is younger than its lifetime and holds a key for every
        // requested symbol; it then returns every stored series, even ones not asked for, and
        // skips non-numeric values.
        if (std::optional<Json> cache = read_json(file)) {
            const Json& series = datamap::at(*cache, "series");
            bool young = fresh(num(*cache, "fetched_epoch").value_or(0.0), now_epoch(), HISTORY_LIFETIME);
            bool covers = series.is_object() &&
                          std::all_of(streams.begin(), streams.end(), [&](const auto& s) { return series.contains(s.first); });
            if (young && covers) {
                Sparks out;
                for (const auto& [symbol, values] : series.items()) {
                    if (!values.is_array()) continue;
                    std::vector<double> line;
                    for (const Json& v : values)
                        if (auto x = num(v)) line.push_back(*x);
                    out[symbol] = std::move(line);
                }
                log(verbose, "  Using cached history for {} holdings.", streams.size());
                return out;
            }
        }
    }

    // Symbols without a ticker are skipped, and symbols sharing a ticker share one series.
    const Overrides overrides = load_overrides();
    std::map<std::string, std::string> ticker_of;
    std::set<std::string> tickers;
    for (const auto& [symbol, stream] : streams)
        if (auto t = yahoo_ticker(symbol, overrides, stream, options.home)) {
            ticker_of[symbol] = *t;
            tickers.insert(*t);
        }
    if (tickers.empty()) return {};

    log(verbose, "  Fetching 6-month history for {} holdings...", ticker_of.size());
    const auto started = std::chrono::steady_clock::now();
    market_data::Request request;
    request.tickers.assign(tickers.begin(), tickers.end());
    request.period = "6mo";
    request.adjusted = true;
    request.deadline = std::min(BATCH_LIMIT, options.budget);
    market_data::Closes table = market_data::download(request);
    // No series at all returns empty and leaves the history file as it was.
    if (table.tickers().empty()) {
        log(verbose, "  History unavailable ({}). Sparklines skipped.", table.failed.empty() ? "NoData" : "FetchError");
        return {};
    }

    Sparks out;
    int step_target = std::max(points, 1);
    for (const auto& [symbol, ticker] : ticker_of) {
        const yahoo_chart::Series* s = table.series(ticker);
        // Under eight closes a symbol gets no sparkline; after sampling, lines under four points
        // are dropped, so points of 1 gives one value per symbol and no sparklines.
        if (!s || s->closes.size() < 8) continue;
        // 126 closes at 30 points give a step of 4 and 32 values at indices 0, 4, …, 124, so a
        // line can exceed the point count.
        std::size_t step = std::max<std::size_t>(1, s->closes.size() / static_cast<std::size_t>(step_target));
        std::vector<double> line;
        for (std::size_t k = 0; k < s->closes.size(); k += step) line.push_back(significant(s->closes[k], 6));
        if (line.size() >= 4) out[symbol] = std::move(line);
    }
    log(verbose, "  Got {} of {} in {:.1f}s.", out.size(), ticker_of.size(),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    Json series = Json::object();
    for (const auto& [symbol, line] : out) series[symbol] = line;
    try {
        // The file is replaced by this fetch's series alone, with a new stamp; a failed write only
        // means refetching next time.
        write_file_atomic(file, Json{{"fetched_epoch", now_epoch()}, {"series", std::move(series)}}.dump());
    } catch (const std::exception&) {
    }
    return out;
}

// Nothing for a non-object quotes map, non-finite units, an unknown symbol or a price that is not
// positive; 10 units at 2.5 dollars with multiplier 1 give 25, and zero units give 0.
std::optional<double> value(double units, const std::string& symbol, const Json& quotes) {
    if (!quotes.is_object() || !std::isfinite(units)) return std::nullopt;
    auto it = quotes.find(symbol);
    if (it == quotes.end()) return std::nullopt;
    auto price = num(*it, "price_usd");
    if (!price || !(*price > 0)) return std::nullopt;
    double usd = units * unit_multiplier(symbol) * *price;
    if (!std::isfinite(usd)) return std::nullopt;
    return usd;
}

namespace {

// Exit status 1 when no account is loaded or nothing was priced.
int run(bool refresh) {
    accounts::Loaded loaded = accounts::load_all();
    if (!loaded.ledger) {
        say("No account is loaded. Upload a statement on the Accounts page first.");
        return 1;
    }
    Streams streams = portfolio::open_streams(*loaded.ledger);
    FetchOptions options;
    options.refresh = refresh;
    options.home = std::string(home_suffix(loaded.ledger->currency));
    Priced priced = fetch(streams, options);
    if (priced.quotes.empty()) return 1;

    std::vector<std::pair<std::string, const Json*>> rows;
    for (const auto& [symbol, q] : priced.quotes.items()) rows.emplace_back(symbol, &q);
    // Most expensive first; the stable sort keeps tied prices in the quotes' iteration order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return num(*a.second, "price_usd").value_or(0.0) > num(*b.second, "price_usd").value_or(0.0);
    });
    say("{:<10}{:<14}{:>13}{:>6}{:>13}", "symbol", "yahoo", "price", "ccy", "USD");
    for (const auto& [symbol, q] : rows) {
        double native = num(*q, "price_native").value_or(0.0);
        // Six significant digits, with the thousands grouped.
        int places = native == 0.0 ? 0 : std::max(0, 5 - static_cast<int>(std::floor(std::log10(std::fabs(native)))));
        say("{:<10}{:<14}{:>13}{:>6}{:>13}", symbol, str(*q, "yahoo"), grouped(native, places), str(*q, "currency"),
            grouped(num(*q, "price_usd").value_or(0.0), 4));
    }
    return 0;
}

}  // namespace

void install_command(CLI::App& root) {
    // Shared so the flag outlives this function: the parser writes it later and the callback reads
    // it then.
    auto refresh = std::make_shared<bool>(false);
    CLI::App& cmd = add_command(root, "live_prices", "Price the loaded account's open positions at today's closes",
                                [refresh] { return run(*refresh); });
    cmd.add_flag("--refresh", *refresh, "ignore the price cache");
}

}  // namespace brelvik::live_prices
