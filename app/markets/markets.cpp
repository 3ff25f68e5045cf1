/*
 * Builds the market-mood record: it reads two fear-and-greed feeds, downloads two years of
 * adjusted closes for the configured areas and extra tickers, and derives per-area returns,
 * moving-average gaps, distance from the year's high, volatility, trend labels, and VIX and
 * breadth gauges. run joins these through a JSON cache file. A young cached record marked ok is
 * returned as it is; otherwise each source is fetched, each failing into its own error field.
 * Parts that failed are held over from the previous record while it is young enough, and the
 * result is written back unless every source failed. Exposure by area, from holdings that
 * local_holdings can read out of the portfolio database, is added on each return but never cached.
 */
#include "markets/markets.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "feeds/market_data.hpp"
#include "tax/taxdb.hpp"

namespace fs = std::filesystem;

namespace brelvik::markets {
namespace {

using datamap::at;
using datamap::num;
using datamap::str;


// The headers CNN's data service answers only with: a page of CNN's own as the referrer.
fetch::Headers feed_headers() {
    // The referrer comes from the same address lookup as CNN's service; fetch_crypto_fng sends
    // these headers as well.
    return {{"Referer", fetch::address("cnn", "/")}, {"Accept", "application/json"}};
}

// An empty input stays empty, so or_null later writes null instead of a number.
std::optional<double> round1(std::optional<double> x) {
    if (!x) return std::nullopt;
    return round_to(*x, 1);
}

Json or_null(std::optional<double> x) { return x ? Json(*x) : Json(nullptr); }

// "extreme fear" -> "Extreme Fear": each word's first letter upper case, the rest lower.
std::string capitalised(std::string_view text) {
    // Lowering first makes "EXTREME FEAR" come out as "Extreme Fear" too. Only spaces start a new
    // word, so "greed/fear" becomes "Greed/fear".
    std::string out = lower(text);
    bool start = true;
    for (char& c : out) {
        if (c == ' ') {
            start = true;
        } else if (start) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            start = false;
        }
    }
    return out;
}

// A figure the feeds write as a number or as text holding one.
std::optional<double> figure(const Json& j) {
    if (auto n = num(j)) return n;
    if (j.is_string()) return read_number(j.get_ref<const std::string&>());
    return std::nullopt;
}

// Fractions of a second are dropped by the cast. The iso form sorts as text, while the other form
// is for reading.
std::string local_stamp(double epoch, bool iso) {
    return dates::local_time(static_cast<std::time_t>(epoch), iso ? "%Y-%m-%d %H:%M" : "%d %b %Y, %H:%M");
}

// The epoch is floored to whole seconds, then to a UTC day; for example, 86399.5 gives the first
// day of the epoch.
Date utc_date(double epoch) {
    auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(
        static_cast<long long>(std::floor(epoch)))));
    return Date(day);
}

// Needs 0 < count <= v.size(); area_stats checks the size before calling, with counts of 200 and
// 50.
double mean_of_last(const std::vector<double>& v, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = v.size() - count; i < v.size(); ++i) sum += v[i];
    return sum / static_cast<double>(count);
}

std::optional<double> last_value(const Series& s) {
    if (s.closes.empty()) return std::nullopt;
    return s.closes.back();
}

// Fewer day-on-day changes than this in the last 30 days give no volatility.
constexpr std::size_t MIN_VOL_CHANGES = 10;

