/*
 * Rebuilds the account's value over time from the ledger. Positions, equity flows and external
 * deposits are laid on a grid of days step_days apart, and each sample holds realised equity plus
 * the unrealised gain of positions that have daily closes. build also finds the deepest drawdown
 * and checks the final realised figure against the statement's closing balance; twr chains period
 * returns with the flows taken out. Closes are read from history_prices.json, first by a strict
 * scanner and then by a streaming reader, or are downloaded by fetch_history_prices, which
 * rewrites that file. The `history` command fetches closes unless told not to, calls build, writes
 * the result under the workspace's write lock and prints a summary.
 */
#include "portfolio/history.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "portfolio/live_prices.hpp"
#include "feeds/market_data.hpp"
#include "portfolio/portfolio.hpp"
#include "tax/accountdb.hpp"

namespace fs = std::filesystem;

namespace brelvik::history {

namespace {

// Read and written as a plain JSON object: an order-keeping one checks each key against all
// before it, which on years of closes is most of the cost.
using PlainJson = nlohmann::json;

// Activity is compared by its date: a position opened, or a profit closed, at 14:00 on a
// sample's own day belongs to that sample.
std::optional<Date> day_of(std::string_view text) { return dates::parse_iso_prefix(trim(text)); }

// An empty std::function is skipped, so callers can pass {} to stay quiet.
void tell(const benchmark::Log& log, const std::string& line) {
    if (log) log(line);
}

// What a priced position without any history looks up: never a close.
const benchmark::Series NO_CLOSES;

// Absent and non-finite values both become null; anything else is rounded to cents.
Json money_or_null(std::optional<double> v) { return v && std::isfinite(*v) ? Json(round2(*v)) : Json(nullptr); }

}  // namespace

// A symbol missing from the map gives nothing; otherwise the as-of rule returns the latest close
// on or before the day.
std::optional<double> price_on(const ClosesMap& closes, const std::string& symbol, const Date& day) {
    auto it = closes.find(symbol);
    if (it == closes.end()) return std::nullopt;
    return it->second.asof(day);
}

Json build(const Ledger& ledger, const std::optional<ClosesMap>& closes, int step_days) {
    // A zero or negative step falls back to STEP_DAYS, which keeps the sampling loop below moving
    // forward.
    if (step_days < 1) step_days = STEP_DAYS;
    portfolio::Positions positions = portfolio::build_positions(ledger);

    // Splits after a position closed are in the adjusted closes but not in its traded units.
    std::vector<SplitEvent> splits = ledger.splits();
    // Only splits dated after the close count, and they compound: a 2 and then a 3 multiply the
    // traded units by 6 against the adjusted closes. A position that is still open gets 1.0.
    // Multipliers that are non-finite or not positive are ignored.
    auto split_factor = [&](const portfolio::PositionRow& p, const std::optional<Date>& closed) {
        if (!closed) return 1.0;
        double factor = 1.0;
        for (const SplitEvent& s : splits) {
            auto when = day_of(s.date);
            if (s.symbol == p.symbol && when && *closed < *when && std::isfinite(s.multiplier) && s.multiplier > 0)
                factor *= s.multiplier;
        }
        return factor;
    };

    struct Open {
        // This points into `positions`, which must not change size while `open` is in use.
        const portfolio::PositionRow* row;
        Date opened;
        std::optional<Date> closed;
        double factor;
        const benchmark::Series* closes;  // looked up once: nothing for a CFD or a symbol without history
    };
    // Only SHARES and CRYPTO are marked to market. Such a symbol with no series gets NO_CLOSES and
    // so counts as unpriced; with no closes map at all it gets nullptr and is never counted as
    // unpriced.
    auto series_of = [&](const portfolio::PositionRow& p) -> const benchmark::Series* {
        if (!closes || (p.stream != "SHARES" && p.stream != "CRYPTO")) return nullptr;
        auto it = closes->find(p.symbol);
        return it == closes->end() ? &NO_CLOSES : &it->second;
    };
    std::vector<Open> open;
    std::vector<std::pair<Date, double>> settled;  // flows and closed profits, by date
    std::vector<Date> marks;
    for (const portfolio::PositionRow& p : positions) {
        auto opened = day_of(p.open_dt);
        // A position whose open date cannot be read is dropped entirely: no mark, no cost and no
        // closed profit.
        if (!opened) continue;
        // A close date that cannot be read is treated like an empty one, so the position stays
        // open to the end.
        std::optional<Date> closed = p.close_dt.empty() ? std::nullopt : day_of(p.close_dt);
        marks.push_back(*opened);
        if (closed) {
            marks.push_back(*closed);
            // The profit is booked to realised equity on the close day.
            settled.emplace_back(*closed, p.profit);
        }
        open.push_back({&p, *opened, closed, split_factor(p, closed), series_of(p)});
    }
    // Equity flows count toward realised equity, alongside closed profits.
    for (const Flow& f : ledger.equity_flows()) {
        auto when = day_of(f.date);
        if (!when || !std::isfinite(f.amount)) continue;
        marks.push_back(*when);
        settled.emplace_back(*when, f.amount);
    }
    if (marks.empty()) throw ValueError("this account has no dated activity to draw");
    auto [lo, hi] = std::minmax_element(marks.begin(), marks.end());
    const Date first = *lo, last = *hi;

    std::vector<Date> days;
    // The grid starts at the first day and steps forward: a first day of Jan 1, a last day of Jan
    // 20 and a step of 7 give Jan 1, 8 and 15, and then Jan 20 is appended below so the last
    // sample lands on the last day.
    for (Date d = first; !(last < d); d = dates::add_days(d, step_days)) days.push_back(d);
    if (days.back() != last) days.push_back(last);

    // External deposits only feed the "deposited" line; value comes from the settled flows.
    std::vector<std::pair<Date, double>> deposits;
    for (const Cash& c : ledger.cash)
        if (c.kind == "DEPOSIT" && !c.internal)
            if (const auto& when = c.date.day(); when && std::isfinite(c.amount)) deposits.emplace_back(*when, c.amount);
    auto by_date = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Sorting by date lets each cursor below only move forward. A stable sort keeps the ledger's
    // order among events on the same day.
    std::stable_sort(settled.begin(), settled.end(), by_date);
    std::stable_sort(deposits.begin(), deposits.end(), by_date);
    std::stable_sort(open.begin(), open.end(), [](const Open& a, const Open& b) { return a.opened < b.opened; });

    // The opening balance starts both realised equity and the deposited line.
    const double opening = ledger.opening_balance && std::isfinite(*ledger.opening_balance) ? *ledger.opening_balance : 0.0;
    double realised = opening, deposited = opening;
    std::size_t next_settled = 0, next_deposit = 0, next_open = 0;
    std::vector<const Open*> active;
    Json series = Json::array();
    std::vector<double> values;
    for (const Date& d : days) {
        // `!(d < date)` includes events dated on d itself, so activity on a sample's own day
        // belongs to that sample. Each event is added exactly once.
        for (; next_settled < settled.size() && !(d < settled[next_settled].first); ++next_settled)
            realised += settled[next_settled].second;
        for (; next_deposit < deposits.size() && !(d < deposits[next_deposit].first); ++next_deposit)
            deposited += deposits[next_deposit].second;
        for (; next_open < open.size() && !(d < open[next_open].opened); ++next_open) active.push_back(&open[next_open]);
        // A position that closes on or before d leaves the active list before it is valued,
        // because its profit is already in realised equity.
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](const Open* o) { return o->closed && !(d < *o->closed); }),
                     active.end());

        double at_cost = 0.0, market = 0.0, priced_cost = 0.0;
        int unpriced = 0;
        for (const Open* o : active) {
            // The cost at cost covers every active position, whether it is priced or not.
            at_cost += o->row->cost;
            if (!o->closes) continue;
            auto close = o->closes->asof(d);
            if (!close) {
                ++unpriced;  // carried at cost, never at nothing
                continue;
            }
            // For example, 10 units at a close of 120 with a factor of 1 give a market value of
            // 1,200.
            market += o->row->units * o->factor * *close;
            priced_cost += o->row->cost;
        }
        // Only priced positions enter the gain: with a cost of 1,000 and a market value of 1,200
        // the unrealised gain is 200, and an unpriced position adds nothing.
        double unrealised = priced_cost != 0.0 ? market - priced_cost : 0.0;
        double value = realised + unrealised;
        values.push_back(value);
        Json sample = {{"date", dates::iso(d)},          {"realised", round2(realised)},  {"value", round2(value)},
                       {"at_cost", round2(at_cost)},     {"unrealised", round2(unrealised)}};
        // The unpriced count is written only when closes were supplied, so a build without prices
        // leaves it out.
        if (closes) sample["unpriced"] = unpriced;
        sample["deposited"] = round2(deposited);
        series.push_back(std::move(sample));
    }

    // The worst fall from a running peak, and when (if ever) the value stood at that peak again.
    Json drawdown = {{"pct", 0.0}, {"from", nullptr}, {"to", nullptr}, {"peak", nullptr}, {"trough", nullptr},
                     {"recovered", nullptr}};
    // `values` always has at least the first day's sample. For example, a peak of 10,000 followed
    // by 7,500 gives a fall of -25%.
    double peak = values.front(), worst = 0.0, worst_peak = 0.0;
    std::size_t peak_at = 0, trough_at = 0;
    bool fell = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] > peak) {
            peak = values[i];
            peak_at = i;
        } else if (peak > 0) {
            double fall = (values[i] / peak - 1.0) * 100.0;
            if (fall < worst) {
                worst = fall;
                worst_peak = peak;
                trough_at = i;
                // "from" records the peak in force when the deepest fall was found; a later,
                // higher peak only replaces it if a deeper fall follows.
                drawdown["from"] = dates::iso(days[peak_at]);
                fell = true;
            }
        }
    }
    if (fell) {
        drawdown["pct"] = round2(worst);
        drawdown["to"] = dates::iso(days[trough_at]);
        drawdown["peak"] = round2(worst_peak);
        drawdown["trough"] = round2(values[trough_at]);
        // Recovery is the first sample after the trough that reaches that same peak; it stays null
        // if none does.
        for (std::size_t i = trough_at + 1; i < values.size(); ++i)
            if (values[i] >= worst_peak) {
                drawdown["recovered"] = dates::iso(days[i]);
                break;
            }
    }

    std::optional<double> stated = ledger.closing_balance && std::isfinite(*ledger.closing_balance)
                                       ? ledger.closing_balance
                                       : std::nullopt;
    double final_realised = round2(realised);
    return Json{{"series", std::move(series)},
                {"drawdown", std::move(drawdown)},
                {"stated_equity", money_or_null(stated)},
                {"final_realised", final_realised},
                {"reconciles", stated ? Json(std::abs(final_realised - *stated) < 0.02) : Json(nullptr)},
                {"gap", stated ? money_or_null(final_realised - *stated) : Json(nullptr)},
                {"opening", round2(opening)},
                {"generated_iso", dates::now_local("%Y-%m-%d %H:%M")},
                {"step_days", step_days}};
}

