#pragma once
// Marks for the account's value curve: every RBA and FOMC decision (holds included) with the
// rate it left, the account's own worst falls, and the owner's recorded decisions, plus the
// step path of each bank's policy rate. The marks share the curve's time axis and nothing more:
// nothing here says that a decision caused a move.
//
// Decisions are read from machine-dated records only: the RBA's decisions table (one row per
// decision) and, for the Federal Reserve, the statement addresses on the FOMC calendar (their
// file names carry the decision date) matched against the New York Fed's published target
// range. The RBA's table F1.1 is never used: its cash-rate column is a monthly average, and
// differencing it invents changes on month ends that no board decided.
//
// Labels, links and the journal's texts are plain text in these records; whoever renders them
// into a page escapes them (html_escape) there.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/json.hpp"
#include "tax/journal.hpp"

namespace brelvik::annotations {

inline constexpr std::string_view CACHE_FILE = "annotations_cache.json";
inline constexpr double LIFETIME = 86400.0;  // seconds the bank records serve from the cache
inline constexpr int TIMEOUT = 60;           // seconds, per request
inline constexpr double FALL_THRESHOLD = 8.0;  // per cent below the running peak
inline constexpr std::size_t FALL_LIMIT = 6;
inline constexpr int LEAD_DAYS = 120;  // decisions fetched from this long before the series starts

inline constexpr std::string_view RBA_PATH = "/statistics/cash-rate/";
inline constexpr std::string_view FOMC_PATH = "/monetarypolicy/fomccalendars.htm";
inline constexpr std::string_view EFFR_PATH = "/api/rates/unsecured/effr/search.json";

// ---- Records ---------------------------------------------------------------------------------

// One row of the RBA's decisions table.
struct RbaRow {
    Date date;           // effective date
    double change = 0;   // percentage points
    double rate = 0;     // the target after it, per cent
    std::string url;     // the media release, absolute; the decisions page when the row has none
};

// One day's federal funds target range as the New York Fed publishes it.
struct TargetRange {
    Date date;
    double lower = 0;
    double upper = 0;
};

struct PolicyEvent {
    std::string date;  // ISO
    std::string bank;  // "RBA" or "Fed"
    double rate = 0;   // the target after the decision; the Fed's upper bound
    long move = 0;     // whole basis points
    bool held = false;
    std::string url;
    std::string label;  // "RBA −25bp to 3.85%", "Fed held at 4.25–4.50%"
};

struct Range {
    double lower = 0;
    double upper = 0;
};

// One bank's decisions as fetched (and cached). A bank that could not be read has `ok` false
// and says why in `error`; the rest is then empty.
struct BankRecord {
    bool ok = false;
    std::string error;
    std::optional<std::string> asof;   // the last row's date
    std::optional<double> latest;      // its rate (the Fed's upper bound)
    std::optional<Range> range;        // Fed only
    std::vector<std::string> scheduled;  // Fed only: up to six calendar meetings after today, ISO
    std::vector<PolicyEvent> events;
};

// One of the account's falls, marked at its trough.
struct FallMark {
    std::string date;       // the trough's date
    double pct = 0;         // below the running peak, per cent, 1 decimal, negative
    double peak = 0;        // 2 decimals
    double trough = 0;      // 2 decimals
    std::string peak_date;
    std::string label;      // "14% below peak"
    std::string kind = "drawdown";
};

// What the journal hands over for each recorded decision.
struct JournalDecision {
    std::string created_at;
    long id = 0;
    std::string symbol, action, thesis, falsifier;
    std::optional<int> confidence;
    std::string status;
    bool triggered = false;  // its review says the falsifier triggered
};

struct JournalMark {
    std::string date;  // the first ten characters of created_at
    long id = 0;
    std::string symbol;
    std::string action;  // upper case
    std::string thesis;
    std::string falsifier;
    std::optional<int> confidence;
    std::string status;  // "open" when the journal gives none
    bool triggered = false;
    std::string label;  // "Buy NVDA"
};

// One point of the account's value series; a null value is skipped by everything here.
struct ValuePoint {
    std::string date;
    std::optional<double> value;
};

// For each date of the value series, the rate in force, or nothing before a bank's first
// known decision.
struct RatePath {
    std::vector<std::optional<double>> rba;
    std::vector<std::optional<double>> fed;
};

struct Annotations {
    std::vector<PolicyEvent> policy;  // both banks' events that could be read, by date
    RatePath path;
    std::string policy_error;         // "RBA: ...; FED: ..." for the banks that failed, else ""
    std::optional<double> rba_latest;
    std::optional<double> fed_latest;
    std::optional<Range> fed_range;
    std::vector<std::string> fed_scheduled;
    std::vector<FallMark> drawdowns;
    std::vector<JournalMark> journal;
    std::string fetched_iso;  // when the bank records were fetched, "YYYY-MM-DD HH:MM" local
};

// ---- Maps ------------------------------------------------------------------------------------

// A bank record as the cache keeps it ({ok, asof, latest, [range, scheduled,] events} or
// {ok: false, error}) and back; what is missing or mistyped reads as absent.
Json to_json(const BankRecord& bank, bool fed);
BankRecord bank_from(const Json& j);
Json to_json(const PolicyEvent& event);
Json to_json(const Annotations& record);
Annotations annotations_from(const Json& j);

// ---- Readers ---------------------------------------------------------------------------------

// The decisions table's rows, oldest first. A row whose date, change or target does not read
// is passed over.
std::vector<RbaRow> parse_rba(std::string_view html);
// The dates of the statements the FOMC calendar links, distinct and ascending.
std::vector<Date> parse_fomc_past(std::string_view html);
// The meeting dates of the calendar's year panels (a meeting's last day), distinct, ascending.
std::vector<Date> parse_fomc_scheduled(std::string_view html);
// The target ranges of a New York Fed answer (`refRates`, else `rates`, else the first list
// among its members), by date; rows without a date or either bound are passed over.
std::vector<TargetRange> read_target_ranges(const Json& answer);

// ---- Banks -----------------------------------------------------------------------------------

// The RBA's record, events from `since` on; the page is fetched when `html` is not given.
BankRecord rba_decisions(const Date& since, std::optional<std::string> html = std::nullopt);
// The Fed's record, events from `since` on; the calendar and the ranges are fetched when not
// given. `today` decides which calendar meetings are still to come.
BankRecord fed_decisions(const Date& since, std::optional<std::string> html = std::nullopt,
                         std::optional<std::vector<TargetRange>> ranges = std::nullopt,
                         std::optional<Date> today = std::nullopt);

// ---- Computed locally ------------------------------------------------------------------------

// The step path of each bank's rate over ascending ISO dates; never back-filled before a
// bank's first event, since nothing here says what the rate was then.
RatePath rate_path(const std::vector<std::string>& dates, const std::vector<PolicyEvent>& events);
// The account's falls of at least `threshold` per cent, one mark per fall at its trough; the
// `limit` deepest, in date order.
std::vector<FallMark> drawdowns(const std::vector<ValuePoint>& series, double threshold = FALL_THRESHOLD,
                                std::size_t limit = FALL_LIMIT);
// The journal's decisions as marks, in date order.
std::vector<JournalMark> journal_marks(const std::vector<JournalDecision>& decisions);
// The decisions the journal's summary holds (its twelve newest); none when there is no journal.
std::vector<JournalDecision> recorded_decisions(const journal::Summary& summary);
// The same from the owner's journal, read now.
std::vector<JournalDecision> recorded_decisions();

// The value history's `series` ({date, value} objects, oldest first) as points.
std::vector<ValuePoint> series_from(const Json& series);

using Log = std::function<void(const std::string&)>;
struct CollectOptions {
    bool refresh = false;
    Log log;  // a line sink; the console when empty
};
// The record: bank records from the cache while it is younger than a day (whatever `since` it
// was fetched for), else fetched and cached; falls and journal marks computed on every call, so
// a decision recorded minutes ago is marked at once. A bank that fails is named in
// `policy_error` and the other bank's marks stay.
Annotations collect(const std::optional<std::vector<ValuePoint>>& series, const std::vector<JournalDecision>& journal,
                    const CollectOptions& options = {});

// The `annotations` console command.
void install_command(CLI::App& root);

}  // namespace brelvik::annotations