// Returns the annualised sample standard deviation of simple day-on-day returns over the last 30
// days, in percent. It reads dates.back() and dates.front(), so the series must not be empty;
// area_stats ensures that.
std::optional<double> volatility(const Series& s) {
    const Date asof = s.dates.back();
    const Date window = dates::add_days(asof, -30);
    if (s.dates.front() > window) return std::nullopt;  // the series does not reach back 30 days
    std::vector<double> changes;
    // Walks back from the newest close while its date is after the window start. Each change pairs
    // a close with the one before it, so the oldest change may start from a close on or before the
    // window start. A zero earlier close gives no volatility at all.
    for (std::size_t i = s.dates.size(); i-- > 1 && s.dates[i] > window;) {
        if (s.closes[i - 1] == 0) return std::nullopt;
        changes.push_back(s.closes[i] / s.closes[i - 1] - 1);
    }
    // The minimum of ten changes also keeps the n-1 divisor below at nine or more.
    if (changes.size() < MIN_VOL_CHANGES) return std::nullopt;
    // Closes a year the series itself has: over its last year, or all of it when shorter.
    Date from = std::max(s.dates.front(), dates::add_days(asof, -365));
    long span = dates::days_between(from, asof);
    std::size_t count = 0;
    // Counts only closes dated strictly after from.
    for (std::size_t i = s.dates.size(); i-- > 0 && s.dates[i] > from;) ++count;
    double per_year = static_cast<double>(count) * 365.0 / static_cast<double>(span);
    double m = 0.0;
    for (double c : changes) m += c;
    m /= static_cast<double>(changes.size());
    double ss = 0.0;
    for (double c : changes) ss += (c - m) * (c - m);
    double sd = std::sqrt(ss / static_cast<double>(changes.size() - 1));
    return sd * std::sqrt(per_year) * 100.0;
}

// Stats are copied after the fixed fields; area_stats's keys (price, asof, r1m, r3m, r12m,
// from_high, vs_200dma, vs_50dma, vol30) do not clash with them.
Json area_record(const Area& a, const Json& stats) {
    auto [word, score] = trend_label(stats);
    Json out = {{"label", a.label}, {"ticker", a.ticker}, {"group", a.group}, {"trend", word}, {"score", score}};
    for (const auto& [k, v] : stats.items()) out[k] = v;
    return out;
}

fs::path cache_path() { return workspace::DEFAULT().path(CACHE_FILE); }


// A feed counts as failed when it is not an object or carries an "error" key, which is how
// fetch_cnn and fetch_crypto_fng report failure.
bool failed(const Json& feed) { return !feed.is_object() || feed.contains("error"); }

// A part that failed now is carried over from the previous record while that is young enough,
// with when it was fetched and why it is not fresh.
void hold_over(Json& record, const std::optional<Cached>& cached, double now) {
    // Only a previous record marked ok is used. An age below zero (a clock put back) or beyond
    // HOLD_LIMIT holds nothing over.
    if (!cached || !datamap::yes(cached->data, "ok")) return;
    double age = now - cached->fetched_at;
    if (age < 0 || age > HOLD_LIMIT) return;
    const Json& old = cached->data;
    Json held = Json::object();
    // A part that was already held in the old record keeps its first fetch time, so a repeated
    // hold-over does not look fresher than it is. Otherwise the old record's generation time is
    // used.
    auto keep = [&](const std::string& part, const std::string& why) {
        const Json& before = at(at(old, "held"), part);
        if (before.is_object())
            held[part] = {{"fetched", str(before, "fetched")}, {"fetched_iso", str(before, "fetched_iso")}, {"why", why}};
        else
            held[part] = {{"fetched", str(old, "generated")}, {"fetched_iso", str(old, "generated_iso")}, {"why", why}};
    };
    // A sentiment part is replaced only when it failed now and the old copy did not fail.
    for (const char* part : {"cnn", "crypto"}) {
        if (failed(record[part]) && !failed(at(old, part))) {
            std::string why = str(record[part], "error");
            record[part] = old[part];
            keep(part, why);
        }
    }
    // Areas are held over together with gauges and areas_missing. areas_error is removed so the
    // record reads as complete, and its reason moves to held.areas.why.
    if (record.contains("areas_error") && !datamap::list(old, "areas").empty()) {
        std::string why = str(record, "areas_error");
        record["areas"] = old["areas"];
        record["gauges"] = at(old, "gauges").is_object() ? old["gauges"] : Json::object();
        if (old.contains("areas_missing")) record["areas_missing"] = old["areas_missing"];
        record.erase("areas_error");
        keep("areas", why);
    }
    if (!held.empty()) record["held"] = std::move(held);
}

void write_cache(const Json& record, double now) {
    // Exposure depends on the holdings passed to each call, so it is kept out of the cache; run
    // adds it again on every return.
    Json copy = record;
    copy.erase("exposure");
    try {
        // The data is wrapped with its fetch time, which read_cache_file reads back through
        // read_stamp.
        write_file_atomic(cache_path(), Json{{"fetched_at", now}, {"data", std::move(copy)}}.dump());
    } catch (const std::exception& e) {
        // The next build fetches again; the page does not depend on the file.
        log_line("  Could not write {}: {}", CACHE_FILE, e.what());
    }
}

}  // namespace

