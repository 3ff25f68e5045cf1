#pragma once
// The macro picture behind the portfolio, region by region: government yield curves, policy
// rates, inflation, unemployment and growth from the statistical sources themselves (US
// Treasury, the RBA's statistical tables, the World Bank, the ECB, the US Bureau of Labor
// Statistics), market proxies through the market-data client, and the macro record (IMF outlook,
// ABS, OECD, Eurostat, US debt). Every figure carries the date it was measured. The yield curve
// is reported as a shape and a spread, never as a call; only the IMF outlook looks forward.
//
// Five regions share one record shape so the page renders them through one code path. The
// overview and the watch read the cache this module writes (`economy_cache.json`), so the
// record's keys are a contract: `to_json` writes them, `record_from` reads them back.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/json.hpp"
#include "markets/macro.hpp"

namespace brelvik::economy {

inline constexpr std::string_view CACHE_FILE = "economy_cache.json";
inline constexpr double LIFETIME = 3600.0;  // seconds a cached record serves

struct RegionInfo {
    std::string_view id;
    std::string_view label;
    std::string_view currency;
    std::string_view bank;
    std::string_view proxy;  // the equity market's Yahoo ticker
    std::string_view note;
};
inline constexpr std::array<RegionInfo, 5> REGIONS = {{
    {"au", "Australia", "AUD", "Reserve Bank of Australia", "EWA",
     "A small, open, commodity-exposed economy whose rates and currency move together."},
    {"us", "United States", "USD", "Federal Reserve", "SPY",
     "The reserve currency and the deepest capital market, so its policy rate reaches almost every other asset."},
    {"eu", "Euro area", "EUR", "European Central Bank", "VGK",
     "One currency and one policy rate across twenty economies with their own fiscal positions."},
    {"jp", "Japan", "JPY", "Bank of Japan", "EWJ",
     "Market data only here - the BoJ's releases are on the policy page."},
    {"cn", "China", "CNY", "People's Bank of China", "MCHI",
     "Market data only. Official Chinese statistics are not fetched here, and would need more care than a "
     "dashboard can give them."},
}};

struct CurvePoint {
    std::string label;  // "2 Yr", "10 year"
    double years = 0;
    double yield = 0;   // per cent
    std::string asof;   // Australian and euro points: the observation date as the source writes it
};
struct Curve {
    std::vector<CurvePoint> points;
    std::string asof;   // the US row's ISO date; elsewhere the first point's
    std::string error;  // not empty: the curve could not be read, and why (an error record)
};

struct Series {
    std::string label;
    double value = 0;
    std::string unit;   // "%" or ""
    int dp = 1;
    std::string asof;
    std::string table;  // "G1", "H1", "H5", "H3", "ECB", "BLS" or "World Bank"
};

struct Policy {
    std::string label;
    double value = 0;
    std::string asof;
    std::string source;
};

struct Au {
    Curve curve;
    std::vector<Series> series;
    std::vector<std::string> errors;
};

// The RBA cash-rate target, from the policy watch; `error` says why it is missing.
struct CashRate {
    std::optional<double> value;
    std::string asof;
    std::string error;
};

struct Growth {
    double value = 0;  // per cent
    std::string year;
};

struct Eu {
    Curve curve;
    std::vector<Series> series;
    std::optional<Policy> policy;
};

struct Market {
    std::string label;
    std::string ticker;
    std::string group;  // "Currencies", "Commodities"
    int dp = 2;
    double price = 0;
    std::optional<double> r1m, r3m, r12m;  // per cent
    std::string asof;
};

struct Equity {
    double price = 0;
    std::optional<double> r1m, r3m, r12m, from_high;
    std::string asof;
    std::vector<double> spark;  // every third close of the last 126
};

struct Region {
    std::string id, label, currency, bank, proxy, note;
    Curve curve;
    std::vector<Series> series;
    std::optional<Policy> policy;
    std::optional<Equity> equity_data;
    std::optional<double> spread;  // 2-to-10-year, basis points
    std::optional<Growth> growth;
};

struct Observation {
    std::string kind;  // "extreme", "note", "exposure"
    std::string text;  // HTML
};

struct Record {
    bool ok = true;
    std::string error;          // with ok false: "No macro source could be reached."
    std::string generated_iso;  // local "YYYY-MM-DD HH:MM" of the fetch
    Curve us_curve;
    Au au;
    CashRate cash_rate;
    std::map<std::string, Growth> growth;  // region id -> growth
    Eu eu;
    std::vector<Series> us_macro;
    std::vector<Market> markets;
    std::string markets_error;  // "<kind>: <first 100 characters>" when the prices failed
    std::map<std::string, Equity> equity;  // ticker -> equity
    macro::Record macro;        // a failure: ok false and one text in its errors
    std::vector<Region> regions;
};

// ---- Sources (each never throws: a failure is an error text or an absent item) --------------

Curve fetch_us_curve(std::optional<Date> today = std::nullopt);
Au fetch_au();
CashRate fetch_cash_rate();
std::map<std::string, Growth> fetch_growth();
Eu fetch_eu();
std::vector<Series> fetch_us_macro(std::optional<Date> today = std::nullopt);
// The market prices; throws when the download fails (run records `markets_error`).
std::vector<Market> fetch_markets();
// Throws when the download fails (run leaves the map empty).
std::map<std::string, Equity> fetch_equity(const std::vector<std::string>& tickers);

// ---- Figures ----------------------------------------------------------------------------------

// (yield at b - yield at a) x 100 in basis points; nothing when either tenor is missing. Tenors
// match within 0.01 of a year.
std::optional<double> spread(const std::vector<CurvePoint>& points, double a = 2, double b = 10);
// "unknown", "inverted" (below -10 bp), "flat" (below 10), "upward sloping" (below 100), "steep".
std::string curve_state(std::optional<double> bp);
std::vector<Region> assemble_regions(const Record& record);
std::vector<Observation> synthesise(const Record& record);
// The same, with the currency the owner's account is held in ("USD"): the sentences about
// translation then speak of the owner's account; without it they say nothing about it.
std::vector<Observation> synthesise(const Record& record, std::optional<std::string> account_currency);

// ---- Run, cache and console --------------------------------------------------------------------

using Log = std::function<void(const std::string&)>;
struct RunOptions {
    bool refresh = false;
    Log log;  // a line sink; the console when empty
};
// The economy record: from the cache while it is at most an hour old, else fetched and cached.
// The macro record inside is judged again against today's date either way.
Record run(const RunOptions& options = {});

Json to_json(const Record& record);
Record record_from(const Json& data);

// The console's --text report.
std::string text_report(const Record& record);

// The page the `economy` command writes. Its renderer sits in a layer above this module, so
// the program hands it in (main.cpp).
using Renderer = std::function<std::string(const Record& record)>;
void install_command(CLI::App& root, Renderer render);

}  // namespace brelvik::economy
