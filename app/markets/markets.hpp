#pragma once
// Market mood: what other investors are feeling (CNN's Fear & Greed composite and its inputs,
// the crypto Fear & Greed index, the VIX term structure) and, kept apart in the data, on the
// page and in every sentence, what prices have already done in nineteen market areas. The
// owner's weights by area are added from the tax database after the cache is written, so the
// shared cache never holds the owner's figures.
//
// Each feed fails on its own: its part of the record becomes an error record (or
// `areas_error`), and a part that failed on a refresh is carried over from the previous cache
// when that is young enough, marked in `held` with when it was fetched and why it was not
// refreshed.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/json.hpp"
#include "feeds/fetch.hpp"

namespace brelvik::markets {

inline constexpr std::string_view CACHE_FILE = "sentiment_cache.json";
inline constexpr double LIFETIME = 1800.0;          // seconds a cached record serves
inline constexpr double HOLD_LIMIT = 7 * 86400.0;   // a failed part is carried over at most this old

inline constexpr std::string_view CNN_SERVICE = "cnn_data";
inline constexpr std::string_view CNN_PATH = "/index/fearandgreed/graphdata";
inline constexpr std::string_view CRYPTO_SERVICE = "crypto_fng";
inline constexpr std::string_view CRYPTO_PATH = "/fng/?limit=30";

struct Area {
    std::string_view label;
    std::string_view ticker;
    std::string_view group;
};
inline constexpr std::array<Area, 19> AREAS = {{
    {"United States", "SPY", "Regions"},       {"Global ex-US", "VEU", "Regions"},
    {"Europe", "VGK", "Regions"},              {"Japan", "EWJ", "Regions"},
    {"Emerging markets", "EEM", "Regions"},    {"China", "MCHI", "Regions"},
    {"Australia", "EWA", "Regions"},           {"Technology", "XLK", "Sectors"},
    {"Semiconductors", "SOXX", "Sectors"},     {"Financials", "XLF", "Sectors"},
    {"Energy", "XLE", "Sectors"},              {"Health care", "XLV", "Sectors"},
    {"Utilities", "XLU", "Sectors"},           {"Gold", "GLD", "Assets"},
    {"Silver", "SLV", "Assets"},               {"Long-dated US bonds", "TLT", "Assets"},
    {"High-yield credit", "HYG", "Assets"},    {"Bitcoin", "BTC-USD", "Assets"},
    {"US dollar", "DX-Y.NYB", "Assets"},
}};
inline constexpr std::array<std::string_view, 3> GROUPS = {"Regions", "Sectors", "Assets"};
// Fetched with the areas: equal-weight S&P 500, VIX spot and three-month VIX.
inline constexpr std::array<std::string_view, 3> EXTRAS = {"RSP", "^VIX", "^VIX3M"};

// The owner's symbols that belong to one area; any other takes its stream's area.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 22> HOLDING_AREAS = {{
    {"GLD", "Gold"},           {"SLV", "Silver"},         {"VEU", "Global ex-US"},  {"VOO", "United States"},
    {"VTI", "United States"},  {"EWY", "Emerging markets"}, {"BABA", "China"},      {"TRIG", "Europe"},
    {"00175.HK", "China"},     {"NVDA", "Semiconductors"}, {"AMD", "Semiconductors"}, {"TSM", "Semiconductors"},
    {"AVGO", "Semiconductors"}, {"MU", "Semiconductors"},  {"LRCX", "Semiconductors"}, {"AMAT", "Semiconductors"},
    {"INTC", "Semiconductors"}, {"MRVL", "Semiconductors"}, {"XOM", "Energy"},       {"RUN", "Energy"},
    {"MRNA", "Health care"},   {"BNTX", "Health care"},
}};

// CNN's seven inputs: the source's key and the label shown, in the order shown.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> CNN_INPUTS = {{
    {"market_momentum_sp125", "Momentum vs 125-day average"},
    {"stock_price_strength", "52-week highs vs lows"},
    {"stock_price_breadth", "Volume, advancing vs declining"},
    {"put_call_options", "Put/call ratio"},
    {"market_volatility_vix", "Volatility (VIX)"},
    {"junk_bond_demand", "Junk bond demand"},
    {"safe_haven_demand", "Safe-haven demand"},
}};