// True only for a feed that did not fail and has a numeric score.
bool scored(const Json& feed) {
    return feed.is_object() && !feed.contains("error") && datamap::num(feed, "score").has_value();
}

// Example: a FetchError whose message is longer than n bytes gives its kind, ": ", then the first
// n bytes, cut on a UTF-8 boundary.
std::string failure_text(const std::exception& e, std::size_t n) { return kind_of(e) + ": " + truncate_utf8(e.what(), n); }

Json error_record(const std::exception& e) { return Json{{"error", failure_text(e)}}; }

// Every exception, including a missing score, becomes an {"error": ...} object, so run never sees
// this feed throw.
Json fetch_cnn(int timeout) {
    try {
        Json j = fetch::get_json(fetch::address(CNN_SERVICE, CNN_PATH), feed_headers(), timeout);
        const Json& fg = at(j, "fear_and_greed");
        auto score = num(fg, "score");
        if (!score)
            throw ValueError("CNN's answer holds no Fear & Greed score; the service may have changed its format.");
        Json out = {{"score", round_to(*score, 1)},
                    {"rating", capitalised(str(fg, "rating"))},
                    {"prev_close", or_null(round1(num(fg, "previous_close")))},
                    {"prev_week", or_null(round1(num(fg, "previous_1_week")))},
                    {"prev_month", or_null(round1(num(fg, "previous_1_month")))},
                    {"prev_year", or_null(round1(num(fg, "previous_1_year")))}};
        const Json& stamp = at(fg, "timestamp");
        // A text timestamp is kept as it is, a numeric one is written as its JSON text, and
        // anything else gives an empty text.
        out["asof"] = stamp.is_string() ? stamp.get<std::string>() : stamp.is_number() ? stamp.dump() : "";
        Json components = Json::array();
        // Components follow CNN_INPUTS order, and an input with no numeric score is left out.
        for (const auto& [key, label] : CNN_INPUTS) {
            const Json& input = at(j, key);
            auto s = num(input, "score");
            if (!s) continue;
            components.push_back({{"label", label}, {"score", round_to(*s, 1)}, {"rating", capitalised(str(input, "rating"))}});
        }
        out["components"] = std::move(components);
        return out;
    } catch (const std::exception& e) {
        return error_record(e);
    }
}

// Row 0 is taken as the newest, so rows 7 and 29 stand for a week and roughly a month before it.
// Failures become error objects, as in fetch_cnn.
Json fetch_crypto_fng(int timeout) {
    try {
        Json j = fetch::get_json(fetch::address(CRYPTO_SERVICE, CRYPTO_PATH), feed_headers(), timeout);
        const Json& rows = at(j, "data");
        if (!rows.is_array() || rows.empty()) return Json{{"error", "empty response"}};
        auto value = [&](std::size_t i) -> std::optional<double> {
            if (i >= rows.size()) return std::nullopt;
            auto v = figure(at(rows[i], "value"));
            // A value outside 0 to 100 is treated as unreadable, just like one missing.
            if (v && (*v < 0 || *v > 100)) return std::nullopt;
            return v;
        };
        auto score = value(0);
        if (!score) throw ValueError("The crypto index's newest row has no readable value.");
        // The score is rounded to a whole number, while the previous values and the history keep
        // their figures.
        Json out = {{"score", std::llround(*score)}, {"rating", str(rows[0], "value_classification")}};
        out["prev_week"] = rows.size() > 7 ? or_null(value(7)) : Json(nullptr);
        out["prev_month"] = rows.size() > 29 ? or_null(value(29)) : Json(nullptr);
        Json history = Json::array();
        // Walks from the last row to the first, so the history runs oldest first; unreadable rows
        // are skipped.
        for (std::size_t i = rows.size(); i-- > 0;)
            if (auto v = value(i)) history.push_back(*v);
        out["history"] = std::move(history);
        auto stamp = figure(at(rows[0], "timestamp"));
        out["asof"] = stamp ? dates::iso(utc_date(*stamp)) : "";
        return out;
    } catch (const std::exception& e) {
        return error_record(e);
    }
}

