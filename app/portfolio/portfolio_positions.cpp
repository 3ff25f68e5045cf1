// The positions table and the two scope blocks made from it, and what live quotes value.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "portfolio/live_prices.hpp"
#include "portfolio/portfolio.hpp"
#include "portfolio/portfolio_parts.hpp"

namespace brelvik::portfolio {

namespace parts {

// Returns nothing when the map is not an object, the key is absent, the value is not a JSON
// number, or the number is NaN or infinite. A value stored as text counts as absent.
std::optional<double> number_at(const Json& map, std::string_view key) {
    if (!map.is_object()) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end() || !it->is_number()) return std::nullopt;
    double x = it->get<double>();
    if (!std::isfinite(x)) return std::nullopt;
    return x;
}

// Keeps a present value only when it is finite, so NaN and infinity become nothing, the same as
// absence.
std::optional<double> finite(std::optional<double> x) { return x && std::isfinite(*x) ? x : std::nullopt; }

// Only the ISO prefix is read, so a timestamp gives the financial year of its day. An unreadable
// prefix gives the empty string, which callers use to skip a row.
std::string fy_label(std::string_view date) {
    auto day = dates::parse_iso_prefix(date);
    return day ? dates::au_financial_year(*day) : std::string();
}

// Uses isfinite, so an infinite days held is rejected as well as NaN.
bool dated_trip(const RoundTrip& t) { return !t.opened.empty() && !t.closed.empty() && std::isfinite(t.days_held()); }

}  // namespace parts

namespace {

using parts::fy_label;
using parts::dated_trip;
using parts::number_at;

// Counts months from year 0, so consecutive months differ by one even across a year end: 2024-12
// gives 24299 and 2025-01 gives 24300.
int month_index(const Date& d) { return static_cast<int>(d.year()) * 12 + static_cast<int>(static_cast<unsigned>(d.month())) - 1; }

// This is the inverse of month_index: 24300 gives "2025-01", because 24300 / 12 = 2025 and 24300 %
// 12 + 1 = 1.
std::string month_label(int index) { return fmt::format("{:04}-{:02}", index / 12, index % 12 + 1); }

// Gives the stream's position in STREAMS, or -1 when the stream is not listed. With -1,
// scope_block leaves the row out of the per-stream, yearly and monthly tallies, but the row still
// counts in the overall, symbol and source totals.
int stream_slot(std::string_view stream) {
    for (std::size_t i = 0; i < STREAMS.size(); ++i)
        if (STREAMS[i] == stream) return static_cast<int>(i);
    return -1;
}

// A priced holding's value and its unrealised result against what it cost.
void value_row(ScopeRow& row, double value, double cost) {
    row.mkt = round2(value);
    row.unreal = round2(value - cost);
    row.unreal_pct = cost == 0.0 ? 0.0 : round_to((value - cost) / cost * 100.0, 1);
}

}  // namespace

// A stream with no entry in STREAM_LABEL is shown by its own key.
std::string_view stream_label(std::string_view stream) {
    for (const auto& [key, label] : STREAM_LABEL)
        if (key == stream) return label;
    return stream;
}

// Closed round trips come first, then open lots. A row is dropped when its opening date gives no
// financial year. A closed row's closing year is empty when that date cannot be read. Open rows
// have no close date, a profit of 0 and the lot's cost as their cost. Symbols pass through
// truncate_utf8 with 24, and an empty copied_from is shown as "Your own trades".
Positions build_positions(const Ledger& ledger) {
    Positions out;
    const auto& trips = ledger.round_trips();
    std::vector<Holding> lots = ledger.open_lots();
    out.reserve(trips.size() + lots.size());
    auto source = [](const std::string& copied) { return copied.empty() ? std::string("Your own trades") : copied; };
    for (const RoundTrip& t : trips) {
        std::string fy_open = dates::au_financial_year(t.opened.day());
        if (fy_open.empty()) continue;
        out.push_back(PositionRow{truncate_utf8(t.symbol, 24), t.stream, source(t.copied_from), t.opened, t.closed,
                                  t.quantity, t.staked(), t.profit, "closed", std::move(fy_open),
                                  dates::au_financial_year(t.closed.day())});
    }
    // lots is a local copy, so its strings can be moved out.
    for (Holding& h : lots) {
        std::string fy_open = fy_label(h.opened);
        if (fy_open.empty()) continue;
        out.push_back(PositionRow{truncate_utf8(h.symbol, 24), std::move(h.stream), source(h.copied_from),
                                  std::move(h.opened), "", h.quantity, h.cost, 0.0, "open", std::move(fy_open), ""});
    }
    return out;
}

