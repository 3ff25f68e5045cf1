#pragma once
// Open positions valued at today's prices. The account's own symbols become Yahoo Finance
// tickers, the latest two daily closes come through the market-data client, every quote is
// turned into US dollars through the service's <CCY>USD=X pairs, and quotes are cached per
// symbol for fifteen minutes; six months of closes per holding feed the sparklines.
//
// Three traps decide the rules here: a bare crypto symbol is often some company's share ("-USD"
// is added), some symbols are multiples of the underlying ("SHIBxM" is a million tokens), and
// London lines are quoted in pence. A symbol that cannot be priced is never given 0: it is left
// out with its reason, and callers exclude it from valuations and name it.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/json.hpp"

namespace brelvik::live_prices {

inline constexpr std::string_view CACHE_FILE = "prices_cache.json";
inline constexpr std::string_view HISTORY_FILE = "history_cache.json";
inline constexpr std::string_view OVERRIDES_FILE = "ticker_overrides.csv";

inline constexpr double LIFETIME = 900.0;                  // seconds a quote serves
inline constexpr double PRUNE_AGE = 7 * 86400.0;           // quotes older than this leave the file
inline constexpr double BUDGET = 120.0;                    // seconds for a whole fetch
inline constexpr double BATCH_LIMIT = 60.0;                // the batch's share of the budget, at most
inline constexpr double RETRY_LIMIT = 15.0;                // one ticker asked again alone
inline constexpr double HISTORY_LIFETIME = 21600.0;        // sparklines keep six hours
inline constexpr int POINTS = 40;                          // a sparkline's target length

// Account symbols whose Yahoo ticker is not the symbol itself, best candidate first.
struct Alias {
    std::string_view symbol;
    std::array<std::string_view, 2> candidates;  // the second may be empty
};
inline constexpr std::array<Alias, 23> SYMBOL_MAP = {{
    {"BTC", {"BTC-USD", ""}},       {"ETH", {"ETH-USD", ""}},   {"ADA", {"ADA-USD", ""}},
    {"XRP", {"XRP-USD", ""}},       {"SOL", {"SOL-USD", ""}},   {"DOGE", {"DOGE-USD", ""}},
    {"TRX", {"TRX-USD", ""}},       {"HBAR", {"HBAR-USD", ""}}, {"SHIBxM", {"SHIB-USD", ""}},
    {"SHIB", {"SHIB-USD", ""}},     {"UNI", {"UNI7083-USD", ""}}, {"A", {"EOS-USD", "A-USD"}},
    {"EOS", {"EOS-USD", "A-USD"}},  {"DOT", {"DOT-USD", ""}},   {"LINK", {"LINK-USD", ""}},
    {"AVAX", {"AVAX-USD", ""}},     {"MATIC", {"MATIC-USD", ""}}, {"LTC", {"LTC-USD", ""}},
    {"BCH", {"BCH-USD", ""}},       {"XLM", {"XLM-USD", ""}},   {"ALGO", {"ALGO-USD", ""}},
    {"ATOM", {"ATOM-USD", ""}},     {"TRIG", {"TRIG.L", ""}},
}};

// Units of the underlying in one unit of the account's symbol.
inline constexpr std::array<std::pair<std::string_view, double>, 1> MULTIPLIERS = {{{"SHIBxM", 1'000'000.0}}};

// The quote currency by ticker ending, tried in this order (".TO" before ".T", so Toronto is CAD
// and Tokyo JPY); no match is USD. Used only when the service's answer names no currency.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 20> ENDINGS = {{
    {".L", "GBp"},   {".AX", "AUD"}, {".TO", "CAD"}, {".DE", "EUR"}, {".F", "EUR"},
    {".PA", "EUR"},  {".AS", "EUR"}, {".MI", "EUR"}, {".MC", "EUR"}, {".BR", "EUR"},
    {".SW", "CHF"},  {".HK", "HKD"}, {".T", "JPY"},  {".SS", "CNY"}, {".SZ", "CNY"},
    {".NZ", "NZD"},  {".SI", "SGD"}, {".ST", "SEK"}, {".OL", "NOK"}, {".CO", "DKK"},
}};