// The day is clamped to the target month's length, and year_month arithmetic crosses years. For
// example, 31 March minus one month gives the last day of February, and January minus three months
// gives October of the year before.
Date months_before(const Date& day, int months) {
    auto ym = std::chrono::year_month(day.year(), day.month()) - std::chrono::months(months);
    auto last = std::chrono::year_month_day_last(ym.year(), std::chrono::month_day_last(ym.month())).day();
    return Date(ym.year(), ym.month(), std::min(day.day(), last));
}

// Needs dates sorted ascending. Returns the close of the last date on or before day, or nothing
// when every date is later.
std::optional<double> close_on_or_before(const Series& s, const Date& day) {
    auto it = std::upper_bound(s.dates.begin(), s.dates.end(), day);
    if (it == s.dates.begin()) return std::nullopt;
    return s.closes[static_cast<std::size_t>(it - s.dates.begin() - 1)];
}

// Non-finite closes are dropped together with their dates, as are closes or dates beyond the
// shorter of the two lists; nothing left means no stats.
std::optional<Json> area_stats(const Series& raw) {
    Series s;
    s.dates.reserve(raw.dates.size());
    s.closes.reserve(raw.closes.size());
    for (std::size_t i = 0; i < raw.dates.size() && i < raw.closes.size(); ++i) {
        if (!std::isfinite(raw.closes[i])) continue;
        s.dates.push_back(raw.dates[i]);
        s.closes.push_back(raw.closes[i]);
    }
    if (s.closes.empty()) return std::nullopt;
    const std::size_t n = s.closes.size();
    const double price = s.closes.back();
    const Date asof = s.dates.back();

    // The percentage change since the close on or before the same day that many months back. For
    // example, a price of 110 against 100 then gives 10; a missing or zero close then gives null.
    auto since = [&](int months) -> Json {
        auto then = close_on_or_before(s, months_before(asof, months));
        if (!then || *then == 0) return nullptr;
        return (price / *then - 1) * 100;
    };
    double high = price;
    const Date year_ago = months_before(asof, 12);
    // The high starts at the current price, so from_high is never above zero. It covers closes
    // dated on or after the day twelve months back.
    for (std::size_t i = n; i-- > 0 && s.dates[i] >= year_ago;) high = std::max(high, s.closes[i]);
    // Percent above the mean of the last count closes; it is null when the series holds fewer
    // closes than that, or when the mean is zero.
    auto against = [&](std::size_t count) -> Json {
        if (n < count) return nullptr;
        double m = mean_of_last(s.closes, count);
        if (m == 0) return nullptr;
        return (price / m - 1) * 100;
    };
    Json out = {{"price", price}, {"asof", dates::iso(asof)}, {"r1m", since(1)}, {"r3m", since(3)}, {"r12m", since(12)}};
    out["from_high"] = high > 0 ? Json((price / high - 1) * 100) : Json(nullptr);
    out["vs_200dma"] = against(200);
    out["vs_50dma"] = against(50);
    out["vol30"] = or_null(volatility(s));
    return out;
}

// Three signals each add +1 or -1, except from_high, which adds 0 between -20 and -5; a missing
// signal adds nothing, so the score runs from -3 to 3. Example: vs_200dma 2 (+1), r3m -1 (-1) and
// from_high -8 (0) give 0, which is "mixed".
std::pair<std::string, int> trend_label(const std::optional<Json>& stats) {
    if (!stats) return {"no data", 0};
    int score = 0;
    if (auto v = num(*stats, "vs_200dma")) score += *v > 0 ? 1 : -1;
    if (auto v = num(*stats, "r3m")) score += *v > 0 ? 1 : -1;
    if (auto v = num(*stats, "from_high")) score += *v > -5 ? 1 : *v < -20 ? -1 : 0;
    const char* word = score >= 3 ? "strongly up" : score == 2 ? "up" : score >= -1 ? "mixed" : score == -2 ? "down" : "deeply down";
    return {word, score};
}

