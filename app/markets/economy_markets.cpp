// Market proxies for the economy record: currency and commodity prices and each region's equity
// market, through the market-data client.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "feeds/fetch.hpp"
#include "feeds/market_data.hpp"
#include "markets/economy.hpp"

namespace brelvik::economy {
namespace {

struct Instrument {
    std::string_view label;
    std::string_view ticker;
    std::string_view group;
    int dp;
};
constexpr std::array<Instrument, 6> INSTRUMENTS = {{
    {"AUD/USD", "AUDUSD=X", "Currencies", 4},
    {"US dollar index", "DX-Y.NYB", "Currencies", 2},
    {"Crude oil, WTI", "CL=F", "Commodities", 2},
    {"Copper", "HG=F", "Commodities", 3},
    {"Gold", "GC=F", "Commodities", 2},
    {"Iron ore proxy, BHP", "BHP", "Commodities", 2},
}};

constexpr std::size_t MONTH = 21, QUARTER = 63, YEAR = 252;
constexpr std::size_t SPARK_SPAN = 126, SPARK_STEP = 3;

// Two years of adjusted closes for every ticker; FetchError when none came back at all.
market_data::Closes closes_for(const std::vector<std::string>& tickers) {
    market_data::Request request;
    request.tickers = tickers;
    request.period = "2y";
    request.adjusted = true;
    market_data::Closes closes = market_data::download(request);
    if (closes.tickers().empty()) {
        std::string why = "Yahoo returned no prices.";
        if (!closes.failed.empty())
            why += fmt::format(" {}: {}", closes.failed.begin()->first, closes.failed.begin()->second);
        throw FetchError(why);
    }
    return closes;
}

// The change from the close `back` trading days before the last, in per cent; nothing when the
// series is not that long or that close is zero.
std::optional<double> change_over(const std::vector<double>& v, std::size_t back) {
    if (v.size() <= back) return std::nullopt;
    double then = v[v.size() - 1 - back];
    if (then == 0) return std::nullopt;
    return (v.back() / then - 1) * 100;
}

}  // namespace

std::vector<Market> fetch_markets() {
    std::vector<std::string> tickers;
    for (const Instrument& i : INSTRUMENTS) tickers.emplace_back(i.ticker);
    market_data::Closes closes = closes_for(tickers);
    std::vector<Market> out;
    for (const Instrument& i : INSTRUMENTS) {
        const yahoo_chart::Series* s = closes.series(i.ticker);
        if (!s || s->closes.empty()) continue;
        const std::vector<double>& v = s->closes;
        out.push_back({std::string(i.label), std::string(i.ticker), std::string(i.group), i.dp, v.back(),
                       change_over(v, MONTH), change_over(v, QUARTER), change_over(v, YEAR), dates::iso(s->dates.back())});
    }
    return out;
}

std::map<std::string, Equity> fetch_equity(const std::vector<std::string>& tickers) {
    market_data::Closes closes = closes_for(tickers);
    std::map<std::string, Equity> out;
    for (const std::string& t : tickers) {
        const yahoo_chart::Series* s = closes.series(t);
        if (!s || s->closes.empty()) continue;
        const std::vector<double>& v = s->closes;
        Equity e;
        e.price = v.back();
        e.asof = dates::iso(s->dates.back());
        e.r1m = change_over(v, MONTH);
        e.r3m = change_over(v, QUARTER);
        e.r12m = change_over(v, YEAR);
        double high = *std::max_element(v.end() - static_cast<std::ptrdiff_t>(std::min(v.size(), YEAR)), v.end());
        if (high > 0) e.from_high = (e.price / high - 1) * 100;
        for (std::size_t i = v.size() - std::min(v.size(), SPARK_SPAN); i < v.size(); i += SPARK_STEP)
            e.spark.push_back(round_to(v[i], 4));
        out[t] = std::move(e);
    }
    return out;
}

}  // namespace brelvik::economy