std::optional<Json> twr(const Json& series, const std::vector<Flow>& flows) {
    // Samples without a readable date or a numeric value are skipped; fewer than two usable
    // samples give nothing.
    if (!series.is_array()) return std::nullopt;
    std::vector<std::pair<Date, double>> points;
    for (const Json& s : series) {
        auto when = day_of(datamap::str(s, "date"));
        auto value = datamap::num(s, "value");
        if (when && value) points.emplace_back(*when, *value);
    }
    if (points.size() < 2) return std::nullopt;
    std::vector<std::pair<Date, double>> moves;
    for (const Flow& f : flows)
        if (auto when = day_of(f.date); when && std::isfinite(f.amount)) moves.emplace_back(*when, f.amount);

    double growth = 1.0;
    int periods = 0;
    // Flows dated after d0 and up to and including d1 are added to the opening value, so the
    // growth is v1 ÷ (v0 + flows). For example, 1,000 plus a 500 deposit, ending at 1,650, gives
    // 1.1.
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto& [d0, v0] = points[i - 1];
        const auto& [d1, v1] = points[i];
        double between = 0.0;  // money in or out during the period is not growth
        for (const auto& [when, amount] : moves)
            if (d0 < when && !(d1 < when)) between += amount;
        double base = v0 + between;
        if (!(base > 0)) continue;  // nothing behind it yet: the first deposit creates the account
        growth *= v1 / base;
        ++periods;
    }
    long days = dates::days_between(points.front().first, points.back().first);
    // Nothing is returned when no period could be measured, when the span is zero days, or when
    // the product is not finite.
    if (periods == 0 || days <= 0 || !std::isfinite(growth)) return std::nullopt;
    double cumulative = (growth - 1.0) * 100.0;
    Json annual = nullptr;
    // Annualising is done only for positive growth: growth of 1.21 over 730 days gives 1.21^0.5 =
    // 1.1, which is 10% a year.
    if (growth > 0) {
        double a = (std::pow(growth, 365.0 / static_cast<double>(days)) - 1.0) * 100.0;
        if (std::isfinite(a)) annual = round2(a);
    }
    return Json{{"cumulative_pct", round2(cumulative)}, {"annual_pct", annual}, {"days", days}, {"periods", periods}};
}