// Areas keep AREAS order. A ticker with no series, or whose series yields no stats, is skipped
// here and reported by fetch_areas as missing.
Json areas_from(const std::map<std::string, Series, std::less<>>& by_ticker) {
    Json areas = Json::array();
    for (const Area& a : AREAS) {
        auto it = by_ticker.find(a.ticker);
        if (it == by_ticker.end()) continue;
        if (auto stats = area_stats(it->second)) areas.push_back(area_record(a, *stats));
    }
    Json gauges = Json::object();
    auto series = [&](std::string_view t) -> const Series* {
        auto it = by_ticker.find(t);
        return it == by_ticker.end() || it->second.closes.empty() ? nullptr : &it->second;
    };
    const Series* vix = series("^VIX");
    const Series* vix3m = series("^VIX3M");
    // A spot VIX above the three-month VIX is reported as backwardation. The series lambda has
    // already ruled out empty closes, so both last values exist.
    if (vix && vix3m) {
        double spot = *last_value(*vix), three = *last_value(*vix3m);
        if (spot != 0 && three != 0)
            gauges["vix"] = {{"spot", round_to(spot, 2)},
                             {"three_month", round_to(three, 2)},
                             {"spread", round_to(three - spot, 2)},
                             {"state", spot > three ? "backwardation - stress" : "contango - calm"}};
    }
    const Series* rsp = series("RSP");
    const Series* spy = series("SPY");
    if (rsp && spy) {
        // Three calendar months before the later series' last close, on each series' own days.
        Date then_day = months_before(std::min(rsp->dates.back(), spy->dates.back()), 3);
        auto rsp_then = close_on_or_before(*rsp, then_day), spy_then = close_on_or_before(*spy, then_day);
        double rsp_now = rsp->closes.back(), spy_now = spy->closes.back();
        if (rsp_then && spy_then && *rsp_then != 0 && *spy_then != 0 && spy_now != 0) {
            double change = ((rsp_now / spy_now) / (*rsp_then / *spy_then) - 1) * 100;
            gauges["breadth"] = {{"change_3m", round_to(change, 2)},
                                 {"state", change > 0 ? "broadening - the average stock is winning"
                                                      : "narrowing - a few megacaps are carrying it"}};
        }
    }
    return Json{{"areas", std::move(areas)}, {"gauges", std::move(gauges)}};
}

// Requests every area ticker plus the extras: two years of adjusted closes, under the caller's
// deadline. A FetchError is thrown only when no ticker came back at all; partial failures surface
// in "missing".
Json fetch_areas(const AreasOptions& options, const Log& log) {
    market_data::Request request;
    for (const Area& a : AREAS) request.tickers.emplace_back(a.ticker);
    for (std::string_view t : EXTRAS) request.tickers.emplace_back(t);
    request.period = "2y";
    request.adjusted = true;
    request.deadline = options.deadline;
    if (log) log(fmt::format("Fetching {} market series...", request.tickers.size()));
    market_data::Closes closes = market_data::download(request);
    if (closes.tickers().empty()) {
        std::string why = "Yahoo returned no market history.";
        // Only the first entry of closes.failed, in its own order, goes into the reason.
        if (!closes.failed.empty())
            why += fmt::format(" {}: {}", closes.failed.begin()->first, closes.failed.begin()->second);
        throw FetchError(why);
    }
    std::map<std::string, Series, std::less<>> by_ticker;
    for (const std::string& t : closes.tickers()) {
        const yahoo_chart::Series* s = closes.series(t);
        by_ticker[t] = Series{s->dates, s->closes};
    }
    Json out = areas_from(by_ticker);
    Json missing = Json::array();
    // An area with no record is listed with its download failure, or, if it downloaded but gave no
    // stats, with the fallback text.
    for (const Area& a : AREAS) {
        bool shown = std::any_of(out["areas"].begin(), out["areas"].end(),
                                 [&](const Json& r) { return str(r, "ticker") == a.ticker; });
        if (shown) continue;
        auto it = closes.failed.find(std::string(a.ticker));
        missing.push_back({{"label", a.label}, {"why", it != closes.failed.end() ? it->second : "no closes came back"}});
    }
    out["missing"] = std::move(missing);
    return out;
}

// The fixed HOLDING_AREAS table wins. After it comes the symbol's stream: CRYPTO maps to Bitcoin,
// SHARES to United States, and anything else, including an unknown symbol, to Unmapped.
std::string area_of(const std::string& symbol, const Streams& streams) {
    for (const auto& [s, area] : HOLDING_AREAS)
        if (s == symbol) return std::string(area);
    auto it = streams.find(symbol);
    std::string stream = it == streams.end() ? "" : it->second;
    if (stream == "CRYPTO") return "Bitcoin";
    if (stream == "SHARES") return "United States";
    return "Unmapped";
}