// Copies only the trips that dated_trip accepts, in ledger order.
std::vector<RoundTrip> trips_of(const Ledger& ledger) {
    std::vector<RoundTrip> out;
    for (const RoundTrip& t : ledger.round_trips())
        if (dated_trip(t)) out.push_back(t);
    return out;
}

double equity_of(const Ledger& ledger) {
    // A statement's own closing balance is the account's equity; a trade log's is its last sample.
    if (ledger.stated && ledger.closing_balance && std::isfinite(*ledger.closing_balance)) return *ledger.closing_balance;
    // When there is no statement balance and the curve is empty, the equity is 0.
    std::vector<Sample> curve = ledger.equity_curve();
    return curve.empty() ? 0.0 : curve.back().equity;
}


// Built from build_positions, so an open lot whose opening date cannot be read is missing here,
// and keys are the truncated symbols. A symbol held in several lots keeps the stream of its first
// lot, because emplace does not overwrite.
std::map<std::string, std::string> open_streams(const Ledger& ledger) {
    std::map<std::string, std::string> out;
    for (const PositionRow& r : build_positions(ledger))
        if (r.state == "open") out.emplace(r.symbol, r.stream);
    return out;
}

// Multiplies the value of one unit from live_prices::value by per_usd and keeps the quote's other
// fields. Returns an empty object when quotes is not an object or per_usd is missing, not finite
// or not positive. Symbols that live_prices::value cannot price are dropped.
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

// Returns nothing unless the symbol has a finite, positive price and units × price is finite. Zero
// units give a value of 0, not nothing.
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

