#pragma once
// The release calendar: the statistical releases and central-bank decisions of the next 120
// days, each with its reference period and the figure currently on file for whatever it will
// move. Releases come from the ABS's own future-releases page, decisions from the RBA and FOMC
// calendars (policy::fetch_schedule), and the "moving from" figures from the macro record.
//
// There is no "expected" column: a market consensus is a commercial product with no official,
// keyless source, and a previous reading relabelled as expected would make every surprise
// measured against it a fabrication too. The reason is stated on the page (NO_CONSENSUS).
//
// Names, periods and labels are plain text in these records; the page escapes them.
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

namespace brelvik::releases {

inline constexpr std::string_view CACHE_FILE = "releases_cache.json";
inline constexpr double LIFETIME = 21600.0;  // seconds the calendar serves from the cache
inline constexpr int HORIZON_DAYS = 120;
inline constexpr int TIMEOUT = 60;  // seconds, for the ABS calendar
inline constexpr std::string_view ABS_PATH = "/release-calendar/future-releases";
inline constexpr std::string_view NO_CONSENSUS =
    "No market consensus is shown. Consensus forecasts are a commercial product with no official, keyless "
    "source, and a previous reading relabelled 'expected' would be a fabricated expectation and a fabricated "
    "surprise.";

// One watched ABS release: matched by a phrase its lower-cased name contains, first match wins.
struct Watched {
    std::string_view phrase;
    std::string_view label;
    std::vector<std::string_view> moves;  // macro series ids
    std::string_view why;
};
const std::vector<Watched>& WATCHED();

// One release as the ABS calendar lists it.
struct Release {
    std::string date;    // ISO
    std::string name;    // as published
    std::string period;  // the reference period as published, or ""
    std::string source = "ABS";
};

// One line of the calendar.
struct Row {
    std::string date;    // ISO
    std::string name;    // the release's name, or the decision's label
    std::string period;  // "" for a decision
    std::string label;
    std::string source;  // "ABS", "RBA" or "Fed"
    std::vector<std::string> moves;  // macro series ids
    std::string why;
    long in_days = 0;  // from today
};

// The last reading of a macro series a row moves.
struct LastReading {
    std::string label;
    double value = 0;
    std::string unit;
    int dp = 1;
    std::string asof;
    bool stale = false;
};

struct Record {
    bool ok = false;  // at least one row falls in the window
    std::vector<Row> rows;  // today through today + horizon, by date (ABS before decisions on a day)
    std::map<std::string, LastReading> last;  // by macro series id
    std::vector<std::string> errors;
    std::string no_consensus = std::string(NO_CONSENSUS);
    std::string generated_iso;  // local "YYYY-MM-DD HH:MM"
};

// The record as the cache keeps it ({ok, rows, last, errors, no_consensus, generated_iso}) and
// back; what is missing or mistyped reads as absent.
Json to_json(const Record& record);
Record record_from(const Json& data);

// The ABS future-releases page's releases, by date. A part without a date or a name, or whose
// date does not read, is passed over.
std::vector<Release> parse_abs(std::string_view html);
// The releases a watched phrase matches, with their label, moves and explanation.
std::vector<Row> watched_only(const std::vector<Release>& releases);

// The decision rows for scheduled RBA and FOMC dates (ISO).
std::vector<Row> decision_rows(const std::vector<std::string>& rba, const std::vector<std::string>& fomc);

// The rows in the window (today through today + horizon days, inclusive), sorted by date with
// ABS releases before decisions on the same day, each with its `in_days`.
std::vector<Row> in_window(std::vector<Row> rows, const Date& today, int horizon = HORIZON_DAYS);

using Log = std::function<void(const std::string&)>;
struct RunOptions {
    bool refresh = false;
    Log log;  // a line sink; the console when empty
    int horizon = HORIZON_DAYS;
    std::optional<Date> today;  // the owner's date when absent
};
// The calendar: from the cache while it is younger than six hours, else the ABS calendar and
// both banks' schedules fetched afresh and the last readings taken from the macro record (its
// own cache). A source that fails adds its error and leaves its rows (or figures) out.
Record run(const RunOptions& options = {});

// The `releases` console command.
void install_command(CLI::App& root);

}  // namespace brelvik::releases