// Only positive values count. Each area's values are summed in first-seen order, then
// stable-sorted largest first, so ties keep first-seen order. pct is left unrounded.
Json exposure(const Holdings& holdings, const Streams& streams) {
    double total = 0.0;
    for (const auto& [symbol, value] : holdings)
        if (value > 0) total += value;
    Json out = Json::array();
    // A total of zero, or NaN, fails this test and gives an empty list.
    if (!(total > 0)) return out;
    std::vector<std::pair<std::string, double>> areas;  // in the order first met
    for (const auto& [symbol, value] : holdings) {
        if (!(value > 0)) continue;
        std::string area = area_of(symbol, streams);
        auto it = std::find_if(areas.begin(), areas.end(), [&](const auto& p) { return p.first == area; });
        if (it == areas.end()) areas.emplace_back(area, value);
        else it->second += value;
    }
    std::stable_sort(areas.begin(), areas.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [area, value] : areas)
        out.push_back({{"area", area}, {"value", round_to(value, 2)}, {"pct", value / total * 100}});
    return out;
}

// No database file gives has_database false. A file that cannot be read gives true with no
// holdings, so the page can tell the two cases apart.
Local local_holdings() {
    Local out;
    fs::path db = workspace::DEFAULT().path("portfolio.sqlite");
    std::error_code ec;
    if (!fs::is_regular_file(db, ec)) return out;
    out.has_database = true;
    try {
        sqlite::Connection connection(db, sqlite::Open::ReadOnly);
        Local read;
        read.has_database = true;
        for (const taxdb::Holding& h : taxdb::holdings(connection)) {
            // Values are cost bases keyed by symbol; a later holding with the same symbol
            // overwrites an earlier one.
            read.holdings[h.symbol] = h.cost_base;
            read.streams[h.symbol] = upper(h.asset_class) == "CRYPTO" ? "CRYPTO" : "SHARES";
        }
        return read;
    } catch (const std::exception&) {
        // A database being rebuilt or damaged leaves the page without weights, said on the page.
        log_fault("Reading open positions for the markets page", std::current_exception());
        return out;
    }
}

// Accepts a number, text made only of digits and dots, or an ISO date-time of the form date, T or
// space, HH:MM, optional :SS and fraction, then Z, ±HH:MM or no zone, which means local time. The
// result is in epoch seconds.
std::optional<double> read_stamp(const Json& value) {
    if (auto n = num(value)) return n;
    if (!value.is_string()) return std::nullopt;
    std::string_view text = trim(value.get_ref<const std::string&>());
    // The character check stops text such as "2024-01-02" from being taken as whatever number
    // read_number finds in it.
    if (auto n = read_number(text); n && text.find_first_not_of("0123456789.") == std::string_view::npos) return n;
    auto day = dates::parse_iso_prefix(text);
    // Needs at least the sixteen characters of date, separator, hours, colon and minutes.
    if (!day || text.size() < 16 || (text[10] != 'T' && text[10] != ' ')) return std::nullopt;
    auto two = [&](std::size_t at) -> std::optional<int> {
        if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
            !std::isdigit(static_cast<unsigned char>(text[at + 1])))
            return std::nullopt;
        return (text[at] - '0') * 10 + (text[at + 1] - '0');
    };
    auto hh = two(11), mm = two(14);
    if (!hh || !mm || text[13] != ':' || *hh > 23 || *mm > 59) return std::nullopt;
    int ss = 0;
    std::size_t rest = 16;
    if (rest < text.size() && text[rest] == ':') {
        auto s = two(rest + 1);
        // 60 is allowed for a leap second.
        if (!s || *s > 60) return std::nullopt;
        ss = *s;
        rest += 3;
        // Fraction digits are skipped, not added to the seconds.
        if (rest < text.size() && text[rest] == '.')
            for (++rest; rest < text.size() && std::isdigit(static_cast<unsigned char>(text[rest]));) ++rest;
    }
    double seconds = static_cast<double>(std::chrono::sys_days(*day).time_since_epoch().count()) * 86400.0 +
                     *hh * 3600.0 + *mm * 60.0 + ss;
    std::string_view zone = text.substr(rest);
    if (zone == "Z" || zone == "z") return seconds;
    if (zone.empty()) {
        // The owner's local time: today's offset from UTC, which may be an hour out across a
        // change of summer time; a cache's age does not need more.
        std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        localtime_r(&t, &local);
        return seconds - static_cast<double>(local.tm_gmtoff);
    }
    // Only the ±HH:MM form is accepted; "+1000" or "+10" gives nothing. For example, +10:00
    // subtracts 36000 seconds.
    if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        auto oh = two(rest + 1), om = two(rest + 4);
        if (!oh || !om) return std::nullopt;
        double offset = *oh * 3600.0 + *om * 60.0;
        return zone[0] == '+' ? seconds - offset : seconds + offset;
    }
    return std::nullopt;
}