// ---- Historical closes -----------------------------------------------------------------------

namespace {

fs::path prices_path() { return workspace::DEFAULT().path(PRICES_FILE); }

// Reads history_prices.json ({series: symbol -> {d: [ISO dates], p: [closes]}}) straight into
// the columns, without building a document first: years of daily closes for hundreds of
// symbols are over a million values, and a document of them costs several times the reading.
class PricesReader : public nlohmann::json_sax<PlainJson> {
public:
    // Each symbol maps to parallel vectors of dates and closes, filled as the parser streams.
    std::map<std::string, std::pair<std::vector<Date>, std::vector<double>>> columns;
    bool shaped = true;  // false once anything breaks the expected shape

    // A scalar of the wrong kind inside a d or p column marks the file as misshapen; the same
    // scalar anywhere else is ignored.
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    // An unreadable date marks the file as misshapen, but parsing still runs to the end.
    bool string(string_t& v) override {
        if (in_column('d')) {
            auto day = dates::parse_iso(v);
            if (!day) shaped = false;
            else current_->first.push_back(*day);
            return true;
        }
        return value();
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        // Depth 1 is the root object, depth 2 names a symbol inside "series" (columns[k] creates
        // its entry), and depth 3 picks the d or p column.
        if (depth_ == 1) in_series_ = k == "series";
        else if (depth_ == 2 && in_series_) current_ = &columns[k];
        else if (depth_ == 3 && in_series_) column_ = k == "d" ? 'd' : k == "p" ? 'p' : ' ';
        return true;
    }
    bool end_object() override {
        --depth_;
        // Leaving a symbol's object clears the target, so stray values after it are never
        // appended.
        if (depth_ < 2) current_ = nullptr;
        if (depth_ < 3) column_ = ' ';
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        if (depth_ < 3) column_ = ' ';
        return true;
    }
    // Returning false stops the parse, and sax_parse then reports failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    int depth_ = 0;
    bool in_series_ = false;
    char column_ = ' ';
    std::pair<std::vector<Date>, std::vector<double>>* current_ = nullptr;