// One pass over rows fills totals by symbol, by copy source and by stream slot, plus yearly and
// monthly opening cost per stream. The symbol groups then become table rows ordered by cost,
// largest first. Market value is summed only over priced symbols, so the unrealised figures
// compare that sum with those symbols' cost alone.
Scope scope_block(const std::vector<PositionRow>& rows, std::string_view label, std::optional<double> aud_rate_today,
                  const Json& prices, const std::map<std::string, std::vector<double>>& sparks) {
    // Counts and sums for one grouping. units is summed only for symbols and sources; the stream
    // totals leave it at zero.
    struct Group {
        int n = 0;
        double units = 0.0;
        double cost = 0.0;
        double profit = 0.0;
    };
    std::map<std::string, Group> by_symbol, by_source;
    std::array<Group, STREAMS.size()> by_stream{};
    // Keyed by financial year and stream slot. A year with no openings in a stream is written as 0
    // when the per-year arrays are built.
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
        // A row with an unknown stream skips the stream, year and month tallies below.
        if (slot < 0) continue;
        Group& s = by_stream[static_cast<std::size_t>(slot)];
        ++s.n;
        s.cost += r.cost;
        s.profit += r.profit;
        if (!r.fy_open.empty()) fy_cost[{r.fy_open, slot}] += r.cost;
        // An opening date that cannot be read adds nothing to the monthly series.
        if (auto day = dates::parse_iso_prefix(r.open_dt)) month_cost[static_cast<std::size_t>(slot)][month_index(*day)] += r.cost;
    }

    std::vector<std::pair<std::string, Group>> symbols(by_symbol.begin(), by_symbol.end());
    // by_symbol is already in symbol order, and stable_sort keeps that order among equal costs.
    std::stable_sort(symbols.begin(), symbols.end(), [](const auto& a, const auto& b) { return a.second.cost > b.second.cost; });
    // An absent or empty price object means no live pricing: no row is valued and none is listed
    // as unpriced.
    bool priced = prices.is_object() && !prices.empty();
    double market = 0.0, priced_cost = 0.0;
    Scope out;
    out.label = std::string(label);
    out.n = rows.size();
    out.cost = round2(cost);
    out.profit = round2(profit);
    out.closed = closed;
    out.open = open;
    for (const auto& [symbol, g] : symbols) {
        std::optional<double> value;
        if (priced) value = value_of(g.units, symbol, prices);
        // When prices are present, a symbol without a usable price is listed in unpriced and left
        // out of both market and priced_cost.
        if (priced && !value) out.unpriced.push_back(symbol);
        if (value) {
            market += *value;
            priced_cost += g.cost;
        }
        ScopeRow row;
        row.symbol = symbol;
        row.n = g.n;
        row.units = g.units;
        row.cost = round2(g.cost);
        row.profit = round2(g.profit);
        // Share of the total cost: 250 of 1,000 gives 25.0. A zero total cost gives 0.
        row.pct = cost == 0.0 ? 0.0 : round_to(g.cost / cost * 100.0, 1);
        if (priced) {
            auto quote = prices.find(symbol);
            if (quote != prices.end()) row.day_pct = number_at(*quote, "day_pct");
        }
        if (value) value_row(row, *value, g.cost);
        if (auto spark = sparks.find(symbol); spark != sparks.end()) row.spark = spark->second;
        out.rows.push_back(std::move(row));
    }
    // A market sum of exactly 0 leaves mkt and unreal unset, while unreal_pct still depends only
    // on priced_cost being non-zero.
    bool has_market = priced && market != 0.0;
    if (has_market) out.mkt = round2(market);
    out.priced_cost = round2(priced_cost);
    if (has_market) out.unreal = round2(market - priced_cost);
    if (priced && priced_cost != 0.0) out.unreal_pct = round_to((market - priced_cost) / priced_cost * 100.0, 1);
    out.assets = by_symbol.size();
    // Converts the whole cost at today's rate, not at the rates of the opening dates.
    if (aud_rate_today) out.aud_cost = round2(cost * *aud_rate_today);
    // The rows are sorted by cost, so the front row is the largest holding by cost.
    if (!out.rows.empty()) out.largest = out.rows.front();

    // Every stream in STREAMS gets a by_stream entry and a by_fy series, zeros included. Each
    // series follows the sorted order of fys.
    for (std::size_t s = 0; s < STREAMS.size(); ++s) {
        const Group& g = by_stream[s];
        out.by_stream[s] = StreamTotal{g.n, round2(g.cost), round2(g.profit)};
        std::vector<double> per_year;
        for (const auto& fy : fys) {
            auto it = fy_cost.find({fy, static_cast<int>(s)});
            per_year.push_back(round2(it == fy_cost.end() ? 0.0 : it->second));
        }
        out.by_fy.emplace_back(std::string(STREAMS[s]), std::move(per_year));
    }
    out.fys.assign(fys.begin(), fys.end());

    // Each stream runs from its first month of openings to its last; the streams share one axis,
    // and a month outside every stream's run has no point.
    std::set<int> months;
    for (const auto& m : month_cost)
        if (!m.empty())
            for (int i = m.begin()->first; i <= m.rbegin()->first; ++i) months.insert(i);
    for (int m : months) out.cum_labels.push_back(month_label(m));
    for (std::size_t s = 0; s < STREAMS.size(); ++s) {
        // A stream with no dated openings gets no cumulative series, unlike by_fy. A stream that
        // does have one carries its running total through every month on the shared axis,
        // including months outside its own run.
        if (month_cost[s].empty()) continue;
        std::vector<double> series;
        double running = 0.0;
        for (int m : months) {
            auto it = month_cost[s].find(m);
            if (it != month_cost[s].end()) running += it->second;
            series.push_back(round2(running));
        }
        out.cum.emplace_back(std::string(STREAMS[s]), std::move(series));
    }

    std::vector<std::pair<std::string, Group>> sources(by_source.begin(), by_source.end());
    // Sources are ordered by cost, largest first, with equal costs kept in name order.
    std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.second.cost > b.second.cost; });
    for (const auto& [name, g] : sources) out.sources.push_back(SourceTotal{name, g.n, round2(g.cost), round2(g.profit)});
    return out;
}

}  // namespace brelvik::portfolio