double epoch_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A missing file, an unreadable stamp, or data that is not a non-empty object all count as no
// cache.
std::optional<Cached> read_cache_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    try {
        Json j = Json::parse(read_file(file));
        auto stamp = read_stamp(at(j, "fetched_at"));
        const Json& data = at(j, "data");
        if (!stamp || !data.is_object() || data.empty()) return std::nullopt;
        return Cached{*stamp, data};
    } catch (const std::exception&) {
        // A file that is not JSON is a damaged cache: fetched again and rewritten.
        return std::nullopt;
    }
}

// Applies the same age rules as run's cache check, without its test of "ok".
std::optional<Json> young_data(const std::optional<Cached>& cached, double lifetime, double now) {
    if (!cached) return std::nullopt;
    double age = now - cached->fetched_at;
    if (age < 0 || age > lifetime) return std::nullopt;
    return cached->data;
}

// refresh skips the cache read's use but not the read itself, so hold_over can still fall back on
// the previous record.
Json run(const RunOptions& options) {
    Log log = options.log ? options.log : Log([](const std::string& line) { say("  {}", line); });
    const double now = epoch_seconds();
    std::optional<Cached> cached = read_cache_file(cache_path());

    // Exposure is added to cached and fresh records alike, and only when holdings were given and
    // are not empty.
    auto with_exposure = [&](Json record) {
        if (options.holdings && !options.holdings->empty())
            record["exposure"] = exposure(*options.holdings, options.streams);
        return record;
    };

    if (!options.refresh && cached) {
        double age = now - cached->fetched_at;
        // A stamp in the future (a clock put back) is expired, as is a record of a total failure.
        if (age >= 0 && age <= LIFETIME && datamap::yes(cached->data, "ok")) {
            log("Using cached market mood.");
            return with_exposure(cached->data);
        }
    }

    // Starts as ok, and is turned false below only if every source failed.
    Json record = {{"ok", true}, {"generated", local_stamp(now, false)}, {"generated_iso", local_stamp(now, true)}};
    log("Fetching sentiment gauges...");
    record["cnn"] = fetch_cnn(options.timeout);
    record["crypto"] = fetch_crypto_fng(options.timeout);
    // Only FetchError is caught here; the two sentiment fetches catch their own exceptions.
    try {
        Json found = fetch_areas(AreasOptions{options.deadline}, log);
        record["areas"] = std::move(found["areas"]);
        record["gauges"] = std::move(found["gauges"]);
        if (!found["missing"].empty()) record["areas_missing"] = std::move(found["missing"]);
    } catch (const FetchError& e) {
        // The price statistics failed on their own; the sentiment gauges still stand.
        record["areas"] = Json::array();
        record["gauges"] = Json::object();
        record["areas_error"] = e.reason();
    }
    // Held-over parts are put back before the total-failure test, so a record rescued by the cache
    // counts as reached and is written again.
    hold_over(record, cached, now);

    if (failed(record["cnn"]) && failed(record["crypto"]) && record["areas"].empty()) {
        record["ok"] = false;
        record["error"] = "No sentiment source could be reached.";
    } else {
        // A total failure is not written: it would replace the last good record, which a later
        // failure can still fall back on.
        write_cache(record, now);
    }
    return with_exposure(std::move(record));
}

}  // namespace brelvik::markets