    // Column values sit at depth 4: the root, "series", the symbol's object, and then the array.
    bool in_column(char which) const { return depth_ == 4 && in_series_ && current_ && column_ == which; }
    bool number(double v) {
        if (in_column('p')) current_->second.push_back(v);
        else if (in_column('d')) shaped = false;
        return true;
    }
    bool value() {
        if (in_column('d') || in_column('p')) shaped = false;
        return true;
    }
};

using Columns = std::map<std::string, std::pair<std::vector<Date>, std::vector<double>>>;

// The file exactly as this module writes it (compact, keys in order, no escapes in a symbol),
// read with a cursor and from_chars: about four times faster than a JSON reader over the same
// bytes. Anything else is left to the full reader.
std::optional<Columns> scan_compact(std::string_view t) {
    // Any deviation from the exact layout returns nothing, which sends the caller to the full
    // reader.
    std::size_t at = 0;
    auto take = [&](std::string_view literal) {
        if (t.substr(at, literal.size()) != literal) return false;
        at += literal.size();
        return true;
    };
    auto next_is = [&](char c) { return at < t.size() && t[at] == c; };
    Columns out;
    if (!take("{\"series\":{")) return std::nullopt;
    while (!next_is('}')) {
        if (!take("\"")) return std::nullopt;
        std::size_t end = t.find('"', at);
        // A symbol containing a backslash is rejected, because escapes are not decoded here.
        if (end == std::string_view::npos || t.substr(at, end - at).find('\\') != std::string_view::npos) return std::nullopt;
        auto& [days, closes] = out[std::string(t.substr(at, end - at))];
        at = end + 1;
        if (!take(":{\"d\":[")) return std::nullopt;
        while (!next_is(']')) {
            if (!take("\"")) return std::nullopt;
            // Each date is read as exactly ten characters between quotes, such as "2024-03-01".
            auto day = dates::parse_iso(t.substr(at, 10));
            if (!day) return std::nullopt;
            days.push_back(*day);
            at += 10;
            if (!take("\"")) return std::nullopt;
            if (next_is(',')) ++at;
        }
        if (!take("],\"p\":[")) return std::nullopt;
        while (!next_is(']')) {
            double v = 0.0;
            // from_chars reads one number, and `stop` marks where the cursor resumes.
            auto [stop, error] = std::from_chars(t.data() + at, t.data() + t.size(), v);
            if (error != std::errc()) return std::nullopt;
            closes.push_back(v);
            at = static_cast<std::size_t>(stop - t.data());
            if (next_is(',')) ++at;
        }
        if (!take("]}")) return std::nullopt;
        if (next_is(',')) ++at;
    }
    // The text must end exactly after the closing braces; any trailing bytes fall back to the full
    // reader.
    if (!take("}}") || at != t.size()) return std::nullopt;
    return out;
}

// Every requested symbol must be present with columns of equal length. A single miss returns
// nothing, so the caller fetches the whole set again.
std::optional<ClosesMap> cached_prices(const std::map<std::string, std::string>& symbols) {
    std::string text;
    try {
        text = read_file(prices_path());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    Columns columns;
    // The fast scan runs first; the streaming reader runs only if it rejects the text.
    if (auto fast = scan_compact(text)) {
        columns = std::move(*fast);
    } else {
        PricesReader reader;
        if (!PlainJson::sax_parse(text, &reader) || !reader.shaped) return std::nullopt;
        columns = std::move(reader.columns);
    }
    ClosesMap out;
    for (const auto& [symbol, stream] : symbols) {
        auto it = columns.find(symbol);
        if (it == columns.end() || it->second.first.size() != it->second.second.size()) return std::nullopt;
        // The columns are moved out of the local map; the series carry no currency.
        out.emplace(symbol, benchmark::Series(std::move(it->second.first), std::move(it->second.second)));
    }
    return out;
}

}  // namespace

ClosesMap fetch_history_prices(const std::map<std::string, std::string>& symbols, const Date& start, bool refresh,
                               const benchmark::Log& log) {
    if (symbols.empty()) return {};
    // A refresh skips the cache and always downloads.
    if (!refresh) {
        if (auto cached = cached_prices(symbols)) {
            tell(log, fmt::format("  Using cached history for {} symbols.", symbols.size()));
            return *cached;
        }
    }
    live_prices::Overrides overrides = live_prices::load_overrides();
    std::map<std::string, std::string> ticker_of;
    std::set<std::string> tickers;
    for (const auto& [symbol, stream] : symbols) {
        // Only the first candidate ticker is tried; a symbol with no candidates is left out.
        auto candidates = live_prices::candidates(symbol, overrides, stream);
        if (candidates.empty()) continue;
        ticker_of[symbol] = candidates.front();
        tickers.insert(candidates.front());
    }
    if (tickers.empty()) return {};
    tell(log, fmt::format("  Fetching daily history for {} symbols from {}...", ticker_of.size(), dates::iso(start)));
    market_data::Request request;
    request.tickers.assign(tickers.begin(), tickers.end());
    request.start = start;
    request.adjusted = true;
    market_data::Closes got = market_data::download(request);
    // An empty download returns an empty map and leaves the cache file untouched.
    if (got.tickers().empty()) return {};

    ClosesMap out;
    PlainJson all = PlainJson::object();
    for (const auto& [symbol, ticker] : ticker_of) {
        const yahoo_chart::Series* raw = got.series(ticker);
        // A symbol with fewer than MIN_CLOSES closes is dropped from both the result and the
        // cache.
        if (!raw || raw->closes.size() < MIN_CLOSES) continue;
        std::string currency = raw->currency.empty() ? live_prices::currency_of(ticker) : raw->currency;
        // Closes are brought to major units and the symbol's unit: a currency whose per_major is
        // 100 divides each close by 100.
        double scale = live_prices::unit_multiplier(symbol) / live_prices::major_of(currency).per_major;
        std::vector<double> values;
        values.reserve(raw->closes.size());
        // Values are rounded to 8 decimals before caching, so a cached read matches a fresh one.
        for (double c : raw->closes) values.push_back(round_to(c * scale, 8));
        benchmark::Series s(raw->dates, values);
        PlainJson d = PlainJson::array(), p = PlainJson::array();
        for (std::size_t i = 0; i < s.size(); ++i) {
            // The cache is written from the Series, so it stores exactly what the Series kept.
            d.push_back(dates::iso(s.dates()[i]));
            p.push_back(s.values()[i]);
        }
        // The file is rewritten whole and holds only this call's symbols.
        all[symbol] = PlainJson{{"d", std::move(d)}, {"p", std::move(p)}};
        out.emplace(symbol, std::move(s));
    }
    tell(log, fmt::format("  Got {} of {}.", out.size(), symbols.size()));
    try {
        // A failed write is ignored.
        write_file_atomic(prices_path(), PlainJson{{"series", std::move(all)}}.dump());
    } catch (const std::exception&) {
        // The next run fetches again.
    }
    return out;
}

// history.json is returned only when it is an object with a "series" array; an unreadable or
// malformed file gives nothing.
std::optional<Json> read() {
    try {
        Json j = Json::parse(read_file(workspace::DEFAULT().path(FILE_NAME)));
        if (j.is_object() && datamap::at(j, "series").is_array()) return j;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// ---- The console command ---------------------------------------------------------------------

namespace {

int command(bool refresh, bool no_prices) {
    // With no ledger loaded, the command says so and exits with 1.
    std::optional<Ledger> loaded = accounts::load_saying_left_out();
    if (!loaded) {
        say("No account loaded. Upload a statement first.");
        return 1;
    }
    Ledger& ledger = *loaded;
    std::optional<ClosesMap> closes;
    if (!no_prices) {
        std::map<std::string, std::string> symbols;
        std::optional<Date> start;
        // Only SHARES and CRYPTO symbols are fetched, from the earliest open date among them. With
        // no such dated position, closes stay unset and build values realised equity alone.
        for (const portfolio::PositionRow& p : portfolio::build_positions(ledger)) {
            if (p.stream != "SHARES" && p.stream != "CRYPTO") continue;
            symbols.emplace(p.symbol, p.stream);
            if (auto opened = day_of(p.open_dt); opened && (!start || *opened < *start)) start = opened;
        }
        if (start) closes = fetch_history_prices(symbols, *start, refresh, [](const std::string& line) { say("{}", line); });
    }
    say("Reconstructing account value...");
    Json h = build(ledger, closes);
    fs::path file = workspace::DEFAULT().path(FILE_NAME);
    {
        // The same writer lock the tax database's population takes, so two writers never interleave.
        accountdb::WriteLock lock(workspace::DEFAULT().path("portfolio.sqlite"));
        write_file_atomic(file, h.dump(1));
    }
    const Json& series = h["series"];
    // build throws on an account with no dated activity, so the series is never empty here.
    say("{} weekly points, {} to {}", series.size(), datamap::str(series.front(), "date"), datamap::str(series.back(), "date"));
    say("realised equity at end   {}", grouped(h["final_realised"].get<double>(), 2));
    if (h["stated_equity"].is_null()) {
        say("statement says           (this export carries no closing balance, so there is nothing to reconcile against)");
    } else {
        say("statement says           {}", grouped(h["stated_equity"].get<double>(), 2));
        if (h["reconciles"] == true) say("reconciles");
        else say("!! DOES NOT RECONCILE    gap {}", grouped(h["gap"].get<double>(), 2));
    }
    say("value incl. unrealised   {}", grouped(datamap::num(series.back(), "value").value_or(0.0), 2));
    std::size_t top = 0;
    // The strict comparison keeps the first sample at the highest value.
    for (std::size_t i = 1; i < series.size(); ++i)
        if (*datamap::num(series[i], "value") > *datamap::num(series[top], "value")) top = i;
    double peak = *datamap::num(series[top], "value");
    say("peak value {} on {}", grouped(peak, 2), datamap::str(series[top], "date"));
    // The low is the minimum after the peak, and it is printed only when the peak is positive.
    if (top + 1 < series.size()) {
        std::size_t low = top + 1;
        for (std::size_t i = top + 1; i < series.size(); ++i)
            if (*datamap::num(series[i], "value") < *datamap::num(series[low], "value")) low = i;
        double v = *datamap::num(series[low], "value");
        if (peak > 0)
            say("low since  {} on {}  ({:+.1f}%)", grouped(v, 2), datamap::str(series[low], "date"), (v / peak - 1.0) * 100.0);
    }
    say("Wrote {}", file.string());
    // Only a mismatch fails: a log with no closing balance has nothing to be checked against.
    return h["reconciles"] == false ? 1 : 0;
}

}  // namespace

void install_command(CLI::App& root) {
    // The flags live in shared_ptrs so that the flag bindings and the handler lambda read the same
    // bools once parsing has run.
    auto refresh = std::make_shared<bool>(false);
    auto no_prices = std::make_shared<bool>(false);
    CLI::App& cmd = add_command(root, "history", "Rebuild the account's value week by week into history.json",
                                [refresh, no_prices] { return command(*refresh, *no_prices); });
    cmd.add_flag("--refresh", *refresh, "ignore the cached daily closes");
    cmd.add_flag("--no-prices", *no_prices, "build without closes (value = realised equity)");
}

}  // namespace brelvik::history