// Currencies quoted in hundredths of another: pence, South African cents, Israeli agorot.
struct MinorUnit {
    std::string_view code;
    std::string_view major;
    double per_major;
};
inline constexpr std::array<MinorUnit, 4> MINOR_UNITS = {{
    {"GBp", "GBP", 100.0}, {"GBX", "GBP", 100.0}, {"ZAc", "ZAR", 100.0}, {"ILA", "ILS", 100.0}}};

// An account kept in one of these currencies at a local broker holds local listings under
// their bare codes ("CBA" at an Australian broker is CBA.AX, not a US ticker of that name), so
// the local listing is tried before the bare code.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> HOME_SUFFIX = {{
    {"AUD", ".AX"}, {"GBP", ".L"}, {"CAD", ".TO"}, {"NZD", ".NZ"}}};

using Streams = std::map<std::string, std::string>;    // account symbol -> "SHARES", "CRYPTO", "CFD"
using Overrides = std::map<std::string, std::string>;  // account symbol -> Yahoo ticker
using Sparks = std::map<std::string, std::vector<double>>;

// The owner's ticker_overrides.csv (shared data); empty when there is none.
Overrides load_overrides();
// One mapping a line, "SYMBOL,TICKER" (a tab may stand for the comma), cells trimmed, further
// cells ignored; blank lines, "#" lines and lines with an empty cell skipped; a later line for a
// symbol replaces an earlier one; a leading byte-order mark ignored.
Overrides parse_overrides(std::string_view text);

// ".AX" for an AUD account and so on; "" where no single home exchange can be assumed.
std::string_view home_suffix(std::string_view account_currency);

// Tickers to try for `symbol`, best first: its override alone; else the built-in map; else
// "<symbol>-USD" for a crypto-asset; else the home listing (when `home` is given and the symbol
// names no exchange of its own) and then the symbol itself.
std::vector<std::string> candidates(const std::string& symbol, const Overrides& overrides,
                                    std::string_view stream = "", std::string_view home = "");
std::optional<std::string> yahoo_ticker(const std::string& symbol, const Overrides& overrides,
                                        std::string_view stream = "", std::string_view home = "");
// The quote currency by the ending table ("GBp" for London).
std::string currency_of(std::string_view ticker);
// A quote currency as the major currency it counts in and how many of it make one: "GBp" is
// GBP in hundredths; any other code is itself, upper-cased, one to one.
struct Major {
    std::string code;
    double per_major = 1.0;
};
Major major_of(std::string_view currency);
double unit_multiplier(std::string_view symbol);

// Quotes in prices_cache.json younger than `lifetime` (a stamp in the future counts as expired),
// limited to `symbols` when given; symbol -> quote with its `cached_epoch`.
Json cached(const std::optional<std::vector<std::string>>& symbols = std::nullopt, double lifetime = LIFETIME);
// Minutes since the oldest stamp among the cached quotes (of `symbols` when given), whatever
// their age; nothing when there is none.
std::optional<double> cache_age_minutes(const std::optional<std::vector<std::string>>& symbols = std::nullopt);

struct FetchOptions {
    bool refresh = false;  // ignore the caches
    bool verbose = true;   // log lines to the console
    double budget = BUDGET;
    std::string home;      // home_suffix of the account's currency, or ""
};

// What a fetch priced, and why each other requested symbol is not priced.
struct Priced {
    // symbol -> {yahoo, price_native, currency, price_usd, prev_close, day_pct,
    //            unit_multiplier, asof}; prev_close and day_pct null when unknown
    Json quotes = Json::object();
    std::map<std::string, std::string> missing;  // symbol -> reason in words
};

// The quotes for `streams`: from the cache when every symbol has a fresh one, else fetched
// (one batch, then single retries inside the budget) and merged into the cache. Never throws
// for the service's failures; an empty result leaves the cache as it was.
Priced fetch(const Streams& streams, const FetchOptions& options = {});

// Recent adjusted closes per symbol for the sparklines (shape only: no currency or multiplier),
// from history_cache.json while it is younger than six hours and covers every symbol.
Sparks history(const Streams& streams, const FetchOptions& options = {}, int points = POINTS);

// US dollars for `units` of `symbol`: units x unit_multiplier x price_usd; nothing without a
// usable quote.
std::optional<double> value(double units, const std::string& symbol, const Json& quotes);

// The `live_prices` console command.
void install_command(CLI::App& root);

}  // namespace brelvik::live_prices