using Holdings = std::map<std::string, double>;      // symbol -> open cost base
using Streams = std::map<std::string, std::string>;  // symbol -> "SHARES", "CRYPTO", "CFD"
using Log = std::function<void(const std::string&)>;

// "<kind>: <first n characters of the message>": how every context feed keeps a failure.
std::string failure_text(const std::exception& e, std::size_t n = 120);
// {"error": failure_text(e)}.
Json error_record(const std::exception& e);

// A sentiment feed that came back with a score (not an error record).
bool scored(const Json& feed);

// The CNN record or an error record; never throws.
Json fetch_cnn(int timeout = fetch::TIMEOUT);
// The crypto record or an error record; never throws.
Json fetch_crypto_fng(int timeout = fetch::TIMEOUT);

// One daily close series, oldest first; a day without a close is absent.
struct Series {
    std::vector<Date> dates;
    std::vector<double> closes;
};

// The statistics of one series, or nothing when it has no value. Periods are calendar time:
// "3 months" is the close on or before the day three months before the last close, the 52-week
// high is over the year to the last close, and volatility is annualised by the number of
// closes the series itself has a year (about 252 for a share, 365 for a coin).
std::optional<Json> area_stats(const Series& series);
// The trend word and its score (-3 to +3); "no data" and 0 without statistics.
std::pair<std::string, int> trend_label(const std::optional<Json>& stats);

// The close on or before `day`, nothing when the series starts later.
std::optional<double> close_on_or_before(const Series& series, const Date& day);
// The same day `months` calendar months earlier, the last day of the month when it has fewer.
Date months_before(const Date& day, int months);

struct AreasOptions {
    double deadline = 60.0;  // seconds for the whole download
};
// {areas, gauges, missing}: `missing` lists the areas without data and why. Fails with
// FetchError "Yahoo returned no market history." when nothing came back.
Json fetch_areas(const AreasOptions& options = {}, const Log& log = {});
// The areas and gauges from downloaded series, by ticker (the computing half of fetch_areas).
Json areas_from(const std::map<std::string, Series, std::less<>>& by_ticker);

// The owner's areas by cost base, largest first.
Json exposure(const Holdings& holdings, const Streams& streams);
std::string area_of(const std::string& symbol, const Streams& streams);

struct Local {
    Holdings holdings;
    Streams streams;
    bool has_database = false;
};
// Open cost bases and streams from the tax database; empty when it is missing or unreadable.
Local local_holdings();

struct RunOptions {
    bool refresh = false;
    Log log;                            // a line sink; the console when empty
    std::optional<Holdings> holdings;   // exposure is added when given and not empty
    Streams streams;
    int timeout = fetch::TIMEOUT;       // per sentiment request
    double deadline = 60.0;             // the price download
};
// The market-mood record: from the cache while it is young, else fetched and cached.
Json run(const RunOptions& options = {});

// Seconds since 1970 in the cache's `fetched_at`: a number, numeric text, or an ISO date and
// time (with "Z" or an offset; without one it is the owner's local time).
std::optional<double> read_stamp(const Json& value);

// Seconds since 1970, now: what a cache's age is measured against.
double epoch_seconds();
// A cache file written as {"fetched_at", "data"}: its stamp in seconds and its data map; nothing
// when the file is missing, damaged, unstamped or holds no data (all mean fetching again).
struct Cached {
    double fetched_at = 0.0;
    Json data;
};
std::optional<Cached> read_cache_file(const std::filesystem::path& file);
// The cache's data while it is at most `lifetime` seconds old. A stamp in the future (a clock
// put back) counts as expired.
std::optional<Json> young_data(const std::optional<Cached>& cached, double lifetime, double now);

// {kind, text} observations in reading order, each text HTML.
Json synthesise(const Json& record);

// Text for --text.
std::string text_report(const Json& record);
// The 24-position bar of the console.
std::string bar(double score);

// The page the `markets` command writes, from the market-mood record.
using Renderer = std::function<std::string(const Json& record)>;
// The `markets` console command. The page's renderer sits in a layer above this module, so the
// program hands it in (main.cpp).
void install_command(CLI::App& root, Renderer render);

}  // namespace brelvik::markets
