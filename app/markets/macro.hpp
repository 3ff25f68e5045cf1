#pragma once
// The statistical record behind the economy page: the IMF's outlook (measured years and
// projected years kept apart), Australian series from the ABS, the OECD's composite leading
// indicators, two euro-area surveys from Eurostat and the US public debt.
//
// Two rules keep it from stating something false. Every one of these services answers
// successfully whether or not its data is current, so every series carries a staleness budget
// and a verdict on its latest period; and a period counts as measured only once it has ended, so
// a running year or a projection is never passed off as an observation. Verdicts are judged
// again whenever the record is shown (`rejudge`), so a cached record ages as the days pass.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/json.hpp"
#include "feeds/fetch.hpp"

namespace brelvik::macro {

inline constexpr std::string_view CACHE_FILE = "macro_cache.json";
inline constexpr double LIFETIME = 21600.0;  // seconds a cached record serves (six hours)

// User-Agent "Brelvik/1.0", Accept "application/json": these services answer plain clients.
fetch::Headers PLAIN();

// ---- Staleness -------------------------------------------------------------------------------

// The verdict on one series' latest period.
struct Verdict {
    std::string asof;                 // the period label exactly as the source gives it
    std::optional<long> age_days;     // today less the period's end; nothing when not recognised
    bool stale = false;               // past the budget, or not recognised
    std::string why;                  // "306 days old, budget 130", "unrecognised period format", or ""
};

// The last day of the period a label names: "2026-Q2" 2026-06-30, "2025" 2025-12-31,
// "2026-02" 2026-02-28, "2026-08-03" that day; nothing for any other form or an impossible date.
std::optional<Date> parse_period(std::string_view label);
// Days from the period's end to `today` (the local date when not given); nothing when the
// label is not recognised. A period that has not ended yet gives a negative count.
std::optional<long> age_days(std::string_view label, std::optional<Date> today = std::nullopt);
// A period still running is not stale and has age 0, with the reason "period not yet ended".
Verdict judge(std::string_view label, int budget, std::optional<Date> today = std::nullopt);

// ---- The record ------------------------------------------------------------------------------

struct Point {
    std::string period;  // as the source labels it
    double value = 0;
};

struct ImfPoint {
    int year = 0;
    double value = 0;
    std::string kind;  // "observed" (the year has ended) or "projected"
};
struct ImfSeries {
    std::string id;         // gdp, inflation, govdebt, unemp
    std::string label;
    std::string unit;
    int dp = 1;
    std::string indicator;  // the IMF's code, NGDP_RPCH
    // Region id (au, us, eu, jp, cn, in that order) to its points, ascending by year.
    std::vector<std::pair<std::string, std::vector<ImfPoint>>> regions;
};
struct Imf {
    std::vector<ImfSeries> series;
    std::vector<std::string> errors;
    int boundary = 0;  // the current calendar year: the first year that is not measured
};

// One ABS, Eurostat or OECD series: its latest value and the verdict on its period.
struct Reading {
    std::string id;      // ABS and Eurostat series id; empty for the OECD
    std::string region;  // OECD: au, us, jp, cn; empty otherwise
    std::string label;
    std::string unit;
    int dp = 1;
    double value = 0;
    std::string note;
    std::string source;   // "ABS WPI", "Eurostat ei_bsco_m", "OECD CLI"
    std::string updated;  // Eurostat: the first ten characters of the data set's `updated`
    int budget = 0;       // days; kept so the verdict can be judged again when shown
    std::vector<Point> history;  // oldest first
    Verdict verdict;
};
struct Readings {
    std::vector<Reading> series;
    std::vector<std::string> errors;
};
struct Oecd {
    std::vector<Reading> series;
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, std::string>> missing;  // region id -> why it is missing
};

struct Debt {
    std::string label = "US public debt";
    double value = 0;      // dollars
    double trillions = 0;  // value / 10^12, 2 decimals
    std::string source = "US Treasury, debt to the penny";
    std::vector<Point> history;  // oldest first, periods are ISO dates
    std::optional<double> change;  // latest less earliest, when more than one row was read
    std::string change_from;       // the earliest date, with `change`
    int budget = 14;
    Verdict verdict;
};

struct Record {
    bool ok = false;  // at least one IMF, ABS or Eurostat series was read
    Imf imf;
    Readings abs;
    Oecd oecd;
    Readings eurostat;
    std::optional<Debt> treasury;
    std::string treasury_error;       // with no `treasury`: why
    std::vector<std::string> errors;  // IMF, ABS, OECD, Eurostat, then "treasury: ..."
    std::vector<std::string> stale;   // labels of every stale ABS, OECD, Eurostat and debt record
    std::string generated_iso;        // local "YYYY-MM-DD HH:MM" of the fetch
};

// Every verdict judged again against `today`, and `stale` recounted from them: a record read
// from the cache ages as the days pass.
void rejudge(Record& record, const Date& today);

// The cache's `data` (keys and order as written there) and back. Reading tolerates missing and
// mistyped members: what is not there is absent.
Json to_json(const Record& record);
Record record_from(const Json& data);
// The outlook alone, as the record writes it: the page's chart reads the same map.
Json to_json(const Imf& imf);

// ---- Sources ---------------------------------------------------------------------------------

// An SDMX-JSON answer's first series (the series whose key sorts first), each observation
// joined to its period through the observation dimension's position list; sorted by period.
std::vector<Point> sdmx_points(const Json& answer);
// A JSON-stat data set's points: each value's position joined to its time period through the
// dimension sizes and strides, whatever other dimensions the set has; sorted by period.
std::vector<Point> jsonstat_points(const Json& answer);
// The same for one series of a set that holds several: each dimension the query names
// ("geo=EA21&indic=BS-CSMCI") is held at that code's position, every other one at its first.
// A set without its dimension list, sizes, values or time index is a ValueError.
std::vector<Point> jsonstat_points(const Json& answer, std::string_view query);

Imf fetch_imf(std::optional<int> year = std::nullopt);
Readings fetch_abs(std::optional<Date> today = std::nullopt);
Oecd fetch_oecd(std::optional<Date> today = std::nullopt);
Readings fetch_eurostat(std::optional<Date> today = std::nullopt);
// The debt record, or the error text in `error`.
struct DebtResult {
    std::optional<Debt> debt;
    std::string error;
};
DebtResult fetch_treasury(std::optional<Date> today = std::nullopt);

using Log = std::function<void(const std::string&)>;
struct RunOptions {
    bool refresh = false;
    Log log;  // a line sink; the console when empty
};
// The macro record: from the cache while it is younger than six hours, else fetched and cached.
// Never throws for a source that fails: each failure is a text in `errors`.
Record run(const RunOptions& options = {});

// The `macro` console command.
void install_command(CLI::App& root);

}  // namespace brelvik::macro
